// SPDX-License-Identifier: Apache-2.0
#include "detection/frame_loudness.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace zelvo {
namespace {

// Above the quietest frames by this much is sound; so is anything within this range of the loudest.
constexpr float kAboveFloorDecibels = 6;
constexpr float kBelowPeakDecibels = 40;

}  // namespace

// Energy and sample count carry over between calls, so a buffer may end in the middle of a frame.
void FrameLoudness::add(const AudioBuffer& buffer) {
    for (const auto sample : buffer) {
        m_partialEnergy += static_cast<double>(sample) * sample;
        if (++m_partialSamples == kSamplesPerFrame) {
            // Adding 1 to the mean energy keeps the logarithm finite: a frame of zeros gives 0 dB.
            m_decibels.push_back(
                static_cast<float>(10 * std::log10(m_partialEnergy / kSamplesPerFrame + 1.0)));
            m_partialEnergy = 0;
            m_partialSamples = 0;
            // The first frame's number moves on with each frame dropped, so callers' frame numbers
            // stay valid.
            if (m_decibels.size() > kKeptFrames) {
                m_decibels.pop_front();
                ++m_firstFrame;
            }
        }
    }
}

// Needs at least one kept frame; both callers return early when there is none.
float FrameLoudness::quietLevel() const {
    std::vector<float> sorted(m_decibels.begin(), m_decibels.end());
    std::sort(sorted.begin(), sorted.end());
    // About the 5th percentile, so a few unusually quiet frames do not set the floor; with fewer
    // than 20 frames it is the minimum.
    const float floor = sorted[sorted.size() / 20];
    const float peak = sorted.back();
    // With a floor of 20 and a peak of 70 the level is max(26, 30) = 30; with a floor of 40 it is
    // 46.
    return std::max(floor + kAboveFloorDecibels, peak - kBelowPeakDecibels);
}

int FrameLoudness::pauseThenSound(int from, int soundFrames) const {
    if (m_decibels.empty()) {
        return -1;
    }
    const float quiet = quietLevel();
    const auto first = static_cast<long>(m_firstFrame);
    const long last = first + static_cast<long>(m_decibels.size()) - 1;
    const auto loud = [&](long f) { return m_decibels[static_cast<std::size_t>(f - first)] >= quiet; };
    long f = std::max<long>(from, first);
    // Up to three loud frames at the start are passed over; if sound goes on longer, the pause
    // counts 0 and the result is -1.
    for (int skipped = 0; f <= last && skipped < 3 && loud(f); ++skipped) {
        ++f;
    }
    int pause = 0;
    for (; f <= last && !loud(f); ++f) {
        ++pause;
    }
    int sound = 0;
    for (; f <= last && loud(f) && sound < soundFrames; ++f) {
        ++sound;
    }
    return pause > 0 && sound >= soundFrames ? pause : -1;
}

int FrameLoudness::quietRun(int from, int to) const {
    if (m_decibels.empty()) {
        return 0;
    }
    const float quiet = quietLevel();
    const auto first = static_cast<long>(m_firstFrame);
    const long last = first + static_cast<long>(m_decibels.size()) - 1;
    int best = 0;
    int run = 0;
    // The range is cut to the frames still kept; if none remain, the result is 0.
    for (long f = std::max<long>(from, first); f <= std::min<long>(to, last); ++f) {
        run = m_decibels[static_cast<std::size_t>(f - first)] < quiet ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

}  // namespace zelvo
