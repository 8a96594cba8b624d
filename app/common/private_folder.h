// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>

namespace zelvo {

// An absolute path to a folder that belongs to this user and that no one else may enter (0700):
// the only kind of folder where Zelvo keeps its runtime files (locks, sockets, helper reports).
bool isPrivateFolder(const std::filesystem::path& directory);

}  // namespace zelvo
