#include "airpods/airpods_controller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <system_error>
#include <utility>

#include "airpods/helper_text.h"

extern char** environ;

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kExitPrefix = "EXIT_CODE=";
// Keep at most this much of the chatter and of the report: the tail, where the exit line
// and the mode line are. A runaway helper must not exhaust memory.
constexpr std::size_t kOutputLimit = 8u << 20;

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A file descriptor closed on scope exit.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// The output file and, when we had to make one, its private folder; removed on scope exit.
class OutputLocation {
public:
    OutputLocation(const std::optional<std::filesystem::path>& configured) {
        if (configured) {
            m_directory = *configured;
        } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
                   runtime != nullptr && runtime[0] == '/') {
            std::error_code error;
            if (std::filesystem::is_directory(runtime, error)) {
                m_directory = runtime;
            }
        }
        if (m_directory.empty()) {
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
        std::random_device device;
        std::array<unsigned char, 16> bytes{};
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            const unsigned int word = device();
            for (std::size_t j = 0; j < 4; ++j) {
                bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
            }
        }
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0Fu) | 0x40u);
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3Fu) | 0x80u);
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string text;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10) {
                text += '-';
            }
            text += kHex[bytes[i] >> 4];
            text += kHex[bytes[i] & 0x0Fu];
        }
        return text;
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
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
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

std::int32_t reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);  // the shell's convention for a death by signal
    }
    return -1;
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
bool waitUntil(pid_t pid, int pidFd, Fd& pipe, std::string& chatter, Clock::time_point deadline) {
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

// Sends sig to the child's process group (the helper and anything it started).
void signalGroup(pid_t pid, int sig) {
    if (::kill(-pid, sig) != 0) {
        ::kill(pid, sig);
    }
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
        throw mappedError(result);
    }
}

ListeningMode AirPodsController::prepareBluetoothPermission() {
    const CommandResult result = run({"request-permission"});
    if (result.status != 0) {
        throw mappedError(result);
    }
    if (const auto mode = listeningModeFromHelperOutput(result.output)) {
        return *mode;
    }
    throw AppError::unknownMode(result.output);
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
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so a time-out can end whatever the helper started too; signal
    // mask and dispositions reset, whatever the calling thread had.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argPointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0) {
        throwErrno(spawnError, "Could not start the AirPods helper " + m_helperPath.string());
    }
    writeEnd.reset();
    const Fd pidFd(openPidFd(pid));

    std::string chatter;
    if (!waitUntil(pid, pidFd.get(), readEnd, chatter, Clock::now() + timeout)) {
        // Nothing else would ever end it on Linux: SIGTERM, a short grace, then SIGKILL.
        signalGroup(pid, SIGTERM);
        waitUntil(pid, pidFd.get(), readEnd, chatter, Clock::now() + m_options.terminationGrace);
        signalGroup(pid, SIGKILL);
        reap(pid);
        throw AppError::helperTimedOut();  // the output file goes with `location`
    }
    // Whatever is still buffered; a grandchild that keeps the pipe open is not waited for.
    if (readEnd.get() >= 0) {
        drain(readEnd.get(), chatter);
    }
    const std::int32_t terminationStatus = reap(pid);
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
    if (helpertext::trimmed(result.output).empty()) {
        // A helper that failed silently would otherwise leave an empty message.
        return AppError::helperFailed("AirPods helper failed with exit status " +
                                      std::to_string(result.status) + ".");
    }
    return AppError::helperFailed(result.output);
}

}  // namespace zelvo
