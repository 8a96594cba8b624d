// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"  // AtomicWriteFailure

namespace zelvo {

// The file operations behind the settings store, kept apart from its JSON rules.

// Far above what Zelvo's own keys take (a few kilobytes), far below what would stall a start.
inline constexpr std::size_t kMaxSettingsFileSize = std::size_t{1} << 20;

struct SettingsFileContents {
    enum class Outcome {
        missing,     // nothing at the path (or a link to nothing)
        read,        // `text` holds the whole file
        tooLarge,    // a regular file of more than the bound; nothing is kept in memory
        notRegular,  // a pipe, device, folder or socket; `reason` names what it is
        unreadable,  // `reason` holds the system's reason
    };
    Outcome outcome = Outcome::missing;
    std::string text;
    std::string reason;
};

// Reads a settings file without ever blocking: the file is opened non-blocking (a named pipe
// would otherwise wait for a writer forever) and used only when it is a regular file, read up
// to `maxSize` bytes. Links are followed.
SettingsFileContents readSettingsFile(const std::filesystem::path& path,
                                      std::size_t maxSize = kMaxSettingsFileSize);

// The file a write to `path` replaces: `path` itself, or, when it is a symbolic link, the path
// at the end of its links (which need not exist yet). Throws std::filesystem::filesystem_error
// for a loop or an unreadable link.
std::filesystem::path settingsWriteTarget(const std::filesystem::path& path);

// Removes the temporary files a crashed write left beside `fileName` in `directory`
// (".<fileName>.XXXXXX", mkstemp's six letters or digits): only regular files of this user
// whose last change is older than `minimumAge`, so that a write in progress is never touched.
// Returns how many were removed.
int removeStaleTemporaryFiles(const std::filesystem::path& directory, std::string_view fileName,
                              std::chrono::seconds minimumAge);

// Creates `directory` (0700) and its missing parents unless it is a folder already; the step that
// failed otherwise ("cannot create the folder", or "is not a folder" with ENOTDIR).
std::optional<AtomicWriteFailure> createSettingsFolder(const std::filesystem::path& directory);

}  // namespace zelvo
