// SPDX-License-Identifier: Apache-2.0
#pragma once

// The files Tolvane touches: its output file and the mode file.

#include <optional>
#include <string>

namespace zelvo::tolvane {

// Opens path for appending without following a symbolic link (created 0600) and puts it under
// standard output and standard error. On failure writes one line to the original standard
// error and leaves both streams as they were; returns whether it succeeded.
bool RedirectOutputTo(const std::string& path);

// Replaces path with a complete new file holding text, atomically, with the permissions a plain
// create would give. Returns the system's description of the failure, or nullopt on success.
std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text);

struct ReadResult {
    std::optional<std::string> text;  // set on success
    std::string error;                // the system's description otherwise
};

// Reads a whole small file (at most 64 KiB) that must be UTF-8 text.
ReadResult ReadUtf8File(const std::string& path);

}  // namespace zelvo::tolvane
