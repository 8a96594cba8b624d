// SPDX-License-Identifier: Apache-2.0
#include "model/single_instance_lock.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/texts.h"
#include "common/unique_fd.h"
#include "model/settings_file.h"

namespace zelvo {

namespace {

// Sets *held when the lock was taken; throws when another process holds it. A file system
// without flock (some network mounts) counts as no lock at this place.
void lockOrRefuse(int rawFd, std::vector<int>& held) {
    UniqueFd fd(rawFd);
    if (fd.get() < 0) {
        return;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw SettingsError(SettingsError::Kind::alreadyRunning, appText(TextId::alreadyRunning));
        }
        return;
    }
    held.push_back(fd.release());
}

}  // namespace

// 64-bit FNV-1a of the folder's path.
std::string settingsFolderKey(const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(directory, error);
    const std::string text = (error ? directory : absolute).lexically_normal().string();
    std::uint64_t hash = 14695981039346656037ull;
    for (const unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(hash));
    return hex.data();
}

// Not QStandardPaths::RuntimeLocation: for an unset or non-private XDG_RUNTIME_DIR it warns and
// makes /tmp/runtime-$USER instead, where Zelvo must say once that the folder is unusable.
std::optional<std::filesystem::path> runtimeDirectoryFromEnvironment() {
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && value[0] != '\0') {
        return std::filesystem::path(value);
    }
    return std::nullopt;
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(const std::filesystem::path& directory) {
    return acquire(directory, runtimeDirectoryFromEnvironment());
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(
    const std::filesystem::path& directory, const std::optional<std::filesystem::path>& runtimeDirectory) {
    // A folder that cannot be made holds no lock file; the runtime folder may.
    (void)createSettingsFolder(directory);
    std::vector<int> held;
    struct Release {
        std::vector<int>& fds;
        ~Release() {
            for (const int fd : fds) {
                ::close(fd);
            }
        }
    } release{held};

    const auto path = directory / std::string(fileName);
    const int pidFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    const int createError = errno;
    // flock needs no write access: an existing lock file in a read-only folder still counts.
    lockOrRefuse(pidFd >= 0 ? pidFd : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK),
                 held);
    const bool lockFileHeld = !held.empty();
    const bool pidWritable = lockFileHeld && held.front() == pidFd;
    lockOrRefuse(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), held);
    if (!lockFileHeld && runtimeDirectory && isPrivateFolder(*runtimeDirectory)) {
        const auto runtimeLock = *runtimeDirectory / ("zelvo-" + settingsFolderKey(directory) + ".lock");
        lockOrRefuse(::open(runtimeLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600), held);
    }
    if (held.empty()) {
        throw SettingsError(
            SettingsError::Kind::io,
            appText(TextId::lockFileFailed,
                    {{"path", path.string()}, {"reason", std::generic_category().message(createError)}}));
    }
    // The holder's process id, for whoever looks at the file; the lock itself is what counts.
    if (pidWritable && ::ftruncate(pidFd, 0) == 0) {
        const std::string pid = std::to_string(::getpid()) + "\n";
        (void)writeAll(pidFd, pid);
    }
    std::vector<int> fds;
    fds.swap(held);
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(std::move(fds)));
}

SingleInstanceLock::~SingleInstanceLock() {
    for (const int fd : m_fds) {
        ::close(fd);
    }
}

}  // namespace zelvo
