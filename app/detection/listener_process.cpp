// SPDX-License-Identifier: Apache-2.0
#include "detection/listener_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "common/texts.h"
#include "common/unique_fd.h"

extern char** environ;

namespace zelvo {
namespace {

using Clock = std::chrono::steady_clock;

// The child's status for an allocation past its cap (cli/listener_child.h).
constexpr int kOutOfMemoryStatus = 3;
// How long a child has to end once its input is closed before it is killed.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

std::string errnoText(int error) {
    return std::strerror(error);
}

}  // namespace

// What the reading thread and stop() share.
struct ListenerProcess::State {
    std::mutex mutex;
    bool stopping = false;
    pid_t pid = -1;
    UniqueFd wakeRead;  // readable once stop() was called
    UniqueFd wakeWrite;
    std::thread thread;
};

namespace {

struct Child {
    pid_t pid = -1;
    UniqueFd input;   // our end of its standard input: closing it asks it to stop
    UniqueFd output;  // its standard output, the messages
};

// Starts the child in a process group of its own (a Ctrl+C in the app's terminal is the app's to
// handle), with default signal dispositions, only descriptors 0 to 2 and the app's environment.
Child spawnChild(std::vector<std::string> argv, int& error) {
    std::array<int, 2> in{};
    std::array<int, 2> out{};
    if (::pipe2(in.data(), O_CLOEXEC) != 0) {
        error = errno;
        return {};
    }
    UniqueFd inRead(in[0]);
    UniqueFd inWrite(in[1]);
    if (::pipe2(out.data(), O_CLOEXEC) != 0) {
        error = errno;
        return {};
    }
    UniqueFd outRead(out[0]);
    UniqueFd outWrite(out[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> pointers;
    for (auto& argument : argv) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    Child child;
    error = ::posix_spawn(&child.pid, pointers.front(), &actions, &attributes, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        child.pid = -1;
        return child;
    }
    child.input = std::move(inWrite);
    child.output = std::move(outRead);
    return child;
}

// Reaps the child, killing it when it has not ended within `grace`.
int reap(pid_t pid, std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            return status;
        }
        if (done < 0 && errno != EINTR) {
            return 0;
        }
        if (Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);  // its group: a learner's threads, anything it started
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::string listenerEndCause(int waitStatus) {
    TextId cause = TextId::listenerEnded;
    if (WIFSIGNALED(waitStatus)) {
        cause = TextId::listenerCrashed;
    } else if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == kOutOfMemoryStatus) {
        cause = TextId::listenerOutOfMemory;
    }
    return appText(cause);
}

std::string listenerEndText(int waitStatus) {
    const std::string cause = listenerEndCause(waitStatus);
    return appText(TextId::listenerRestarted, {{"cause", cause}});
}

ListenerProcess::ListenerProcess(std::string localeIdentifier, ListenerProcessOptions options)
    : m_localeIdentifier(std::move(localeIdentifier)),
      m_options(std::move(options)),
      m_state(std::make_shared<State>()) {}

ListenerProcess::~ListenerProcess() {
    stop();
}

int ListenerProcess::childPid() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->pid;
}

void ListenerProcess::start(const std::vector<std::string>& phrases, DetectedCallback onDetected,
                            ErrorCallback onError) {
    stop();
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = false;
    }
    std::array<int, 2> wake{};
    if (::pipe2(wake.data(), O_CLOEXEC) != 0) {
        onError(PlatformError{"Zelvo", appText(TextId::listenerCannotStart, {{"reason", errnoText(errno)}})});
        return;
    }
    m_state->wakeRead.reset(wake[0]);
    m_state->wakeWrite.reset(wake[1]);

    std::vector<std::string> argv = m_options.command;
    argv.insert(argv.end(), {"--report-to-parent", "--memory-limit-mb",
                             std::to_string(m_options.memoryLimitMegabytes), "--locale", m_localeIdentifier});
    if (!m_microphone.empty()) {
        argv.push_back("--microphone=" + m_microphone);
    }
    for (const auto& phrase : phrases) {
        argv.push_back("--phrase=" + phrase);  // one argument, whatever the phrase starts with
    }

    // The reading thread also starts each child: PR_SET_PDEATHSIG ends a child when the thread that
    // started it ends, which is then exactly when this detector stops.
    m_state->thread = std::thread([state = m_state, argv = std::move(argv), options = m_options,
                                   onDetected = std::move(onDetected), onError = std::move(onError),
                                   onRestart = m_onRestart] {
        auto delay = options.firstRetry;
        bool told = false;  // the current run of restarts has been said
        std::size_t restarts = 0;
        for (;;) {
            int error = 0;
            Child child = spawnChild(argv, error);
            if (child.pid < 0) {
                onError(PlatformError{"Zelvo",
                                      appText(TextId::listenerCannotStart, {{"reason", errnoText(error)}})});
                return;
            }
            {
                std::lock_guard lock(state->mutex);
                state->pid = child.pid;
            }
            const auto started = Clock::now();
            bool failed = false;  // it reported an error: the run ends as the in-process one does
            bool stopped = false;
            std::string pending;
            bool skipping = false;  // inside a line longer than the limit
            std::array<char, 4096> buffer{};
            for (;;) {
                std::array<pollfd, 2> fds{
                    {{child.output.get(), POLLIN, 0}, {state->wakeRead.get(), POLLIN, 0}}};
                if (::poll(fds.data(), fds.size(), -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    break;
                }
                if (fds[1].revents != 0) {
                    stopped = true;
                    break;
                }
                const ssize_t n = ::read(child.output.get(), buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;  // the child's end
                }
                for (ssize_t i = 0; i < n; ++i) {
                    const char c = buffer[static_cast<std::size_t>(i)];
                    if (c != '\n') {
                        if (!skipping) {
                            pending.push_back(c);
                            if (pending.size() > listener::kMaxLineBytes) {
                                pending.clear();
                                skipping = true;
                            }
                        }
                        continue;
                    }
                    if (!skipping) {
                        // A line that is not a message is left alone: the child's own, never the app's.
                        if (auto message = listener::decode(pending)) {
                            if (const auto* call = std::get_if<listener::Call>(&*message)) {
                                onDetected(call->phrase);
                            } else if (const auto* failure = std::get_if<listener::Failure>(&*message)) {
                                failed = true;
                                onError(failure->error);
                            } else if (const auto* learning = std::get_if<listener::Learning>(&*message);
                                       learning && options.onLearning) {
                                options.onLearning(*learning);
                            }
                        }
                    }
                    pending.clear();
                    skipping = false;
                }
            }
            child.input.reset();  // asks it to stop, if it still runs
            const int status = reap(child.pid, stopped ? kStopGrace : std::chrono::milliseconds(2000));
            {
                std::lock_guard lock(state->mutex);
                state->pid = -1;
                stopped = stopped || state->stopping;
            }
            if (stopped || failed) {
                return;
            }
            if (options.finishes && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                if (options.onFinished) {
                    options.onFinished();
                }
                return;
            }
            if (restarts++ >= options.maxRestarts) {
                onError(PlatformError{"Zelvo", listenerEndCause(status)});
                return;
            }
            // An end nobody asked for: said once for a run of them, then started again later.
            if (Clock::now() - started >= options.goodStretch) {
                delay = options.firstRetry;
                told = false;
            }
            if (!told && onRestart) {
                onRestart(listenerEndText(status));
            }
            told = true;
            pollfd wakeFd{state->wakeRead.get(), POLLIN, 0};
            if (::poll(&wakeFd, 1, static_cast<int>(delay.count())) != 0) {
                return;  // stopped while waiting
            }
            delay = std::min(delay * 2, options.longestRetry);
        }
    });
}

void ListenerProcess::stop() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    if (m_state->wakeWrite.valid()) {
        const char byte = 1;
        static_cast<void>(::write(m_state->wakeWrite.get(), &byte, 1));
    }
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
    m_state->wakeRead.reset();
    m_state->wakeWrite.reset();
}

}  // namespace zelvo
