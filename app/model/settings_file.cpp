// SPDX-License-Identifier: Apache-2.0
#include "model/settings_file.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"

namespace zelvo {

namespace {

// Does the disk work for a settings file: a bounded read, finding the file a write should replace,
// clearing old temporary files and creating the folder. The functions share no state, so each call
// stands alone. Ordinary failures come back as values: an outcome with a reason, a count, or an
// optional failure. Resolving links is the exception and throws, both when a chain is too long and
// when a link cannot be read.
std::string kindOf(mode_t mode) {
    if (S_ISFIFO(mode)) {
        return "a named pipe";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

// For "settings.json" the prefix is 1 + 13 + 1 = 15, so only names of 21 characters such as
// ".settings.json.Ab3xYz" can match.
bool isTemporaryName(std::string_view name, std::string_view fileName) {
    constexpr std::size_t kRandomLetters = 6;  // mkstemp's XXXXXX
    const std::size_t prefix = 1 + fileName.size() + 1;
    // The length is compared first; the indexing and substr calls after it rely on that to stay in
    // range.
    if (name.size() != prefix + kRandomLetters || name[0] != '.' ||
        name.substr(1, fileName.size()) != fileName || name[prefix - 1] != '.') {
        return false;
    }
    for (const char c : name.substr(prefix)) {
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit) {
            return false;
        }
    }
    return true;
}

}  // namespace

SettingsFileContents readSettingsFile(const std::filesystem::path& path, std::size_t maxSize) {
    SettingsFileContents contents;
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return contents;
        }
        contents.outcome = SettingsFileContents::Outcome::unreadable;
        contents.reason = std::generic_category().message(errno);
        return contents;
    }
    // Asking the open descriptor, not the path, means the file checked is the one read, even if
    // the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        contents.outcome = SettingsFileContents::Outcome::unreadable;
        contents.reason = std::generic_category().message(errno);
        return contents;
    }
    if (!S_ISREG(info.st_mode)) {
        contents.outcome = SettingsFileContents::Outcome::notRegular;
        contents.reason = kindOf(info.st_mode);
        return contents;
    }
    if (static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        contents.outcome = SettingsFileContents::Outcome::tooLarge;
        return contents;
    }
    // The size may change while we read (or be wrong, as in /proc): the bound is on what is read.
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            contents.outcome = SettingsFileContents::Outcome::unreadable;
            contents.reason = std::generic_category().message(errno);
            contents.text.clear();
            return contents;
        }
        if (n == 0) {
            break;
        }
        // A file of exactly maxSize bytes is accepted; one byte more drops everything read so far,
        // so a caller never gets a truncated text.
        if (contents.text.size() + static_cast<std::size_t>(n) > maxSize) {
            contents.outcome = SettingsFileContents::Outcome::tooLarge;
            contents.text.clear();
            contents.text.shrink_to_fit();
            return contents;
        }
        contents.text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    contents.outcome = SettingsFileContents::Outcome::read;
    return contents;
}

std::filesystem::path settingsWriteTarget(const std::filesystem::path& path) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit
    std::filesystem::path current = path;
    // Forty links need 41 looks, the last one finding the target, hence <=; a forty-first link
    // ends in the throw.
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        struct stat info {};
        // A failed lstat also ends the walk, so a path that does not exist yet is returned as the
        // target.
        if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return current;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(current);
        // Not normalised: "..", after a linked folder, means what the kernel makes of it.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    throw std::filesystem::filesystem_error("too many levels of symbolic links", path,
                                            std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

int removeStaleTemporaryFiles(const std::filesystem::path& directory, std::string_view fileName,
                              std::chrono::seconds minimumAge) {
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) {
        return 0;
    }
    // Borrowed from the listing and closed by closedir. Checks and removals go through it, so they
    // stay in the opened folder even if its path is renamed.
    const int folder = ::dirfd(listing);
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name, fileName)) {
            continue;
        }
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != ::geteuid()) {
            continue;
        }
        // The last write, not the status change: a write in progress keeps touching it.
        if (now - info.st_mtim.tv_sec < minimumAge.count()) {
            continue;  // perhaps a write in progress
        }
        // Reached at exactly the minimum age: with 60 seconds, a file aged 59 stays and one aged
        // 60 goes. A failed removal is just not counted.
        if (::unlinkat(folder, entry->d_name, 0) == 0) {
            ++removed;
        }
    }
    ::closedir(listing);
    return removed;
}

std::optional<AtomicWriteFailure> createSettingsFolder(const std::filesystem::path& directory) {
    std::error_code error;
    // An existing folder is accepted as it is; its permissions are not changed to 0700.
    if (std::filesystem::is_directory(directory, error)) {
        return std::nullopt;
    }
    const auto parent = directory.parent_path();
    if (!parent.empty() && parent != directory) {
        // Parents get the default permissions under the umask; only the last folder is made with
        // 0700.
        std::filesystem::create_directories(parent, error);  // reported below through mkdir
    }
    // EEXIST may mean that another process just made the folder, or that a file has the name; the
    // check below tells them apart.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return AtomicWriteFailure{"cannot create the folder", errno};
    }
    if (!std::filesystem::is_directory(directory, error)) {
        return AtomicWriteFailure{"is not a folder", ENOTDIR};
    }
    return std::nullopt;
}

}  // namespace zelvo
