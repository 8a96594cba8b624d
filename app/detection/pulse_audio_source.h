// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detection/audio_source.h"

namespace zelvo {

// Microphone capture through PulseAudio (also served by PipeWire): the sources that are not monitors of
// an output, recorded as 16 kHz mono s16 in about 100 ms buffers. The server going away or the source
// disappearing while recording reaches the output's onError with a PlatformError of domain "PulseAudio".
// Whether a source with these device.form_factor and device.bus properties is the machine's own
// microphone (MicrophoneDevice::isBuiltIn).
bool isBuiltInSource(std::string_view formFactor, std::string_view bus);
// Whether such a source is a headset's microphone (MicrophoneDevice::isHeadset).
bool isHeadsetSource(std::string_view formFactor, std::string_view bus);

class PulseAudioSource final : public AudioSource {
public:
    // The client name the server shows for Zelvo's streams.
    explicit PulseAudioSource(std::string applicationName = "Zelvo");

    std::vector<MicrophoneDevice> microphones() override;
    // Calls onChange, on a thread of its own, whenever a capture source comes or goes or the server's
    // default changes, and once when the server goes away. Throws PlatformError without a server.
    std::unique_ptr<MicrophoneWatch> watchMicrophones(std::function<void()> onChange);
    std::unique_ptr<CaptureInput> makeInput(const MicrophoneDevice& device) override;
    std::unique_ptr<CaptureSession> makeSession() override;

private:
    std::string m_applicationName;
};

}  // namespace zelvo
