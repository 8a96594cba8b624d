// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/private_folder.h"  // isPrivateFolder, for the runtime files beside the lock
#include "model/settings_store.h"   // SettingsError

namespace zelvo {

// $XDG_RUNTIME_DIR when set and not empty; whether it is private is the caller's check.
std::optional<std::filesystem::path> runtimeDirectoryFromEnvironment();
// 16 hex digits from a settings folder's absolute path: per-folder names in the runtime folder.
std::string settingsFolderKey(const std::filesystem::path& directory);

// Refuses a second Zelvo for the same settings folder, for the life of this object (the system
// drops the locks when the process ends, also on a crash). Exclusive flocks on:
// - "zelvo.lock" in the folder: created, or opened read-only when it exists in a read-only folder;
// - the folder itself, so that instances that hold different files below still meet;
// - when the folder cannot hold "zelvo.lock": "zelvo-<hash of the folder's path>.lock" in the
//   private per-user runtime folder, so a read-only or missing settings folder never stops Zelvo.
class SingleInstanceLock {
public:
    static constexpr std::string_view fileName = "zelvo.lock";

    // Creates the folder (0700) when it can. The runtime folder is $XDG_RUNTIME_DIR. Throws
    // SettingsError: Kind::alreadyRunning when another process holds one of the locks ("Zelvo is
    // already running."), Kind::io when none of them can be had.
    static std::unique_ptr<SingleInstanceLock> acquire(const std::filesystem::path& directory);
    // `runtimeDirectory` is used only when it is an absolute path to a folder that belongs to
    // this user and that no one else may enter (mode 0700).
    static std::unique_ptr<SingleInstanceLock> acquire(
        const std::filesystem::path& directory, const std::optional<std::filesystem::path>& runtimeDirectory);

    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

private:
    explicit SingleInstanceLock(std::vector<int> fds) : m_fds(std::move(fds)) {}
    std::vector<int> m_fds;
};

}  // namespace zelvo
