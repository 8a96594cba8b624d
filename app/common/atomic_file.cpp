// SPDX-License-Identifier: Apache-2.0
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

#include "common/unique_fd.h"

namespace zelvo {

// Replaces a file by filling a temporary one in the same folder and renaming it over the target,
// so readers find either the old contents or the new, not a mixture. The two writers differ in how
// they name the folder, by path or by open descriptor, and share finishTemporary for everything
// between creation and rename. A failure from there up to the rename removes the temporary file
// and returns the step with its errno. Both use the name form that isAtomicWriteTemporaryOf
// recognises.
bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            // Interrupted before anything was written, so the same data is tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // write may take less than it was given: of 10 bytes with 4 written, the loop goes on with
        // the last 6.
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool isAtomicWriteTemporaryOf(const std::filesystem::path& target, std::string_view candidateName) {
    const std::string prefix = "." + target.filename().string() + ".";
    // For the target "a.json" the prefix ".a.json." has 8 characters, so a match has exactly 14,
    // such as ".a.json.Xy12Zq". The length is tested first.
    if (candidateName.size() != prefix.size() + 6 || candidateName.substr(0, prefix.size()) != prefix) {
        return false;
    }
    for (const char c : candidateName.substr(prefix.size())) {
        const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            return false;
        }
    }
    return true;
}

namespace {

// The temporary file's permissions, contents and their flush to disk, then its descriptor closed;
// `discard` removes it and says what failed.
template <typename Discard>
std::optional<AtomicWriteFailure> finishTemporary(UniqueFd& fd, std::string_view contents, mode_t mode,
                                                  Discard& discard) {
    // Set explicitly because the file is created as 0600; unlike a mode given at creation, fchmod
    // is not reduced by the umask.
    if (::fchmod(fd.get(), mode) != 0) {
        return discard("cannot set permissions");
    }
    if (!writeAll(fd.get(), contents)) {
        return discard("cannot write");
    }
    // Must come before the rename, or a crash could leave the target's name on contents that never
    // reached the disk.
    if (::fsync(fd.get()) != 0) {
        return discard("cannot flush to disk");
    }
    // release() gives up ownership so that the descriptor is not closed twice. The result is
    // checked because close can report a late write error.
    if (::close(fd.release()) != 0) {
        return discard("cannot write");
    }
    return std::nullopt;
}

}  // namespace

std::optional<AtomicWriteFailure> writeFileAtomically(const std::filesystem::path& target,
                                                      std::string_view contents, mode_t mode) {
    // A bare file name has an empty parent, so "." stands in. The temporary file must share the
    // target's folder, since rename does not cross file systems.
    const auto directory = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
    // mkostemp fills in the XXXXXX inside `pattern` itself, which from here on holds the real
    // path.
    UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd.valid()) {
        return AtomicWriteFailure{"cannot create a temporary file", errno};
    }
    auto discard = [&](const char* what) {
        // Saved first, because unlink may overwrite errno.
        const int error = errno;
        ::unlink(pattern.c_str());
        return AtomicWriteFailure{what, error};
    };
    if (auto failure = finishTemporary(fd, contents, mode, discard)) {
        return failure;
    }
    if (std::rename(pattern.c_str(), target.c_str()) != 0) {
        return discard("cannot replace the file");
    }
    // Make the rename itself durable; the new contents are in place already, so a failure here is
    // not worth reporting.
    UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
    return std::nullopt;
}

// folderFd stays open and remains the caller's to close.
std::optional<AtomicWriteFailure> writeFileAtomicallyAt(int folderFd, std::string_view name,
                                                        std::string_view contents, mode_t mode) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string temporary;
    UniqueFd fd;
    // mkostemp's naming and its number of tries, but in the folder the descriptor holds.
    for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
        temporary = "." + std::string(name) + ".";
        for (int i = 0; i < 6; ++i) {
            // The minus 1 leaves out the terminating null, so 62 letters and digits remain.
            temporary += kAlphabet[random() % (sizeof kAlphabet - 1)];
        }
        fd.reset(::openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
        // Only a name already in use (O_EXCL gives EEXIST) is worth another try; other errors
        // would meet a new name as well.
        if (!fd.valid() && errno != EEXIST) {
            break;
        }
    }
    if (!fd.valid()) {
        return AtomicWriteFailure{"cannot create a temporary file", errno};
    }
    auto discard = [&](const char* what) {
        const int error = errno;
        ::unlinkat(folderFd, temporary.c_str(), 0);
        return AtomicWriteFailure{what, error};
    };
    if (auto failure = finishTemporary(fd, contents, mode, discard)) {
        return failure;
    }
    // Both names are resolved against the descriptor, so the rename stays in that folder even if
    // its path changes meanwhile. The copy of `name` supplies the terminating null a string_view
    // need not have.
    if (::renameat(folderFd, temporary.c_str(), folderFd, std::string(name).c_str()) != 0) {
        return discard("cannot replace the file");
    }
    // Make the rename itself durable; the new contents are in place already, so a failure here is
    // not worth reporting.
    ::fsync(folderFd);
    return std::nullopt;
}

}  // namespace zelvo
