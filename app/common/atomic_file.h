// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

struct AtomicWriteFailure {
    std::string what;  // the step that failed, e.g. "cannot write"
    int error = 0;     // errno of that step
};

// Writes every byte, retrying after EINTR and short writes; false with errno set otherwise.
bool writeAll(int fd, std::string_view data);

// The temporary files writeFileAtomically leaves behind when a process dies half-way:
// ".<file name>.XXXXXX" in the same folder, six characters of mkstemp's alphabet.
bool isAtomicWriteTemporaryOf(const std::filesystem::path& target, std::string_view candidateName);

// Replaces `target` with `contents` so that a reader, or a crash at any point, sees either the old
// file or the complete new one: a temporary file in the same folder (".<name>.XXXXXX"), written,
// given `mode`, flushed to disk, renamed over the target, then the folder flushed. On failure the
// temporary file is removed and the target is untouched.
std::optional<AtomicWriteFailure> writeFileAtomically(const std::filesystem::path& target,
                                                      std::string_view contents, mode_t mode);
// The same for the file `name` in the open folder `folderFd`, whatever path leads there now; neither
// the temporary file nor the target is reached through a symbolic link.
std::optional<AtomicWriteFailure> writeFileAtomicallyAt(int folderFd, std::string_view name,
                                                        std::string_view contents, mode_t mode);

}  // namespace zelvo
