// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <map>

namespace zelvo::ui {

// The time the call notice runs on: the wait before it hides and the frames of its animations. The
// notice is given its clock, so that a test can move time by hand and check the timing exactly.
class CallNoticeClock {
public:
    using Callback = std::function<void()>;
    using TaskId = int;

    virtual ~CallNoticeClock() = default;

    // Milliseconds since a fixed start; never goes back.
    virtual std::chrono::milliseconds now() const = 0;
    // Runs callback once, delay after now, on the GUI thread.
    virtual TaskId callAfter(std::chrono::milliseconds delay, Callback callback) = 0;
    // Drops a callback that has not run yet; an id that has run or was dropped is ignored.
    virtual void cancel(TaskId id) = 0;
};

// The event loop's clock: steady time and precise single-shot timers. GUI thread only.
class EventLoopNoticeClock final : public QObject, public CallNoticeClock {
public:
    std::chrono::milliseconds now() const override;
    TaskId callAfter(std::chrono::milliseconds delay, Callback callback) override;
    void cancel(TaskId id) override;

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    std::map<TaskId, Callback> m_pending;
};

}  // namespace zelvo::ui
