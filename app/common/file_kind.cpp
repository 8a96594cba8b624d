// SPDX-License-Identifier: Apache-2.0
#include "common/file_kind.h"

#include <cerrno>
#include <system_error>

namespace zelvo {

namespace fs = std::filesystem;

// Puts into words what lies at a path, for use in messages. One function maps a file type to a
// phrase; the other walks a folder path from its first component down and builds a message around
// that phrase for the first component that cannot hold files. Both only look at the file system
// and change nothing.
std::string fileKindName(fs::file_type type) {
    switch (type) {
        case fs::file_type::not_found:
            return "missing";
        case fs::file_type::regular:
            return "a file";
        case fs::file_type::directory:
            return "a folder";
        case fs::file_type::symlink:
            return "a symbolic link";
        case fs::file_type::block:
        case fs::file_type::character:
            return "a device";
        case fs::file_type::fifo:
            return "a named pipe (FIFO)";
        case fs::file_type::socket:
            return "a socket";
        default:
            return "not a file";
    }
}

// Grows `part` by one component per round: for /a/b/c it looks at /, /a, /a/b and /a/b/c, and
// stops at the first that is missing or in the way. An empty path gives nullopt.
std::optional<std::string> folderBlocker(const fs::path& folder) {
    fs::path part;
    for (const fs::path& piece : folder) {
        part /= piece;
        std::error_code error;
        const fs::file_status own = fs::symlink_status(part, error);
        if (error || own.type() == fs::file_type::not_found) {
            return std::nullopt;  // missing from here on: it can be made
        }
        // symlink_status above describes the link itself, status what it leads to. Comparing the
        // two tells a dangling link, which blocks the path, from a name that is simply free.
        const fs::file_status followed = fs::status(part, error);
        if (fs::is_symlink(own) && (error || followed.type() == fs::file_type::not_found)) {
            if (error.value() == ELOOP) {
                return part.string() + ": a symbolic link that leads back to itself";
            }
            std::error_code ignored;
            return part.string() + ": a symbolic link to " + fs::read_symlink(part, ignored).string() +
                   ", which does not exist";
        }
        if (error) {
            return std::nullopt;  // the system's own error says it better
        }
        if (followed.type() != fs::file_type::directory) {
            return part.string() + ": " + fileKindName(followed.type()) + ", not a folder";
        }
    }
    return std::nullopt;
}

}  // namespace zelvo
