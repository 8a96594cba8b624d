// SPDX-License-Identifier: Apache-2.0
#include "common/owned_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvo {
namespace {

// Why the opened file or folder may not be trusted; empty when it may.
std::string distrust(const struct stat& info, const std::filesystem::path& path) {
    // Compared with the effective user, the identity that file access is decided by, not with the
    // real one.
    if (info.st_uid != ::geteuid()) {
        return path.string() + " belongs to another user";
    }
    // Only write bits count here: 0775 & 022 leaves 020 and is refused, while 0755 passes, and
    // open() then narrows such a folder to 0700.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return path.string() + " can be changed by other users";
    }
    return {};
}

// Words an errno for the user. ELOOP is read as "is a symbolic link" because opening with
// O_NOFOLLOW reports a link in the last component that way.
std::string failed(const std::filesystem::path& path, int error) {
    if (error == ELOOP) {
        return path.string() + " is a symbolic link";
    }
    if (error == ENOTDIR) {
        return path.string() + " is not a folder";
    }
    return path.string() + ": " + std::strerror(error);
}

}  // namespace

// Walks down one level at a time, each opened relative to the descriptor of the level above, so
// renaming or swapping an upper folder during the walk cannot redirect it. Each level is checked
// before the next is opened through it.
std::optional<OwnedFolder> OwnedFolder::open(const std::filesystem::path& base,
                                             const std::vector<std::string>& levels, bool create,
                                             std::string& problem) {
    problem.clear();
    UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT) {
            problem = failed(base, errno);
        }
        return std::nullopt;
    }
    std::filesystem::path path = base;
    for (const std::string& level : levels) {
        path /= level;
        // EEXIST is no failure: whatever already has the name is judged by the openat and fstat
        // below, just like a folder made here.
        if (create && ::mkdirat(fd.get(), level.c_str(), 0700) != 0 && errno != EEXIST) {
            problem = "cannot make the folder " + path.string() + ": " + std::strerror(errno);
            return std::nullopt;
        }
        UniqueFd next(::openat(fd.get(), level.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // Kept now because the fstatat below may overwrite errno.
            const int error = errno;
            struct stat link {};
            // O_DIRECTORY answers a link with ENOTDIR: told apart for the message only.
            const bool isLink =
                ::fstatat(fd.get(), level.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
            if (error != ENOENT) {
                problem = failed(path, isLink ? ELOOP : error);
            }
            return std::nullopt;
        }
        struct stat info {};
        if (::fstat(next.get(), &info) != 0) {
            problem = failed(path, errno);
            return std::nullopt;
        }
        // Comes before the mode is narrowed: a folder others can write to is refused rather than
        // repaired, since entries they may have put there would still be inside.
        if (problem = distrust(info, path); !problem.empty()) {
            return std::nullopt;
        }
        // Made by an older version, or by hand, readable by everyone: the names in it are the
        // user's call phrases.
        if ((info.st_mode & 077) != 0) {
            ::fchmod(next.get(), 0700);
        }
        // From here the checked folder is the one the next level is looked up in; after the last
        // level it becomes the folder the object holds.
        fd = std::move(next);
    }
    return OwnedFolder(std::move(fd), std::move(path));
}

std::optional<std::string> OwnedFolder::read(std::string_view name, std::size_t maxSize,
                                             std::string& problem) const {
    problem.clear();
    const std::filesystem::path path = m_path / name;
    // Non-blocking: a FIFO planted under the name must not hang the reader.
    UniqueFd fd(
        ::openat(m_fd.get(), std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno != ENOENT) {
            problem = failed(path, errno);
        }
        return std::nullopt;
    }
    struct stat info {};
    // Asks the opened descriptor, so type, owner, mode and size belong to the very file that is
    // read below, even if the name is pointed elsewhere meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        problem = failed(path, errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        problem = path.string() + " is not a regular file";
        return std::nullopt;
    }
    if (problem = distrust(info, path); !problem.empty()) {
        return std::nullopt;
    }
    // Tested before the buffer is made, so an oversized file costs neither memory nor reading.
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > maxSize) {
        problem =
            path.string() + " is larger than any such file (" + std::to_string(info.st_size) + " bytes)";
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t at = 0;
    // One byte more than the size: a file that grew meanwhile is refused, not cut.
    for (;;) {
        char extra = 0;
        // With a size of 10, reads go into the buffer until `at` is 10, then one byte is asked for
        // into `extra`: 0 bytes back means the end, 1 means the file has grown. An empty file goes
        // straight to that last probe.
        char* into = at < bytes.size() ? bytes.data() + at : &extra;
        const std::size_t want = at < bytes.size() ? bytes.size() - at : 1;
        const ssize_t n = ::read(fd.get(), into, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            problem = failed(path, errno);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        if (at >= bytes.size()) {
            problem = path.string() + " changed while it was read";
            return std::nullopt;
        }
        at += static_cast<std::size_t>(n);
    }
    // A file that became shorter is not an error: if 7 of 10 expected bytes arrived, the 3 filler
    // bytes are cut off and 7 are returned.
    bytes.resize(at);
    return bytes;
}

std::optional<AtomicWriteFailure> OwnedFolder::write(std::string_view name, std::string_view contents,
                                                     mode_t mode) const {
    return writeFileAtomicallyAt(m_fd.get(), name, contents, mode);
}

// Without O_EXCL or O_TRUNC an existing file is opened as it is, contents kept; 0600 applies only
// when the file is made here.
UniqueFd OwnedFolder::openLockFile(std::string_view name) const {
    return UniqueFd(
        ::openat(m_fd.get(), std::string(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Flags of 0 unlink a file, or a link itself rather than its target, but not a folder. The result
// is ignored, so a name already gone passes silently.
void OwnedFolder::remove(std::string_view name) const {
    ::unlinkat(m_fd.get(), std::string(name).c_str(), 0);
}

std::vector<std::string> OwnedFolder::names() const {
    std::vector<std::string> names;
    // Opens the folder anew instead of listing through m_fd: the stream takes over the descriptor
    // it is given and closedir closes it, which would leave this object without its folder. It
    // also starts each listing at the first entry.
    const int copy = ::openat(m_fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(copy);
    // The stream owns `copy` only on success, so it has to be closed here.
    if (dir == nullptr) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

}  // namespace zelvo
