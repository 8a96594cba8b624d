#include "airpods/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "airpods/helper_text.h"
#include "common/unique_fd.h"

extern char** environ;

namespace zelvo::helperprocess {
namespace {

using Clock = std::chrono::steady_clock;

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

// Waits until the child ends or the deadline passes, draining the pipe meanwhile so a
// chatty child never blocks on a full pipe. True when the child has ended.
bool waitUntil(pid_t pid, int pidFd, UniqueFd& pipe, std::string& chatter, Clock::time_point deadline) {
    for (;;) {
        if (hasExited(pid)) {
            return true;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            return false;
        }
        auto wait = std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now),
                             std::chrono::milliseconds(1000));
        if (pidFd < 0) {
            wait = std::min(wait, std::chrono::milliseconds(10));  // no pidfd: poll the child
        }
        std::array<pollfd, 2> fds{};
        nfds_t count = 0;
        if (pipe.get() >= 0) {
            fds[count++] = {pipe.get(), POLLIN, 0};
        }
        if (pidFd >= 0) {
            fds[count++] = {pidFd, POLLIN, 0};
        }
        const int ready = ::poll(fds.data(), count, static_cast<int>(wait.count()));
        if (ready > 0 && pipe.get() >= 0 && fds[0].revents != 0 && !drain(pipe.get(), chatter)) {
            pipe.reset();  // end of file: the child closed its side
        }
    }
}

// ---- the reaper ------------------------------------------------------------------------
//
// Each run forks a small reaper that starts the helper in a process group of its own and is
// its "child subreaper" (PR_SET_CHILD_SUBREAPER): whatever the helper starts and leaves behind,
// also a grandchild that left the group with setsid, is re-parented to the reaper instead of
// init. When the helper ends, the reaper kills its group and then every process re-parented to
// it, until it has no children left, and only then exits. That catches escapees without cgroups
// or privileges; a pidfd walk would miss a process that forks and escapes between two looks.
// Zelvo stays out of the way: it is no subreaper itself, so its other children are untouched.
//
// Zelvo talks to the reaper by signals: SIGTERM is passed on to the helper's group, SIGUSR2
// (also sent when Zelvo itself dies) kills the group. The reaper reports on a pipe: the
// helper's wait status, or the errno of a failed start.
//
// The reaper is forked from a threaded process, so it only makes async-signal-safe calls.

struct ReaperMessage {
    std::int32_t tag;
    std::int32_t value;
};
constexpr std::int32_t kStartError = 1;
constexpr std::int32_t kWaitStatus = 2;

// Everything the reaper needs, prepared before the fork.
struct ReaperPlan {
    char* const* argv;
    char* const* envp;
    int outputWrite;  // the helper's standard output and error
    int outputRead;   // Zelvo's end, closed in the reaper
    int report;       // the reaper's message pipe
    pid_t parent;
};

constexpr std::array<int, 10> kResetSignals = {SIGPIPE, SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                               SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2, SIGTTOU};

void sendMessage(int fd, std::int32_t tag, std::int32_t value) {
    const ReaperMessage message{tag, value};
    while (::write(fd, &message, sizeof message) < 0 && errno == EINTR) {
    }
}

// The number in text[0..length), or -1 unless it is all decimal digits.
long parseDecimal(const char* text, std::size_t length) {
    if (length == 0 || length > 9) {
        return -1;
    }
    long value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The parent pid in /proc/<pid>/stat, or -1.
long parentOf(const char* pidText, std::size_t length) {
    char path[32] = "/proc/";
    std::size_t at = 6;
    for (std::size_t i = 0; i < length && at < sizeof path - 6; ++i) {
        path[at++] = pidText[i];
    }
    for (const char c : {'/', 's', 't', 'a', 't', '\0'}) {
        path[at++] = c;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    char stat[512];
    const ssize_t count = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (count <= 0) {
        return -1;
    }
    // "pid (comm) state ppid ...": comm may hold anything, so look from the last ')'.
    std::size_t close = static_cast<std::size_t>(count);
    while (close > 0 && stat[close - 1] != ')') {
        --close;
    }
    std::size_t begin = close + 3;  // past ") S "
    std::size_t end = begin;
    while (end < static_cast<std::size_t>(count) && stat[end] != ' ') {
        ++end;
    }
    return close == 0 || begin >= static_cast<std::size_t>(count) ? -1
                                                                  : parseDecimal(stat + begin, end - begin);
}

// SIGKILLs every process whose parent is `self`.
void killChildrenOf(pid_t self) {
    struct LinuxDirent64 {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
    };
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return;
    }
    alignas(8) char buffer[8192];
    for (;;) {
        const long count = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        for (long offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            offset += entry->length;
            const std::size_t nameLength = ::strlen(entry->name);
            const long pid = parseDecimal(entry->name, nameLength);
            if (pid > 0 && parentOf(entry->name, nameLength) == self) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }
    ::close(proc);
}

[[noreturn]] void runReaper(const ReaperPlan& plan) {
    ::close(plan.outputRead);
    sigset_t control;
    sigemptyset(&control);
    for (const int sig : {SIGCHLD, SIGTERM, SIGUSR2, SIGINT, SIGHUP}) {
        sigaddset(&control, sig);
    }
    ::sigprocmask(SIG_SETMASK, &control, nullptr);
    ::signal(SIGCHLD, SIG_DFL);  // never SIG_IGN here: the children must stay to be waited for
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR2, 0, 0, 0);
    const bool orphaned = ::getppid() != plan.parent;  // Zelvo died before the line above

    const pid_t helper = ::fork();
    if (helper == 0) {
        // Its own process group; signal mask and dispositions reset, whatever Zelvo had.
        ::setpgid(0, 0);
        for (const int sig : kResetSignals) {
            ::signal(sig, SIG_DFL);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        const int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0 && input != STDIN_FILENO) {
            ::dup2(input, STDIN_FILENO);
            ::close(input);
        }
        ::dup2(plan.outputWrite, STDOUT_FILENO);
        ::dup2(plan.outputWrite, STDERR_FILENO);
        ::execve(plan.argv[0], plan.argv, plan.envp);
        sendMessage(plan.report, kStartError, errno);
        ::_exit(127);
    }
    if (helper < 0) {
        sendMessage(plan.report, kStartError, errno);
        ::_exit(0);
    }
    ::setpgid(helper, helper);  // also from here, so the group exists before any signal is passed on
    ::close(plan.outputWrite);
    if (orphaned) {
        ::kill(-helper, SIGKILL);
    }

    // Wait for the helper without reaping it: while it is a zombie, its pid and its group's id
    // cannot be reused, so passing signals on to the group stays safe.
    for (;;) {
        siginfo_t exited{};
        if (::waitid(P_PID, static_cast<id_t>(helper), &exited, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            exited.si_pid == helper) {
            break;
        }
        siginfo_t received{};
        const int sig = ::sigwaitinfo(&control, &received);
        if (sig == SIGTERM) {
            ::kill(-helper, SIGTERM);
        } else if (sig == SIGUSR2 || sig == SIGINT || sig == SIGHUP) {
            ::kill(-helper, SIGKILL);
        }
    }
    ::kill(-helper, SIGKILL);  // what it left in its group
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    sendMessage(plan.report, kWaitStatus, status);

    // Whatever was re-parented to us: kill, reap, and again, until no child is left.
    const pid_t self = ::getpid();
    for (;;) {
        int ignored = 0;
        const pid_t reaped = ::waitpid(-1, &ignored, WNOHANG);
        if (reaped > 0 || (reaped < 0 && errno == EINTR)) {
            continue;
        }
        if (reaped < 0) {
            break;  // ECHILD: nothing left
        }
        killChildrenOf(self);
        while (::waitpid(-1, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    ::_exit(0);
}

// What the reaper reported: the helper's wait status, or the errno of a start that failed.
struct ReaperReport {
    std::optional<int> waitStatus;
    std::optional<int> startError;
};

ReaperReport readReaperReport(int fd) {
    ReaperReport report;
    ReaperMessage message{};
    for (;;) {
        const ssize_t count = ::read(fd, &message, sizeof message);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count != static_cast<ssize_t>(sizeof message)) {
            return report;
        }
        if (message.tag == kStartError) {
            report.startError = message.value;
        } else if (message.tag == kWaitStatus) {
            report.waitStatus = message.value;
        }
    }
}

}  // namespace

std::optional<Ended> run(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                         std::chrono::milliseconds terminationGrace) {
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
    if (!waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + timeout)) {
        // SIGTERM to the helper's group, a short grace, then SIGKILL; the reaper then ends the
        // escapees. Only a reaper stuck beyond that is killed itself.
        ::kill(reaper, SIGTERM);
        waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + terminationGrace);
        ::kill(reaper, SIGUSR2);
        if (!waitUntil(reaper, pidFd.get(), readEnd, ended.chatter, Clock::now() + terminationGrace)) {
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
