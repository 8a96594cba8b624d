// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/call_notice_clock.h"

#include <QTimerEvent>

namespace zelvo::ui {

std::chrono::milliseconds EventLoopNoticeClock::now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

CallNoticeClock::TaskId EventLoopNoticeClock::callAfter(std::chrono::milliseconds delay, Callback callback) {
    // Qt's timer id doubles as the task id, so timerEvent can find the callback without a second
    // table.
    const TaskId id = startTimer(delay, Qt::PreciseTimer);
    m_pending.emplace(id, std::move(callback));
    return id;
}

void EventLoopNoticeClock::cancel(TaskId id) {
    // The erase tells whether the task still waits. One that has run is gone from the map, so its
    // id, which Qt may have given to another timer, is not killed.
    if (m_pending.erase(id) > 0) {
        killTimer(id);
    }
}

void EventLoopNoticeClock::timerEvent(QTimerEvent* event) {
    const auto it = m_pending.find(event->timerId());
    if (it == m_pending.end()) {
        QObject::timerEvent(event);
        return;
    }
    // Qt timers repeat until killed; this makes it fire once.
    killTimer(it->first);
    // Taken out first: the callback may schedule or cancel others.
    const Callback callback = std::move(it->second);
    m_pending.erase(it);
    callback();
}

}  // namespace zelvo::ui
