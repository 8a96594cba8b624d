// SPDX-License-Identifier: Apache-2.0
#pragma once

// Sound the embedding tests feed the network, made the same way on every run.
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace zelvo::test {

// A linear sweep from 100 Hz to 7.9 kHz over a microphone's noise floor (-50 dB): without any floor the
// bands far from the tone sit 130 dB under it, below what a float DFT resolves in any implementation.
inline std::vector<float> sineSweep(double seconds, double amplitude = 0.3, double floor = 0.003) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::mt19937 random(17);
    std::normal_distribution<double> noise(0.0, floor);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000;
        const double phase = 100 * t + 0.5 * (7900 - 100) / seconds * t * t;
        samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * phase) + noise(random));
    }
    return samples;
}

inline std::vector<float> whiteNoise(double seconds, double deviation = 0.1, unsigned seed = 5) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, static_cast<float>(deviation));
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (float& s : samples) {
        s = noise(random);
    }
    return samples;
}

}  // namespace zelvo::test
