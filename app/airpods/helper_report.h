// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo {

// The file Tolvane writes its report to, "zelvo-<UUID>.log" in a folder no one else may enter;
// the file, and the folder when one had to be made, are removed on scope exit.
class HelperReport {
public:
    // In `configured`, or else $XDG_RUNTIME_DIR, when that is a private folder; otherwise in a fresh
    // mkdtemp folder under $TMPDIR (or /tmp). Throws std::system_error when that cannot be made.
    explicit HelperReport(const std::optional<std::filesystem::path>& configured);
    HelperReport(const HelperReport&) = delete;
    HelperReport& operator=(const HelperReport&) = delete;
    ~HelperReport();

    const std::filesystem::path& file() const { return m_file; }

    // The report as text (its last helpertext::outputLimit bytes), or empty when it is missing,
    // unreadable, or not a regular file of this user.
    std::string read() const;

private:
    std::filesystem::path m_directory;
    std::filesystem::path m_file;
    bool m_ownsDirectory = false;
};

}  // namespace zelvo
