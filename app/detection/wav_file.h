#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "detection/audio_source.h"

namespace zelvo {

// Decodes a RIFF/WAVE file (PCM 8, 16, 24 or 32 bit, or 32/64-bit float; any rate and channel count)
// into 16 kHz mono s16: channels averaged, other rates resampled. Throws std::runtime_error with a
// clear message for anything else (not RIFF, compressed, truncated header, no data).
AudioBuffer decodeWav(std::span<const std::uint8_t> bytes);

// Reads and decodes a file; the error message names the file.
AudioBuffer readWavFile(const std::string& path);

// Resamples mono s16 from `fromRate` to kCaptureSampleRate with a windowed-sinc filter.
AudioBuffer resampledTo16k(std::span<const float> samples, std::uint32_t fromRate);

}  // namespace zelvo
