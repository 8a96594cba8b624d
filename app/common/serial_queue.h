// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zelvo {

// One named worker thread running tasks in FIFO order.
// `sync` from the queue's own thread runs the task inline instead of deadlocking.
// The destructor runs every task already queued, then joins the thread; destroyed from one of its own
// tasks, it lets the thread finish the queue on its own.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }
    void async(std::function<void()> task);
    void sync(const std::function<void()>& task);
    bool isCurrent() const;

private:
    // Shared with the thread, which may outlive the queue object.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stopping = false;
    };
    static void run(const std::shared_ptr<State>& state);

    std::string m_label;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

}  // namespace zelvo
