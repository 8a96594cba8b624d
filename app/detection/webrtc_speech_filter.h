// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "detection/speech_front_end.h"

namespace zelvo {

// webrtc-audio-processing's noise suppressor alone: no gain control, no high-pass filter, no echo
// cancellation. level is its aggressiveness, 0 (low) to 3 (very high); other values throw
// std::invalid_argument.
//
// On 10 ms frames: the sound comes out 256 samples (16 ms) late, one frame for the framing and 96
// samples of its own.
std::unique_ptr<SpeechFilter> makeWebRtcSpeechFilter(int level);

}  // namespace zelvo
