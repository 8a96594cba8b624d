// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelvo {

// What is at a path, said as a message names it: "a folder", "a named pipe (FIFO)", "a socket",
// "a device", "a file", "a symbolic link", "missing"; for messages that would otherwise call
// anything that is not the expected kind "missing" or give the system's unrelated error.
std::string fileKindName(std::filesystem::file_type type);

// The first part of `folder` that exists but cannot hold files (a file, a FIFO, a link that leads
// nowhere), as "<part>: <what it is>"; nullopt when each part is a folder or can be made one.
std::optional<std::string> folderBlocker(const std::filesystem::path& folder);

}  // namespace zelvo
