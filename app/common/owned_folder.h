// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.h"
#include "common/unique_fd.h"

namespace zelvo {

// A folder of this user's own, held open, and the files in it, for data that changes what the program
// does (learned spotter heads): another user who could plant a file, or point a name elsewhere with a
// symbolic link, must not get it read. Every check is made on the opened descriptor, never on a path
// that could change between a look and the use.
class OwnedFolder {
public:
    // `base` (followed where it leads: the user's own choice of folder), then each of `levels` below it
    // without following a link, each made 0700 when missing and given 0700 when it is the user's
    // but readable by others. Nothing, and `problem` set, when a level is a link or not a folder,
    // belongs to someone else or others can write to it; also when `base` is missing or a level is
    // missing and `create` is false (then `problem` stays empty).
    static std::optional<OwnedFolder> open(const std::filesystem::path& base,
                                           const std::vector<std::string>& levels, bool create,
                                           std::string& problem);

    const std::filesystem::path& path() const { return m_path; }
    int fd() const { return m_fd.get(); }

    // The whole file `name`: nothing (problem empty) when it is absent; nothing and `problem` set
    // when it is a link, not a regular file, someone else's, writable by others or over `maxSize`
    // bytes, which is never read.
    std::optional<std::string> read(std::string_view name, std::size_t maxSize, std::string& problem) const;
    // Replaces `name` as writeFileAtomically does, inside this folder whatever its path now names.
    std::optional<AtomicWriteFailure> write(std::string_view name, std::string_view contents,
                                            mode_t mode) const;
    // Opens (creating it 0600) a file for a lock; invalid on failure or when `name` is a link.
    UniqueFd openLockFile(std::string_view name) const;
    void remove(std::string_view name) const;
    // The names of the entries, "." and ".." left out.
    std::vector<std::string> names() const;

private:
    OwnedFolder(UniqueFd fd, std::filesystem::path path) : m_fd(std::move(fd)), m_path(std::move(path)) {}

    UniqueFd m_fd;
    std::filesystem::path m_path;
};

}  // namespace zelvo
