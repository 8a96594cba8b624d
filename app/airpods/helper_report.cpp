// SPDX-License-Identifier: Apache-2.0
#include "airpods/helper_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <QByteArray>
#include <QUuid>

#include "airpods/helper_text.h"
#include "common/private_folder.h"
#include "common/unique_fd.h"

namespace zelvo {
namespace {

// A version-4 UUID in its standard text form with upper-case digits.
std::string randomUuid() {
    return QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

HelperReport::HelperReport(const std::optional<std::filesystem::path>& configured) {
    // Only a folder no one else may enter: in a shared one another user could put their
    // own file under the report's name before Zelvo reads it. Not QStandardPaths' RuntimeLocation:
    // its fallback is a fixed /tmp/runtime-$USER that another user can make first, and it warns.
    if (configured) {
        m_directory = *configured;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        m_directory = runtime;
    }
    if (!isPrivateFolder(m_directory)) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = (tmp != nullptr && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp"));
        pattern += "/zelvo-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(),
                                    "Could not create a folder for the AirPods helper's report");
        }
        m_directory = pattern;
        m_ownsDirectory = true;
    }
    m_file = m_directory / ("zelvo-" + randomUuid() + ".log");
}

HelperReport::~HelperReport() {
    ::unlink(m_file.c_str());  // a failure to remove it is ignored
    if (m_ownsDirectory) {
        ::rmdir(m_directory.c_str());
    }
}

std::string HelperReport::read() const {
    UniqueFd fd(::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return {};
    }
    // Only a plain file of ours is the helper's report; anything else was put there by someone else.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "zelvo: ignored %s: not a regular file of this user\n", m_file.c_str());
        return {};
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > helpertext::outputLimit) {
        ::lseek(fd.get(), static_cast<off_t>(size - helpertext::outputLimit), SEEK_SET);
    }
    std::string text;
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), chunk.data(), chunk.size());
        if (count > 0) {
            text.append(chunk.data(), static_cast<std::size_t>(count));
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0) {
            return {};
        } else {
            break;
        }
    }
    if (size > helpertext::outputLimit) {
        const std::size_t lineEnd = text.find('\n');
        text.erase(0, lineEnd == std::string::npos ? 0 : lineEnd + 1);
    }
    helpertext::keepTail(text);
    return text;
}

}  // namespace zelvo
