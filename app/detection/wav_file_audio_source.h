#pragma once

#include <memory>
#include <string>
#include <vector>

#include "detection/audio_source.h"

namespace zelvo {

// A recording played into the detector in place of the microphone, as fast as the detector takes it:
// one 100 ms buffer per task on the capture queue, then the end. The file is read when the input is
// made; a file that cannot be read or decoded fails there with a PlatformError.
class WavFileAudioSource final : public AudioSource {
public:
    explicit WavFileAudioSource(std::string path);

    // One device standing for the built-in microphone, so the detector's choice takes it.
    std::vector<MicrophoneDevice> microphones() override;
    std::unique_ptr<CaptureInput> makeInput(const MicrophoneDevice& device) override;
    std::unique_ptr<CaptureSession> makeSession() override;

    // Audio seconds of the file, known once an input was made.
    double durationSeconds() const { return m_durationSeconds; }

private:
    std::string m_path;
    double m_durationSeconds = 0;
};

}  // namespace zelvo
