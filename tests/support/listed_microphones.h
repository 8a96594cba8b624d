#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "detection/audio_source.h"
#include "detection/detection_error.h"

namespace zelvo::test {

// The sound server's capture sources as the model lists them (on "Zelvo.microphones"), for the
// model's and the panel's tests: what set() gave, or a refused connection after unreachable().
class ListedMicrophones final {
public:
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
    std::mutex m_mutex;
    std::vector<MicrophoneDevice> m_devices;
    bool m_unreachable = false;
    int m_reads = 0;
};

}  // namespace zelvo::test
