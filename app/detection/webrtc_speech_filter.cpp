// SPDX-License-Identifier: Apache-2.0
#include "detection/webrtc_speech_filter.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <stdexcept>

namespace zelvo {
namespace {

// Suppresses noise with the WebRTC audio processor on mono frames of 160 samples (10 ms). The base
// class is told the frame length and the processor's own delay; processFrame then rewrites each
// frame in place by way of m_frame, whose format is set once in the constructor.
constexpr std::size_t kFrameSamples = kCaptureSampleRate / 100;
// Measured: the suppressor's output lags its input by 96 samples.
constexpr std::size_t kOwnDelay = 96;

class WebRtcSpeechFilter final : public FramedSpeechFilter {
public:
    explicit WebRtcSpeechFilter(int level)
        : FramedSpeechFilter(kFrameSamples, kOwnDelay), m_apm(webrtc::AudioProcessing::Create()) {
        if (!m_apm) {
            throw std::runtime_error("webrtc-audio-processing: the processor could not be made");
        }
        m_apm->high_pass_filter()->Enable(false);
        m_apm->gain_control()->Enable(false);
        // The cast accepts any integer, so the range check in makeWebRtcSpeechFilter has to come
        // first.
        m_apm->noise_suppression()->set_level(static_cast<webrtc::NoiseSuppression::Level>(level));
        m_apm->noise_suppression()->Enable(true);
        m_frame.sample_rate_hz_ = kCaptureSampleRate;
        m_frame.num_channels_ = 1;
        m_frame.samples_per_channel_ = kFrameSamples;
    }

private:
    // The span must hold 160 samples, because ProcessStream goes by the fixed samples_per_channel_
    // and not by the span's size.
    void processFrame(std::span<std::int16_t> frame) override {
        std::copy(frame.begin(), frame.end(), m_frame.data_);
        // A frame it refuses is passed on as it came.
        if (m_apm->ProcessStream(&m_frame) == webrtc::AudioProcessing::kNoError) {
            std::copy_n(m_frame.data_, frame.size(), frame.begin());
        }
    }

    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    webrtc::AudioFrame m_frame;
};

}  // namespace

std::unique_ptr<SpeechFilter> makeWebRtcSpeechFilter(int level) {
    if (level < 0 || level > 3) {
        throw std::invalid_argument("webrtc noise suppression level must be 0 to 3");
    }
    return std::make_unique<WebRtcSpeechFilter>(level);
}

}  // namespace zelvo
