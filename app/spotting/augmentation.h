// SPDX-License-Identifier: Apache-2.0
#pragma once

// Ways to make clean synthetic speech sound like a microphone in an office: noise, a room, a band
// limit, another talker. Deterministic for a given generator.
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace zelvo::spotting {

using Random = std::mt19937;

enum class NoiseColour { white, pink, brown };

// Noise of unit RMS.
std::vector<float> noise(NoiseColour colour, std::size_t count, Random& random);
// signal + other scaled to the given signal-to-other ratio (dB) over the signal's RMS; `other` is
// repeated or cut to the signal's length.
void mixAt(std::vector<float>& signal, const std::vector<float>& other, double ratioDb);
// A room: a Schroeder reverberator (parallel combs, series all-passes) tuned for a decay time, mixed
// with the dry sound.
void reverberate(std::vector<float>& signal, double decaySeconds, double wet, Random& random);
// A second-order high-pass and low-pass, as a cheap microphone or a far-off laptop sounds.
void bandLimit(std::vector<float>& signal, double lowHz, double highHz);
// Scales to a peak level and clips to [-1, 1].
void setPeak(std::vector<float>& signal, double peak);
// Silence or low noise around a clip.
std::vector<float> padded(const std::vector<float>& signal, std::size_t before, std::size_t after);

double rms(const std::vector<float>& signal);
// The sound between its first and last sample above 2 % of its peak: a synthesizer's silences cut.
std::vector<float> trimmedSilence(std::vector<float> signal);

// What a microphone in an office makes of a clip, chosen at random: a room, brown or pink noise,
// another talker (`talker` gives one, or nothing), a band limit, low steady noise and a level.
void augmentAsHeard(std::vector<float>& clip, const std::function<std::vector<float>()>& talker,
                    Random& random);

}  // namespace zelvo::spotting
