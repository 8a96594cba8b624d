// SPDX-License-Identifier: Apache-2.0
#include "serial_queue.h"

#include <exception>
#include <future>

#include <pthread.h>

namespace zelvo {

// Runs tasks one after another on a worker thread. async() appends to a deque under the mutex and
// wakes the thread; run() takes one task at a time and calls it with the mutex released; sync() is
// async() plus a wait for the result. The thread holds its own shared pointer to the state, so
// mutex and deque stay valid if the queue object goes first.
SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label)), m_thread([state = m_state] { run(state); }) {
    // Linux limits thread names to 15 bytes.
    pthread_setname_np(m_thread.native_handle(), m_label.substr(0, 15).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_one();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();  // destroyed from one of its own tasks: nothing left to wait for
    } else {
        m_thread.join();
    }
}

// A task must not throw: run() catches nothing, and an exception leaving a thread function ends
// the program.
void SerialQueue::async(std::function<void()> task) {
    {
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_one();
}

void SerialQueue::sync(const std::function<void()>& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    // The lambda refers to `task` and `done` in this stack frame; get() below blocks until a
    // result is set and rethrows the task's exception in the caller.
    async([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    finished.get();
}

bool SerialQueue::isCurrent() const {
    return std::this_thread::get_id() == m_thread.get_id();
}

void SerialQueue::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
            // Leaves only when the deque is empty, so with stopping set and two tasks queued both
            // still run.
            if (state->tasks.empty()) {
                return;
            }
            task = std::move(state->tasks.front());
            state->tasks.pop_front();
        }
        // Called without the lock, so a task may itself call async() on this queue.
        task();
    }
}

}  // namespace zelvo
