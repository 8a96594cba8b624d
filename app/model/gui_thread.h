// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>

namespace zelvo {

// Hands tasks from any thread to the GUI thread. The tasks travel through our own locked queue
// and only an empty event goes through Qt's, so the hand-off is visible to ThreadSanitizer, and
// the receiver lives as long as the process: a worker never posts to an object being destroyed.
class GuiThreadDispatcher final : public QObject {
public:
    // First called from the GUI thread (AppModel's constructor), so the object lives there.
    static GuiThreadDispatcher& instance();

    void post(std::function<void()> task) {
        QEvent* drain = nullptr;
        {
            // The event is made under the lock its handler takes, before Qt deletes it on the GUI
            // thread: allocated outside, its hand-over would show as a race to ThreadSanitizer.
            std::lock_guard lock(m_mutex);
            m_tasks.push_back(std::move(task));
            drain = new QEvent(drainEvent());
        }
        QCoreApplication::postEvent(this, drain);
    }

protected:
    // Only drain events come here. The event itself is never read: it was allocated on the
    // posting thread and is handed over by Qt, whose locking the sanitizer cannot see; the lock
    // taken here orders its allocation before Qt deletes it.
    void customEvent(QEvent*) override {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) {
            task();
        }
    }

private:
    static QEvent::Type drainEvent() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_tasks;
};

// Runs `task` with the model on the GUI thread, if the model still exists then. Safe from any
// thread: the QPointer is only dereferenced on the GUI thread.
template <typename Model, typename Task>
void postToModel(const QPointer<Model>& model, Task task) {
    GuiThreadDispatcher::instance().post([model, task = std::move(task)]() mutable {
        if (Model* alive = model.data()) {
            task(*alive);
        }
    });
}

}  // namespace zelvo
