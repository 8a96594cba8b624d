// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "detection/speech_front_end.h"

namespace zelvo {

// speexdsp's preprocessor: spectral noise suppression, its dereverberation and automatic gain.
struct SpeexPreprocessSettings {
    bool denoise = true;
    // Largest attenuation of noise, in dB (speexdsp's default is -15).
    int noiseSuppressDb = -15;
    bool dereverb = false;
    bool agc = false;
    // The level automatic gain aims at, in sample units.
    float agcLevel = 8000.0F;
};

// On 10 ms frames: the sound comes out 320 samples (20 ms) late, one frame for the framing and one of
// its own.
std::unique_ptr<SpeechFilter> makeSpeexSpeechFilter(const SpeexPreprocessSettings& settings);

}  // namespace zelvo
