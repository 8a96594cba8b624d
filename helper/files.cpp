// SPDX-License-Identifier: Apache-2.0
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/unique_fd.h"
#include "text_utils.h"

namespace zelvo::tolvane {
namespace {

// Handles the output redirection, the atomic replacement of a file and the bounded reading of a
// small text file. Each function reports a failed open, and the write and read functions hand back
// an error text instead of throwing. RedirectOutputTo changes the whole process's standard
// streams, so output printed earlier stays where it was and later output goes to the file.
constexpr std::size_t kMaxModeFileBytes = 64 * 1024;

}  // namespace

bool RedirectOutputTo(const std::string& path) {
    // Non-blocking only for the open: a FIFO nobody reads fails at once instead of hanging the run.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "Could not open output file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Text still buffered belongs to the old streams; without the flush it would come out in the
    // new file.
    std::fflush(stdout);
    std::fflush(stderr);
    // dup2 clears close-on-exec on the copies, as standard streams should have it.
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    // With a standard stream closed at start, open can return 0, 1 or 2, and closing that would
    // take the stream away again.
    if (fd > STDERR_FILENO) {
        ::close(fd);
    }
    return true;
}

std::optional<std::string> WriteFileAtomically(const std::string& path, const std::string& text) {
    // The mode a plain create would give.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0644. The umask can only be read by setting it, hence the two
    // calls above.
    if (auto failure = writeFileAtomically(path, text, 0666 & ~mask)) {
        return std::string(std::strerror(failure->error));
    }
    return std::nullopt;
}

ReadResult ReadUtf8File(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return {std::nullopt, std::strerror(errno)};
    }
    std::string text;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return {std::nullopt, std::strerror(errno)};
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        // Tested after each block, so an endless source stops at most one buffer past the limit.
        // Exactly 65536 bytes pass; one more gives the EFBIG text.
        if (text.size() > kMaxModeFileBytes) {
            return {std::nullopt, std::strerror(EFBIG)};
        }
    }
    // Checked on the whole text, since a multi-byte character may be split between two reads.
    if (!IsValidUtf8(text)) {
        return {std::nullopt, "The file is not valid UTF-8 text."};
    }
    return {std::move(text), {}};
}

}  // namespace zelvo::tolvane
