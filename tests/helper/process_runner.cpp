// SPDX-License-Identifier: Apache-2.0
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts child programs and either runs them to their end, gathering both output streams, or keeps
// them in the background until they are stopped. RunProgram() and ChildProcess both go through
// Spawn() and differ in where the child's output leads: two pipes read by the parent, or one log
// file. Descriptors are opened close-on-exec, so a child gets only the copies made for its
// standard streams. The remaining functions find paths and read, write or await files.
extern char** environ;

namespace zelvo::tolvane::testing {
namespace {

// A changed variable is first left out of the inherited list and then appended if it has a value,
// so no stale entry stays beside the new one. A nullopt just leaves it out.
std::vector<std::string> BuildEnvironment(const EnvChanges& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (!changes.contains(name)) {
            result.push_back(text);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            result.push_back(name + "=" + *value);
        }
    }
    return result;
}

// The pointers lead into the strings' own buffers, so texts must outlive the result and stay
// unmodified while it is used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Spawn(const std::vector<std::string>& argv, const EnvChanges& env, int outFd, int errFd) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envTexts = BuildEnvironment(env);
    auto argp = Pointers(args);
    auto envp = Pointers(envTexts);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copy, so descriptors 1 and 2 survive the exec while the
    // originals close.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
    // argv must hold at least the program.
    const int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0] + ": " + std::to_string(rc));
    }
    return pid;
}

int WaitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& argv, const EnvChanges& env) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The parent's write ends are closed right after this; while they stayed open, read() would
    // never report the end of a stream.
    const pid_t pid = Spawn(argv, env, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    RunResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Both pipes are drained together, because a child blocked on one full pipe would never finish
    // the other.
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // poll() skips negative descriptors, which mark finished streams. POLLHUP alone must
            // still lead to a read, as the 0 it returns is what closes the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    result.exitCode = WaitExit(pid);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvChanges& env,
                           const std::string& logPath) {
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) {
        throw std::runtime_error("cannot open " + logPath);
    }
    m_pid = Spawn(argv, env, log, log);
    ::close(log);
}

ChildProcess::~ChildProcess() {
    stop();
}

// SIGTERM first, so a server can end cleanly; SIGKILL if it has not ended 5 s later. A Python server
// whose handler runs only between bytecodes can miss a SIGTERM that lands just before it blocks in
// recv(), and waiting for it without a limit hung the whole test until CTest's time-out.
void ChildProcess::stop() {
    // Makes a second stop() harmless: kill() with -1 would signal every process it may reach.
    if (m_pid <= 0) {
        return;
    }
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    pid_t done = 0;
    for (;;) {
        done = ::waitpid(m_pid, &status, WNOHANG);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done != 0 || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still 0 only when the deadline passed. The child is not reaped yet, so its PID cannot have
    // been reused.
    if (done == 0) {
        ::kill(m_pid, SIGKILL);
        WaitExit(m_pid);
    }
    m_pid = -1;
}

std::string TolvanePath() {
    const char* binary = std::getenv("ZELVO_BINARY_DIR");
    return std::string(binary ? binary : ".") + "/libexec/zelvo/tolvane";
}

std::string SourceDir() {
    const char* source = std::getenv("ZELVO_SOURCE_DIR");
    return source ? source : ".";
}

// A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Checks only that the path exists, not what it holds. A timeout of 0 returns false without
// looking.
bool WaitForFile(const std::string& path, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace zelvo::tolvane::testing
