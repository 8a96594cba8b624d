// SPDX-License-Identifier: Apache-2.0
#include "common/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zelvo {

// Compares all twelve mode bits, so 02700 fails as well as 0750; stat follows a link and judges
// the folder behind it.
bool isPrivateFolder(const std::filesystem::path& directory) {
    struct stat info {};
    return directory.is_absolute() && ::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

}  // namespace zelvo
