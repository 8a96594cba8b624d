// SPDX-License-Identifier: Apache-2.0
#include "detection/speexdsp_speech_filter.h"

#include <speex/speex_preprocess.h>

#include <stdexcept>

namespace zelvo {
namespace {

// Runs captured sound through speexdsp's preprocessor in 10 ms frames. The constructor creates the
// library's state and applies the settings once; after that FramedSpeechFilter cuts the buffers
// into frames and hands each to processFrame, which changes it in place. The state adapts to the
// sound it has heard, so an instance belongs to a single stream.
constexpr int kFrameSamples = kCaptureSampleRate / 100;

class SpeexSpeechFilter final : public FramedSpeechFilter {
public:
    explicit SpeexSpeechFilter(const SpeexPreprocessSettings& settings)
        // Its overlap-add gives each frame out one frame later again.
        : FramedSpeechFilter(kFrameSamples, kFrameSamples),
          m_state(speex_preprocess_state_init(kFrameSamples, kCaptureSampleRate)) {
        if (!m_state) {
            throw std::runtime_error("speexdsp: the preprocessor could not be made");
        }
        set(SPEEX_PREPROCESS_SET_DENOISE, settings.denoise ? 1 : 0);
        set(SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, settings.noiseSuppressDb);
        set(SPEEX_PREPROCESS_SET_DEREVERB, settings.dereverb ? 1 : 0);
        set(SPEEX_PREPROCESS_SET_AGC, settings.agc ? 1 : 0);
        if (settings.agc) {
            // This request reads a float through the pointer, so it cannot go through set(), which
            // passes an int.
            float level = settings.agcLevel;
            speex_preprocess_ctl(m_state, SPEEX_PREPROCESS_SET_AGC_LEVEL, &level);
        }
    }
    ~SpeexSpeechFilter() override { speex_preprocess_state_destroy(m_state); }
    // The state is a raw owned pointer: a copy would destroy it a second time.
    SpeexSpeechFilter(const SpeexSpeechFilter&) = delete;
    SpeexSpeechFilter& operator=(const SpeexSpeechFilter&) = delete;

private:
    void processFrame(std::span<std::int16_t> frame) override { speex_preprocess_run(m_state, frame.data()); }

    void set(int request, int value) { speex_preprocess_ctl(m_state, request, &value); }

    SpeexPreprocessState* m_state;
};

}  // namespace

std::unique_ptr<SpeechFilter> makeSpeexSpeechFilter(const SpeexPreprocessSettings& settings) {
    return std::make_unique<SpeexSpeechFilter>(settings);
}

}  // namespace zelvo
