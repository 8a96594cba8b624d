// WAV files given to `zelvo listen --input` come from anywhere: decoding must fail cleanly or succeed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

#include "detection/wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto samples = zelvo::decodeWav(std::span<const std::uint8_t>(data, size));
        // Never more output than the input could describe, even upsampled from 4 kHz.
        if (samples.size() > size * 4 + 16) {
            __builtin_trap();
        }
    } catch (const std::runtime_error&) {
    }
    return 0;
}
