// SPDX-License-Identifier: Apache-2.0
// Sound files given to `zelvo listen --input` come from anywhere: reading must fail cleanly or succeed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>

#include "detection/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        zelvo::SoundFileReader reader(std::span<const std::uint8_t>(data, size));
        // Read as the file source plays it; compressed files (FLAC, Ogg) can describe hours in a few
        // bytes, so reading stops after a minute of audio.
        std::size_t total = 0;
        for (auto piece = reader.read(1600); !piece.empty() && total < 60 * 16000;
             piece = reader.read(1600)) {
            total += piece.size();
        }
        // A WAV file never gives more than its bytes could describe, even upsampled from 4 kHz.
        const bool wav = size >= 4 && std::memcmp(data, "RIFF", 4) == 0;
        if (wav && total > size * 4 + 16) {
            __builtin_trap();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
