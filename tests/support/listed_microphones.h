// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "detection/audio_source.h"
#include "detection/detection_error.h"

namespace zelvo::test {

// The sound server's capture sources as the model lists them (on "Zelvo.microphones"), for the
// model's and the panel's tests: what set() gave, or a refused connection after unreachable().
// Watches see plug(), which changes the list and tells them from a thread of its own.
class ListedMicrophones final {
public:
    std::unique_ptr<MicrophoneWatch> watch(std::function<void()> onChange) {
        std::lock_guard lock(m_mutex);
        if (m_unreachable) {
            throw PlatformError{"PulseAudio", "Cannot connect to the sound server: Connection refused."};
        }
        auto handle = std::make_unique<Watch>(std::move(onChange));
        m_watches.push_back(handle->onChange);
        return handle;
    }
    // A source plugged in or unplugged: the new list, then every live watch is told.
    void plug(std::vector<MicrophoneDevice> devices) {
        set(std::move(devices));
        std::vector<std::shared_ptr<std::function<void()>>> live;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& weak : m_watches) {
                if (auto callback = weak.lock()) {
                    live.push_back(callback);
                }
            }
        }
        std::thread([&] {
            for (const auto& callback : live) {
                (*callback)();
            }
        }).join();
    }
    int watchesStarted() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_watches.size());
    }

    void set(std::vector<MicrophoneDevice> devices) {
        std::lock_guard lock(m_mutex);
        m_devices = std::move(devices);
        m_unreachable = false;
    }
    void unreachable() {
        std::lock_guard lock(m_mutex);
        m_unreachable = true;
    }
    std::vector<MicrophoneDevice> list() {
        std::lock_guard lock(m_mutex);
        ++m_reads;
        if (m_unreachable) {
            throw PlatformError{"PulseAudio", "Cannot connect to the sound server: Connection refused."};
        }
        return m_devices;
    }
    int reads() {
        std::lock_guard lock(m_mutex);
        return m_reads;
    }

private:
    struct Watch final : MicrophoneWatch {
        explicit Watch(std::function<void()> callback)
            : onChange(std::make_shared<std::function<void()>>(std::move(callback))) {}
        bool isWatching() const override { return true; }
        std::shared_ptr<std::function<void()>> onChange;
    };

    std::mutex m_mutex;
    std::vector<std::weak_ptr<std::function<void()>>> m_watches;
    std::vector<MicrophoneDevice> m_devices;
    bool m_unreachable = false;
    int m_reads = 0;
};

}  // namespace zelvo::test
