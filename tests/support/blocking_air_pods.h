// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "airpods/airpods_controller.h"

namespace zelvo::test {

// Tolvane as the model sees it, for the model's and the panel's tests. Runs come on the model's
// command thread; hold() keeps the next ones in flight until release(), so a test can act while a
// command is running. Every run is counted; what it then does is set with the on…() calls or the
// shorthands, which may change while runs are held.
class BlockingAirPods final : public AirPodsCommands {
public:
    // What a run does once let through; throwing is how it fails.
    void onSetMode(std::function<void(ListeningMode)> behaviour) {
        std::lock_guard lock(m_mutex);
        m_setMode = std::move(behaviour);
    }
    void onPrepare(std::function<ListeningMode()> behaviour) {
        std::lock_guard lock(m_mutex);
        m_prepare = std::move(behaviour);
    }
    void onCurrentMode(std::function<ListeningMode()> behaviour) {
        std::lock_guard lock(m_mutex);
        m_currentMode = std::move(behaviour);
    }
    // setMode fails with this error; none: it succeeds.
    void failWith(std::optional<AppError> error) {
        onSetMode([error = std::move(error)](ListeningMode) {
            if (error) {
                throw *error;
            }
        });
    }
    // What the AirPods report when asked; none: they are not connected.
    void report(std::optional<ListeningMode> mode) {
        onCurrentMode([mode]() -> ListeningMode {
            if (!mode) {
                throw AppError::airPodsNotConnected();
            }
            return *mode;
        });
    }

    void setMode(ListeningMode mode) override {
        std::function<void(ListeningMode)> behaviour;
        {
            std::unique_lock lock(m_mutex);
            waitWhileHeld(lock);
            m_setModeCalls.push_back(mode);
            behaviour = m_setMode;
        }
        behaviour(mode);
        std::lock_guard lock(m_mutex);
        m_lastSet = mode;
    }
    ListeningMode prepareBluetoothPermission() override { return admit(m_prepareCalls, m_prepare)(); }
    // Unless told otherwise, the AirPods report the mode last set (ANC before any).
    ListeningMode currentMode() override {
        const auto behaviour = admit(m_currentModeCalls, m_currentMode);
        if (behaviour) {
            return behaviour();
        }
        std::lock_guard lock(m_mutex);
        return m_lastSet;
    }

    void hold() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        {
            std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_wake.notify_all();
    }
    // How many runs are waiting in hold.
    int waiting() const {
        std::lock_guard lock(m_mutex);
        return m_waiting;
    }

    std::vector<ListeningMode> setModeCalls() const {
        std::lock_guard lock(m_mutex);
        return m_setModeCalls;
    }
    int prepareCalls() const {
        std::lock_guard lock(m_mutex);
        return m_prepareCalls;
    }
    int currentModeCalls() const {
        std::lock_guard lock(m_mutex);
        return m_currentModeCalls;
    }

private:
    void waitWhileHeld(std::unique_lock<std::mutex>& lock) {
        ++m_waiting;
        m_wake.wait(lock, [this] { return !m_held; });
        --m_waiting;
    }
    // Lets a run through and counts it; gives what it is to do, which the caller runs unlocked.
    template <typename Behaviour>
    Behaviour admit(int& calls, const Behaviour& behaviour) {
        std::unique_lock lock(m_mutex);
        waitWhileHeld(lock);
        ++calls;
        return behaviour;
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_held = false;
    int m_waiting = 0;
    std::function<void(ListeningMode)> m_setMode = [](ListeningMode) {};
    std::function<ListeningMode()> m_prepare = [] { return ListeningMode::anc; };
    std::function<ListeningMode()> m_currentMode;
    ListeningMode m_lastSet = ListeningMode::anc;
    std::vector<ListeningMode> m_setModeCalls;
    int m_prepareCalls = 0;
    int m_currentModeCalls = 0;
};

}  // namespace zelvo::test
