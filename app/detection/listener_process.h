// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "detection/listener_messages.h"
#include "detection/speech_detector.h"

namespace zelvo {

// The memory a listening process may take on top of what it holds when it starts (bench/README.md,
// "Listening process": 50 phrases peak well below it).
inline constexpr std::size_t kListenerMemoryLimitMegabytes = 1024;

struct ListenerProcessOptions {
    // The program and the arguments that make it the listener: {"/proc/self/exe", "listen"} runs
    // the tray app's own binary, whatever has happened to its file since it started.
    std::vector<std::string> command;
    std::size_t memoryLimitMegabytes = kListenerMemoryLimitMegabytes;
    // After an unexpected end the process is started again after firstRetry, then twice as long
    // each time up to longestRetry; a process that ran goodStretch sets the delay back.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{60000};
    std::chrono::milliseconds goodStretch{60000};
    // How learning a phrase goes (a Korean build); on the process's reading thread.
    std::function<void(const listener::Learning&)> onLearning;
    // A child with work that ends (learning a phrase): its exit with status 0 ends the run, told by
    // onFinished. Otherwise every end nobody asked for is a fault.
    bool finishes = false;
    std::function<void()> onFinished;
    // Faults past this many restarts end the run with an error saying the last one's cause.
    std::size_t maxRestarts = static_cast<std::size_t>(-1);
};

// A call detector whose capture, recogniser and gate run in a child process, `zelvo listen
// --report-to-parent` (LISTENER.md): a fault in them (an abort, a crash, memory running away past
// the child's cap) costs a restart, never the app. The child is started by start() and again, with
// a back-off, whenever it ends without having reported an error; the phrases and the microphone
// stay as they were given. An error it reports goes to onError as the in-process detector's would,
// and ends the run. Callbacks come on the thread that reads the child, until stop() returns.
class ListenerProcess final : public SpeechDetector {
public:
    ListenerProcess(std::string localeIdentifier, ListenerProcessOptions options);
    ~ListenerProcess() override;
    ListenerProcess(const ListenerProcess&) = delete;
    ListenerProcess& operator=(const ListenerProcess&) = delete;

    void setMicrophone(const std::string& sourceName) override { m_microphone = sourceName; }
    void setOnRestart(RestartCallback onRestart) override { m_onRestart = std::move(onRestart); }
    // Starts the child; a child that cannot be started at all is reported through onError.
    void start(const std::vector<std::string>& phrases, DetectedCallback onDetected,
               ErrorCallback onError) override;
    // Closes the child's input, which ends it; kills it when it has not ended soon after. Returns
    // once it is reaped.
    void stop() override;

    // The child's process id while one runs, else -1 (for tests and benches).
    int childPid() const;

    struct State;

private:
    std::string m_localeIdentifier;
    ListenerProcessOptions m_options;
    std::string m_microphone;
    RestartCallback m_onRestart;
    std::shared_ptr<State> m_state;
};

// Why a listening process ended, from its wait status, as the app says it: the cause alone ("it
// crashed"), and the sentence that says it is being started again.
std::string listenerEndCause(int waitStatus);
std::string listenerEndText(int waitStatus);

}  // namespace zelvo
