// SPDX-License-Identifier: Apache-2.0
#include "airpods/helper_reaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

namespace zelvo::helperprocess {
namespace {

struct ReaperMessage {
    std::int32_t tag;
    std::int32_t value;
};
constexpr std::int32_t kStartError = 1;
constexpr std::int32_t kWaitStatus = 2;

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

// Closes the descriptors from `first` up to `last` (inclusive), nothing when first > last.
void closeRange(unsigned first, unsigned last) {
    if (first > last) {
        return;
    }
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, last, 0) == 0) {
        return;
    }
#endif
    // A kernel before 5.9: one by one, up to the descriptor limit.
    rlimit limit{};
    const unsigned top =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536
            ? static_cast<unsigned>(limit.rlim_cur)
            : 65536u;
    for (unsigned fd = first; fd <= last && fd < top; ++fd) {
        ::close(static_cast<int>(fd));
    }
}

// Closes every descriptor from 3 up except `keep` and `alsoKeep` (-1: none). A forked child holds
// all of Zelvo's descriptors (its X11 connection, the instance lock, sockets it has dropped since),
// also any a library opened without O_CLOEXEC: none of them is the helper's business.
void closeAllBut(int keep, int alsoKeep) {
    unsigned next = 3;
    for (const int fd : {keep < alsoKeep ? keep : alsoKeep, keep < alsoKeep ? alsoKeep : keep}) {
        if (fd >= static_cast<int>(next)) {
            closeRange(next, static_cast<unsigned>(fd) - 1);
            next = static_cast<unsigned>(fd) + 1;
        }
    }
    closeRange(next, ~0u);
}

// The descriptor moved to 3 or above (close-on-exec) when it is one of the standard three, which the
// helper's standard streams are about to replace.
int aboveStandardStreams(int fd) {
    return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd;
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

}  // namespace

[[noreturn]] void runReaper(const ReaperPlan& plan) {
    ::close(plan.outputRead);
    const int outputWrite = aboveStandardStreams(plan.outputWrite);
    const int report = aboveStandardStreams(plan.report);
    closeAllBut(outputWrite, report);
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
        ::dup2(outputWrite, STDOUT_FILENO);
        ::dup2(outputWrite, STDERR_FILENO);
        // The helper sees standard input, output and error only; the report pipe is close-on-exec
        // and stays for telling a failed exec.
        closeAllBut(report, -1);
        ::execve(plan.argv[0], plan.argv, plan.envp);
        sendMessage(report, kStartError, errno);
        ::_exit(127);
    }
    if (helper < 0) {
        sendMessage(report, kStartError, errno);
        ::_exit(0);
    }
    ::setpgid(helper, helper);  // also from here, so the group exists before any signal is passed on
    ::close(outputWrite);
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
    sendMessage(report, kWaitStatus, status);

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

}  // namespace zelvo::helperprocess
