// SPDX-License-Identifier: Apache-2.0
#include "airpods/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "airpods/helper_reaper.h"
#include "airpods/helper_text.h"
#include "common/unique_fd.h"

extern char** environ;

namespace zelvo::helperprocess {
namespace {

using Clock = std::chrono::steady_clock;

// How long a reaper told to stop gets to kill the helper's group and its escapees.
constexpr std::chrono::milliseconds kStopGrace{300};

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Reads what the pipe has now; false once it reached end of file.
bool drain(int fd, std::string& sink) {
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count > 0) {
            sink.append(chunk.data(), static_cast<std::size_t>(count));
            if (sink.size() > 2 * helpertext::outputLimit) {
                helpertext::keepTail(sink);
            }
            continue;
        }
        if (count == 0) {
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Whether the child has ended, without reaping it: a zombie keeps its pid and process
// group reserved, so signalling the group stays safe until we reap it.
bool hasExited(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid == pid;
        }
        if (errno != EINTR) {
            return true;  // not our child any more (reaped elsewhere): nothing left to wait for
        }
    }
}

void reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

bool isReadable(int fd) {
    if (fd < 0) {
        return false;
    }
    pollfd poller{fd, POLLIN, 0};
    return ::poll(&poller, 1, 0) > 0 && (poller.revents & POLLIN) != 0;
}

enum class Waited { ended, deadline, stopped };

// Waits until the child ends, the deadline passes or `stopFd` is readable, draining the pipe
// meanwhile so a chatty child never blocks on a full pipe.
Waited waitUntil(pid_t pid, int pidFd, UniqueFd& pipe, std::string& chatter, Clock::time_point deadline,
                 int stopFd) {
    for (;;) {
        if (hasExited(pid)) {
            return Waited::ended;
        }
        if (isReadable(stopFd)) {
            return Waited::stopped;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return Waited::deadline;
        }
        auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                             std::chrono::milliseconds(1000));
        if (pidFd < 0) {
            wait = std::min(wait, std::chrono::milliseconds(10));  // no pidfd: poll the child
        }
        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        if (pipe.get() >= 0) {
            fds[count++] = {pipe.get(), POLLIN, 0};
        }
        if (pidFd >= 0) {
            fds[count++] = {pidFd, POLLIN, 0};
        }
        if (stopFd >= 0) {
            fds[count++] = {stopFd, POLLIN, 0};
        }
        const int ready = ::poll(fds.data(), count, static_cast<int>(wait.count()));
        if (ready > 0 && pipe.get() >= 0 && fds[0].revents != 0 && !drain(pipe.get(), chatter)) {
            pipe.reset();  // end of file: the child closed its side
        }
    }
}

}  // namespace

std::optional<Ended> run(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds terminationGrace, int stopFd) {
    if (isReadable(stopFd)) {
        throw Stopped();
    }
    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throwErrno(errno, "Could not create a pipe for the AirPods helper");
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    std::vector<char*> argPointers;
    for (std::string& argument : argv) {
        argPointers.push_back(argument.data());
    }
    argPointers.push_back(nullptr);

    std::array<int, 2> messages{};
    if (::pipe2(messages.data(), O_CLOEXEC) != 0) {
        throwErrno(errno, "Could not create a pipe for the AirPods helper");
    }
    UniqueFd messageRead(messages[0]);
    UniqueFd messageWrite(messages[1]);
    const ReaperPlan plan{argPointers.data(), environ,   writeEnd.get(), readEnd.get(),
                          messageWrite.get(), ::getpid()};
    const pid_t reaper = ::fork();
    if (reaper < 0) {
        throwErrno(errno, "Could not start the AirPods helper " + argv.front());
    }
    if (reaper == 0) {
        runReaper(plan);
    }
    writeEnd.reset();
    messageWrite.reset();
    const UniqueFd pidFd(openPidFd(reaper));

    Ended ended;
    const Waited waited =
        waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + timeout, stopFd);
    if (waited == Waited::stopped) {
        // Zelvo is quitting: no grace. SIGUSR2 makes the reaper SIGKILL the helper's group and end
        // the escapees, which takes moments; only a reaper stuck beyond that is killed itself.
        ::kill(reaper, SIGUSR2);
        if (waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + kStopGrace, -1) !=
            Waited::ended) {
            ::kill(reaper, SIGKILL);
        }
        reap(reaper);
        throw Stopped();
    }
    if (waited == Waited::deadline) {
        // SIGTERM to the helper's group, a short grace, then SIGKILL; the reaper then ends the
        // escapees. Only a reaper stuck beyond that is killed itself.
        ::kill(reaper, SIGTERM);
        waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + terminationGrace, stopFd);
        ::kill(reaper, SIGUSR2);
        if (waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + terminationGrace, -1) !=
            Waited::ended) {
            ::kill(reaper, SIGKILL);
        }
        reap(reaper);
        return std::nullopt;
    }
    // Everything that held the pipe has ended by now; take in the rest.
    if (readEnd.get() >= 0) {
        drain(readEnd.get(), ended.chatter);
    }
    reap(reaper);
    const ReaperReport report = readReaperReport(messageRead.get());
    if (report.startError) {
        throwErrno(*report.startError, "Could not start the AirPods helper " + argv.front());
    }
    ended.waitStatus = report.waitStatus;
    helpertext::keepTail(ended.chatter);
    return ended;
}

}  // namespace zelvo::helperprocess
