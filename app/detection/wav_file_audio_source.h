// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detection/audio_source.h"

namespace zelvo {

// A recording played into the detector in place of the microphone, as fast as the detector takes it:
// one 100 ms buffer per task on the capture queue, read from the file as it is played, then the end.
// The buffers are the same whatever the machine's load, so a file decodes to the same result every
// time. The file is opened and its header checked when the input is made, failing there with a
// PlatformError; a read error later ends the recording with onError.
class WavFileAudioSource final : public AudioSource {
public:
    explicit WavFileAudioSource(std::string path);

    // One device standing for the built-in microphone, so the detector's choice takes it.
    std::vector<MicrophoneDevice> microphones() override;
    std::unique_ptr<CaptureInput> makeInput(const MicrophoneDevice& device) override;
    std::unique_ptr<CaptureSession> makeSession() override;

    // Audio seconds of the file as its header tells, known once an input was made.
    double durationSeconds() const { return m_durationSeconds; }

private:
    std::string m_path;
    double m_durationSeconds = 0;
};

}  // namespace zelvo
