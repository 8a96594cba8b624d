// SPDX-License-Identifier: Apache-2.0
#include "spotting/augmentation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

namespace zelvo::spotting {
namespace {

// Filters, mixes and levels mono sample buffers, with every millisecond and hertz figure converted
// at a fixed 16 kHz. The functions mostly change the buffer in place and share nothing but the
// caller's generator, so adding or dropping one random draw changes all that follow.
// augmentAsHeard chains them in a fixed order: room, coloured noise or another talker, band limit,
// noise floor, and the level last, because mixing may push samples beyond [-1, 1].
constexpr double kRate = 16000.0;

// A direct-form biquad.
struct Biquad {
    // Coefficients are already divided by a0, which is why a0 has no field.
    double b0, b1, b2, a1, a2;
    // The last two inputs and outputs carry over from sample to sample, so each signal needs a
    // fresh Biquad.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    float operator()(float in) {
        const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
        return static_cast<float>(y);
    }
};

// The cookbook filters, Q = 1/√2.
Biquad lowPass(double hz) {
    const double w = 2 * std::numbers::pi * hz / kRate;
    // In general alpha is sin(w) / (2Q); with Q = 1/√2 that becomes sin(w) / √2.
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    const double c = std::cos(w);
    // The gain at 0 Hz is exactly 1: the b terms and 1 + a1 + a2 both come to 2(1 - c) / a0.
    return {(1 - c) / 2 / a0, (1 - c) / a0, (1 - c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}
Biquad highPass(double hz) {
    const double w = 2 * std::numbers::pi * hz / kRate;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double a0 = 1 + alpha;
    const double c = std::cos(w);
    // The b terms add up to zero, so a constant offset is removed, while the gain at half the
    // sample rate is 1.
    return {(1 + c) / 2 / a0, -(1 + c) / a0, (1 + c) / 2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

void normalise(std::vector<float>& v) {
    const double r = rms(v);
    // A silent or empty buffer has no level to scale from and stays as it is.
    if (r > 0) {
        for (float& x : v) {
            x = static_cast<float>(x / r);
        }
    }
}

}  // namespace

double rms(const std::vector<float>& signal) {
    // Zero for an empty signal avoids 0 / 0, and mixAt then treats empty and silent signals alike.
    if (signal.empty()) {
        return 0.0;
    }
    double sum = 0;
    for (const float x : signal) {
        sum += static_cast<double>(x) * x;
    }
    return std::sqrt(sum / static_cast<double>(signal.size()));
}

std::vector<float> noise(NoiseColour colour, std::size_t count, Random& random) {
    std::normal_distribution<float> white(0.0F, 1.0F);
    std::vector<float> out(count);
    switch (colour) {
        case NoiseColour::white:
            for (float& x : out) {
                x = white(random);
            }
            break;
        case NoiseColour::pink: {
            // Paul Kellet's economy filter: within 1 dB of −3 dB per octave over the speech band.
            double b0 = 0, b1 = 0, b2 = 0;
            for (float& x : out) {
                const double w = white(random);
                // Three one-pole low-passes run on the same white sample; the poles close to 1
                // supply the low end, and the unfiltered share the top.
                b0 = 0.99765 * b0 + w * 0.0990460;
                b1 = 0.96300 * b1 + w * 0.2965164;
                b2 = 0.57000 * b2 + w * 1.0526913;
                x = static_cast<float>(b0 + b1 + b2 + w * 0.1848);
            }
            break;
        }
        case NoiseColour::brown: {
            // Leaky integration keeps the walk from drifting away.
            double y = 0;
            for (float& x : out) {
                // The old value fades with a time constant of about 200 samples (12.5 ms), so the
                // spread settles near 0.1 / √(1 - 0.995²), about 1.
                y = 0.995 * y + white(random) * 0.1;
                x = static_cast<float>(y);
            }
            break;
        }
    }
    normalise(out);
    return out;
}

void mixAt(std::vector<float>& signal, const std::vector<float>& other, double ratioDb) {
    const double s = rms(signal);
    const double o = rms(other);
    // An empty `other` has an RMS of 0 and leaves here too, so the modulo below never divides by
    // zero.
    if (signal.empty() || o <= 0 || s <= 0) {
        return;
    }
    // With s = 0.1, o = 1 and 20 dB the gain is 0.1 / 1 / 10 = 0.01, which puts the other sound at
    // a tenth of the signal's level.
    const double gain = s / o / std::pow(10.0, ratioDb / 20.0);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] += static_cast<float>(gain * other[i % other.size()]);
    }
}

void reverberate(std::vector<float>& signal, double decaySeconds, double wet, Random& random) {
    // Comb delays spread a little per room so that rooms differ.
    std::uniform_real_distribution<double> spread(0.9, 1.1);
    const std::array<double, 4> combMs{29.7, 37.1, 41.1, 43.7};
    const std::array<double, 2> allPassMs{5.0, 1.7};
    std::vector<double> wetSignal(signal.size(), 0.0);
    for (const double ms : combMs) {
        // The shortest comb, 29.7 ms, comes to between 427 and 522 samples.
        const auto delay = static_cast<std::size_t>(ms * spread(random) * kRate / 1000.0);
        // Gain so that the comb falls 60 dB in the decay time.
        const double g = std::pow(10.0, -3.0 * static_cast<double>(delay) / (decaySeconds * kRate));
        std::vector<double> line(delay, 0.0);
        std::size_t at = 0;
        for (std::size_t i = 0; i < signal.size(); ++i) {
            // The slot at `at` holds this comb's output from `delay` samples ago, so the line
            // works as a ring buffer.
            const double y = signal[i] + g * line[at];
            line[at] = y;
            at = (at + 1) % delay;
            wetSignal[i] += y / static_cast<double>(combMs.size());
        }
    }
    for (const double ms : allPassMs) {
        const auto delay = static_cast<std::size_t>(ms * kRate / 1000.0);
        constexpr double g = 0.7;
        std::vector<double> line(delay, 0.0);
        std::size_t at = 0;
        for (double& x : wetSignal) {
            const double delayed = line[at];
            // Each all-pass works in place on the result of the one before; it smears the comb
            // echoes in time without favouring a frequency.
            const double y = -g * x + delayed;
            line[at] = x + g * y;
            at = (at + 1) % delay;
            x = y;
        }
    }
    // Measured before the loop below overwrites the signal.
    const double dry = rms(signal);
    double wetRms = 0;
    for (const double x : wetSignal) {
        wetRms += x * x;
    }
    wetRms = std::sqrt(wetRms / std::max<std::size_t>(1, wetSignal.size()));
    // The reverb is first brought to the dry level, then weighted: wet = 0.5 gives 0.75 of the dry
    // sound plus reverb at half its level. The length does not grow, so the tail beyond the clip
    // is lost.
    const double scale = wetRms > 0 ? dry / wetRms * wet : 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = static_cast<float>((1.0 - wet * 0.5) * signal[i] + scale * wetSignal[i]);
    }
}

void bandLimit(std::vector<float>& signal, double lowHz, double highHz) {
    Biquad high = highPass(lowHz);
    // The cut-off is held to 7600 Hz, just under the 8000 Hz limit of this sample rate.
    Biquad low = lowPass(std::min(highHz, kRate / 2 * 0.95));
    for (float& x : signal) {
        x = low(high(x));
    }
}

void setPeak(std::vector<float>& signal, double peak) {
    float top = 0;
    for (const float x : signal) {
        top = std::max(top, std::abs(x));
    }
    // Silence has no peak to scale and would divide by zero.
    if (top <= 0) {
        return;
    }
    const auto g = static_cast<float>(peak / top);
    for (float& x : signal) {
        x = std::clamp(x * g, -1.0F, 1.0F);
    }
}

std::vector<float> padded(const std::vector<float>& signal, std::size_t before, std::size_t after) {
    std::vector<float> out(before, 0.0F);
    out.insert(out.end(), signal.begin(), signal.end());
    out.resize(out.size() + after, 0.0F);
    return out;
}

void augmentAsHeard(std::vector<float>& clip, const std::function<std::vector<float>()>& talker,
                    Random& random) {
    std::uniform_int_distribution<int> kind(0, 7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int k = kind(random);
    // Of the eight equally likely kinds, 0 skips all three stages, 5 is a room with brown noise, 7
    // a room with a talker, and 3 and 6 are both pink noise alone. The room comes first, so what
    // is mixed in later has no reverb.
    if (k == 1 || k == 5 || k == 7) {
        reverberate(clip, 0.25 + 0.6 * unit(random), 0.3 + 0.5 * unit(random), random);
    }
    if (k == 2 || k == 5) {
        mixAt(clip, noise(NoiseColour::brown, clip.size(), random), 3.0 + 17.0 * unit(random));
    }
    if (k == 3 || k == 6) {
        mixAt(clip, noise(NoiseColour::pink, clip.size(), random), 5.0 + 15.0 * unit(random));
    }
    if (k == 4 || k == 7) {
        if (const auto other = talker(); !other.empty()) {
            mixAt(clip, other, 2.0 + 10.0 * unit(random));
        }
    }
    if (unit(random) < 0.5) {
        bandLimit(clip, 80.0 + 300.0 * unit(random), 3400.0 + 4000.0 * unit(random));
    }
    // Low steady noise everywhere: a microphone is never digitally silent.
    mixAt(clip, noise(NoiseColour::white, clip.size(), random), 35.0 + 15.0 * unit(random));
    setPeak(clip, 0.1 + 0.8 * unit(random));
}

std::vector<float> trimmedSilence(std::vector<float> s) {
    float peak = 0;
    for (const float x : s) {
        peak = std::max(peak, std::abs(x));
    }
    const float threshold = peak * 0.02F;
    std::size_t first = 0;
    std::size_t last = s.size();
    // With `<=`, an all-zero clip (threshold 0) is trimmed to nothing. For {0, 0.01, 1, -0.5,
    // 0.01} the threshold is 0.02 and {1, -0.5} remains; quiet gaps between the two ends are kept.
    while (first < last && std::abs(s[first]) <= threshold) {
        ++first;
    }
    while (last > first && std::abs(s[last - 1]) <= threshold) {
        --last;
    }
    return {s.begin() + static_cast<std::ptrdiff_t>(first), s.begin() + static_cast<std::ptrdiff_t>(last)};
}

}  // namespace zelvo::spotting
