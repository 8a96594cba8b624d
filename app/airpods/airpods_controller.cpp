#include "airpods/airpods_controller.h"

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <QByteArray>
#include <QUuid>

#include "airpods/helper_text.h"
#include "common/private_folder.h"
#include "common/unique_fd.h"

extern char** environ;

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kExitPrefix = "EXIT_CODE=";
// Tolvane could not read the device list at all: no BlueZ, no system bus, access denied.
constexpr std::int32_t kBluetoothUnavailableStatus = 8;
// Keep at most this much of the chatter and of the report: the tail, where the exit line
// and the mode line are. A runaway helper must not exhaust memory.
constexpr std::size_t kOutputLimit = 8u << 20;

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// The output file and, when we had to make one, its private folder; removed on scope exit.
class OutputLocation {
public:
    OutputLocation(const std::optional<std::filesystem::path>& configured) {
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
                throwErrno(errno, "Could not create a folder for the AirPods helper's report");
            }
            m_directory = pattern;
            m_ownsDirectory = true;
        }
        m_file = m_directory / ("zelvo-" + randomUuid() + ".log");
    }
    OutputLocation(const OutputLocation&) = delete;
    OutputLocation& operator=(const OutputLocation&) = delete;
    ~OutputLocation() {
        ::unlink(m_file.c_str());  // a failure to remove it is ignored
        if (m_ownsDirectory) {
            ::rmdir(m_directory.c_str());
        }
    }
    const std::filesystem::path& file() const { return m_file; }

    // A version-4 UUID in its standard text form with upper-case digits.
    static std::string randomUuid() {
        return QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toUpper().toStdString();
    }

private:
    std::filesystem::path m_directory;
    std::filesystem::path m_file;
    bool m_ownsDirectory = false;
};

// Drops the front of text so that at most kOutputLimit bytes remain, cutting after a line feed.
void keepTail(std::string& text) {
    if (text.size() <= kOutputLimit) {
        return;
    }
    std::size_t cut = text.size() - kOutputLimit;
    const std::size_t lineEnd = text.find('\n', cut);
    cut = lineEnd == std::string::npos ? cut : lineEnd + 1;
    text.erase(0, cut);
}

// Reads what the pipe has now; false once it reached end of file.
bool drain(int fd, std::string& sink) {
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count > 0) {
            sink.append(chunk.data(), static_cast<std::size_t>(count));
            if (sink.size() > 2 * kOutputLimit) {
                keepTail(sink);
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

// The report file as text, or empty when it is missing, unreadable or not UTF-8.
std::string readReport(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0) {
        return {};
    }
    // Only a plain file of ours is the helper's report; anything else was put there by someone else.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        std::fprintf(stderr, "zelvo: ignored %s: not a regular file of this user\n", path.c_str());
        return {};
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > kOutputLimit) {
        ::lseek(fd.get(), static_cast<off_t>(size - kOutputLimit), SEEK_SET);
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
    if (size > kOutputLimit) {
        const std::size_t lineEnd = text.find('\n');
        text.erase(0, lineEnd == std::string::npos ? 0 : lineEnd + 1);
    }
    keepTail(text);
    return text;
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

// The full text of a failed run on standard error, for whoever looks; the banner shows a part.
void logFailure(const CommandResult& result) {
    constexpr std::size_t kLogLimit = 64u << 10;
    std::string_view text = result.output;
    std::string_view cut;
    if (text.size() > kLogLimit) {
        text.remove_prefix(text.size() - kLogLimit);
        while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0u) == 0x80u) {
            text.remove_prefix(1);
        }
        cut = "[…] ";
    }
    std::fprintf(stderr, "zelvo: the AirPods helper failed with status %d:\n%.*s%.*s\n",
                 static_cast<int>(result.status), static_cast<int>(cut.size()), cut.data(),
                 static_cast<int>(text.size()), text.data());
}

}  // namespace

AirPodsController::AirPodsController() : AirPodsController(defaultHelperPath()) {}

AirPodsController::AirPodsController(std::filesystem::path helperPath)
    : AirPodsController(std::move(helperPath), Options{}) {}

AirPodsController::AirPodsController(std::filesystem::path helperPath, Options options)
    : m_helperPath(std::move(helperPath)), m_options(std::move(options)) {}

std::filesystem::path AirPodsController::defaultHelperPath() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return helperPathBeside(error ? std::filesystem::path() : exe);
}

std::filesystem::path AirPodsController::helperPathBeside(const std::filesystem::path& executable) {
    if (!executable.is_absolute()) {
        return {};  // unknown: a relative path would run whatever the working folder holds
    }
    return (executable.parent_path() / ".." / "libexec" / "zelvo" / "tolvane").lexically_normal();
}

void AirPodsController::setMode(ListeningMode mode) {
    const CommandResult result = run({std::string(rawValue(mode))});
    if (result.status != 0) {
        logFailure(result);
        throw mappedError(result);
    }
}

ListeningMode AirPodsController::currentMode() {
    // Only a read for the panel: it must not hold the command queue for the full minute.
    const CommandResult result = run({"current-mode"}, std::min(m_options.timeout, currentModeTimeout));
    if (result.status != 0) {
        logFailure(result);
        throw mappedError(result);
    }
    if (const auto mode = listeningModeFromHelperOutput(result.output)) {
        return *mode;
    }
    logFailure(result);
    throw AppError::unknownMode(helpertext::boundedMessage(result.output));
}

ListeningMode AirPodsController::prepareBluetoothPermission() {
    const CommandResult result = run({"request-permission"});
    if (result.status != 0) {
        logFailure(result);
        throw mappedError(result);
    }
    if (const auto mode = listeningModeFromHelperOutput(result.output)) {
        return *mode;
    }
    logFailure(result);
    throw AppError::unknownMode(helpertext::boundedMessage(result.output));
}

CommandResult AirPodsController::run(const std::vector<std::string>& arguments) const {
    return run(arguments, m_options.timeout);
}

CommandResult AirPodsController::run(const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds timeout) const {
    if (m_helperPath.empty()) {
        throw AppError::helperMissing("libexec/zelvo/tolvane beside Zelvo (Zelvo's own location is unknown)");
    }
    std::error_code existsError;
    if (!m_helperPath.is_absolute() || !std::filesystem::exists(m_helperPath, existsError)) {
        throw AppError::helperMissing(m_helperPath.string());
    }
    const OutputLocation location(m_options.outputDirectory);

    std::array<int, 2> ends{};
    if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        throwErrno(errno, "Could not create a pipe for the AirPods helper");
    }
    UniqueFd readEnd(ends[0]);
    UniqueFd writeEnd(ends[1]);
    ::fcntl(readEnd.get(), F_SETFL, ::fcntl(readEnd.get(), F_GETFL) | O_NONBLOCK);

    std::vector<std::string> argv{m_helperPath.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.emplace_back("--output-file");
    argv.push_back(location.file().string());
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
        throwErrno(errno, "Could not start the AirPods helper " + m_helperPath.string());
    }
    if (reaper == 0) {
        runReaper(plan);
    }
    writeEnd.reset();
    messageWrite.reset();
    const UniqueFd pidFd(openPidFd(reaper));

    std::string chatter;
    if (!waitUntil(reaper, pidFd.get(), readEnd, chatter, Clock::now() + timeout)) {
        // SIGTERM to the helper's group, a short grace, then SIGKILL; the reaper then ends the
        // escapees. Only a reaper stuck beyond that is killed itself.
        ::kill(reaper, SIGTERM);
        waitUntil(reaper, pidFd.get(), readEnd, chatter, Clock::now() + m_options.terminationGrace);
        ::kill(reaper, SIGUSR2);
        if (!waitUntil(reaper, pidFd.get(), readEnd, chatter, Clock::now() + m_options.terminationGrace)) {
            ::kill(reaper, SIGKILL);
        }
        reap(reaper);
        throw AppError::helperTimedOut();  // the output file goes with `location`
    }
    // Everything that held the pipe has ended by now; take in the rest.
    if (readEnd.get() >= 0) {
        drain(readEnd.get(), chatter);
    }
    reap(reaper);
    const ReaperReport ended = readReaperReport(messageRead.get());
    if (ended.startError) {
        throwErrno(*ended.startError, "Could not start the AirPods helper " + m_helperPath.string());
    }
    std::int32_t terminationStatus = -1;
    std::optional<int> endingSignal;
    if (ended.waitStatus && WIFEXITED(*ended.waitStatus)) {
        terminationStatus = WEXITSTATUS(*ended.waitStatus);
    } else if (ended.waitStatus && WIFSIGNALED(*ended.waitStatus)) {
        endingSignal = WTERMSIG(*ended.waitStatus);
        terminationStatus = 128 + *endingSignal;  // the shell's convention for a death by signal
    }
    keepTail(chatter);

    const std::string_view launcherText =
        helpertext::isValidUtf8(chatter) ? helpertext::trimmed(chatter) : std::string_view{};
    const std::string report = readReport(location.file());
    const std::string_view reportText =
        helpertext::isValidUtf8(report) ? helpertext::trimmed(report) : std::string_view{};

    std::string combined(reportText);
    if (!combined.empty() && !launcherText.empty()) {
        combined += '\n';
    }
    combined += launcherText;

    CommandResult result;
    result.status = parseExitCode(combined).value_or(terminationStatus);
    for (const std::string_view line : helpertext::lines(combined)) {
        if (line.starts_with(kExitPrefix)) {
            continue;
        }
        if (!result.output.empty()) {
            result.output += '\n';
        }
        result.output += line;
    }
    if (endingSignal) {
        // After the helper's last line: what it said last came before the signal.
        if (!result.output.empty()) {
            result.output += '\n';
        }
        result.output += helpertext::signalNote(*endingSignal);
    }
    return result;
}

std::optional<std::int32_t> AirPodsController::parseExitCode(std::string_view text) {
    const auto lines = helpertext::lines(text);
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!it->starts_with(kExitPrefix)) {
            continue;
        }
        std::string_view number = it->substr(kExitPrefix.size());
        bool negative = false;
        if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
            negative = number.front() == '-';
            number.remove_prefix(1);
        }
        if (number.empty()) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        for (const char c : number) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
            if (value > std::int64_t{1} << 31) {
                return std::nullopt;
            }
        }
        value = negative ? -value : value;
        if (value > INT32_MAX || value < INT32_MIN) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

AppError AirPodsController::mappedError(const CommandResult& result) {
    if (result.status == 2 || result.status == 7) {
        return AppError::airPodsNotConnected();
    }
    if (result.status == kBluetoothUnavailableStatus) {
        return AppError::bluetoothUnavailable(helpertext::boundedMessage(result.output));
    }
    if (helpertext::trimmed(result.output).empty()) {
        // A helper that failed silently would otherwise leave an empty message.
        return AppError::helperFailed("AirPods helper failed with exit status " +
                                      std::to_string(result.status) + ".");
    }
    return AppError::helperFailed(helpertext::boundedMessage(result.output));
}

}  // namespace zelvo
