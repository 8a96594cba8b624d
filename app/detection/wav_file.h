// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "detection/audio_source.h"

namespace zelvo {

// A sound file read a piece at a time as 16 kHz mono s16: channels averaged, other rates resampled
// (libsndfile decodes, libsamplerate resamples), so that memory stays the same whatever the length.
// Takes a RIFF/WAVE file (PCM 8, 16, 24 or 32 bit, or 32/64-bit float; any rate and channel count),
// FLAC or Ogg (Vorbis, Opus). Anything else, a WAV header that is broken (no format or data chunk,
// a truncated format) or an encoding other than PCM or float throws std::runtime_error with a clear
// message when the reader is made.
class SoundFileReader {
public:
    // The error message names the file.
    explicit SoundFileReader(const std::string& path);
    // Bytes that outlive the reader.
    explicit SoundFileReader(std::span<const std::uint8_t> bytes);
    ~SoundFileReader();
    SoundFileReader(const SoundFileReader&) = delete;
    SoundFileReader& operator=(const SoundFileReader&) = delete;

    // Up to `count` more samples: fewer only at the end, none after it. Throws std::runtime_error when
    // the file cannot be read any further.
    AudioBuffer read(std::size_t count);
    // Samples of the whole file at 16 kHz as its header tells, 0 when it does not.
    std::uint64_t totalSamples() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The whole of a file held in memory (tests, the fuzz target).
AudioBuffer decodeWav(std::span<const std::uint8_t> bytes);

// The whole of a file; the error message names the file.
AudioBuffer readWavFile(const std::string& path);

}  // namespace zelvo
