// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <deque>

#include "detection/audio_source.h"

namespace zelvo {

// The loudness of the last seconds of sound, per 10 ms frame counted from the first sound added, to
// tell where it was quiet: below the level of the quietest frames plus a margin, or far below the
// loudest (in digital silence).
class FrameLoudness {
public:
    static constexpr std::size_t kSamplesPerFrame = kCaptureSampleRate / 100;
    static constexpr std::size_t kKeptFrames = 300;

    void add(const AudioBuffer& buffer);
    // The longest run of quiet frames among frames [from, to] (as far as they are kept and heard).
    int quietRun(int from, int to) const;
    // The quiet frames from `from` on (a frame or two of sound at the start are skipped) when sound
    // starts again after them and lasts `soundFrames`; -1 while that is not heard (yet).
    int pauseThenSound(int from, int soundFrames) const;

private:
    float quietLevel() const;

    std::deque<float> m_decibels;  // of the kept frames, oldest first
    std::size_t m_firstFrame = 0;  // the frame number of m_decibels.front()
    double m_partialEnergy = 0;
    std::size_t m_partialSamples = 0;
};

}  // namespace zelvo
