#include "detection/wav_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace zelvo {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// A minute of 8-channel 192 kHz float is about 370 MB: anything beyond is not a recording to test with.
constexpr std::uint64_t kMaxDataBytes = 512ULL * 1024 * 1024;

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

[[noreturn]] void invalid(const std::string& why) {
    throw std::runtime_error(why);
}

float sampleAt(const std::uint8_t* p, std::uint16_t format, std::uint16_t bits) {
    if (format == kFormatFloat) {
        if (bits == 32) {
            float f = 0;
            std::uint32_t raw = le32(p);
            std::memcpy(&f, &raw, sizeof f);
            return std::isfinite(f) ? f : 0.0F;
        }
        std::uint64_t raw = le32(p) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
        double d = 0;
        std::memcpy(&d, &raw, sizeof d);
        return std::isfinite(d) ? static_cast<float>(d) : 0.0F;
    }
    switch (bits) {
        case 8:
            return (static_cast<float>(p[0]) - 128.0F) / 128.0F;
        case 16:
            return static_cast<float>(static_cast<std::int16_t>(le16(p))) / 32768.0F;
        case 24: {
            std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                                       static_cast<std::uint32_t>(p[2]) << 24);
            return static_cast<float>(v) / 2147483648.0F;
        }
        default:
            return static_cast<float>(static_cast<std::int32_t>(le32(p))) / 2147483648.0F;
    }
}

std::int16_t toS16(float v) {
    const float scaled = std::clamp(v, -1.0F, 1.0F) * 32767.0F;
    return static_cast<std::int16_t>(std::lround(scaled));
}

}  // namespace

AudioBuffer resampledTo16k(std::span<const float> samples, std::uint32_t fromRate) {
    AudioBuffer out;
    if (samples.empty()) {
        return out;
    }
    if (fromRate == static_cast<std::uint32_t>(kCaptureSampleRate)) {
        out.reserve(samples.size());
        std::transform(samples.begin(), samples.end(), std::back_inserter(out), toS16);
        return out;
    }
    const double ratio = static_cast<double>(kCaptureSampleRate) / fromRate;
    const double cutoff = std::min(1.0, ratio);  // low-pass below the new Nyquist when downsampling
    const int halfWidth = static_cast<int>(std::ceil(8.0 / cutoff));
    const auto outCount = static_cast<std::size_t>(std::floor(static_cast<double>(samples.size()) * ratio));
    out.reserve(outCount);
    const auto n = static_cast<long>(samples.size());
    for (std::size_t i = 0; i < outCount; ++i) {
        const double centre = static_cast<double>(i) / ratio;
        const long first = std::max(0L, static_cast<long>(std::floor(centre)) - halfWidth + 1);
        const long last = std::min(n - 1, static_cast<long>(std::floor(centre)) + halfWidth);
        double sum = 0;
        double weights = 0;
        for (long k = first; k <= last; ++k) {
            const double x = (static_cast<double>(k) - centre) * cutoff;
            const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            const double window =
                0.5 + 0.5 * std::cos(std::numbers::pi * (static_cast<double>(k) - centre) / (halfWidth + 1));
            const double w = sinc * window;
            sum += w * samples[static_cast<std::size_t>(k)];
            weights += w;
        }
        out.push_back(toS16(weights != 0 ? static_cast<float>(sum / weights) : 0.0F));
    }
    return out;
}

AudioBuffer decodeWav(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        invalid("not a WAV file (no RIFF/WAVE header)");
    }
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool haveFormat = false;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const auto* chunk = bytes.data() + pos;
        const std::uint64_t size = le32(chunk + 4);
        const std::size_t body = pos + 8;
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) {
                invalid("WAV format chunk is truncated");
            }
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (format == kFormatExtensible && size >= 40) {
                format = le16(chunk + 8 + 24);  // the sub-format GUID starts with the format code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Streaming writers leave the size at 0 or 0xFFFFFFFF: take what is there.
            const std::uint64_t length = (size == 0 || size > available) ? available : size;
            data = bytes.subspan(body, static_cast<std::size_t>(length));
            haveData = true;
            break;
        }
        pos = body + static_cast<std::size_t>(std::min<std::uint64_t>(size + (size & 1), available));
        if (size > available) {
            break;
        }
    }
    if (!haveFormat) {
        invalid("WAV file has no format chunk");
    }
    if (!haveData) {
        invalid("WAV file has no data chunk");
    }
    const bool pcm = format == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floating = format == kFormatFloat && (bits == 32 || bits == 64);
    if (!pcm && !floating) {
        invalid("unsupported WAV encoding (format " + std::to_string(format) + ", " + std::to_string(bits) +
                " bits); use PCM or float");
    }
    if (channels == 0 || channels > 64) {
        invalid("WAV file has " + std::to_string(channels) + " channels");
    }
    if (rate < 4000 || rate > 384000) {
        invalid("unsupported WAV sample rate " + std::to_string(rate) + " Hz");
    }
    if (data.size() > kMaxDataBytes) {
        invalid("WAV data is larger than 512 MB");
    }
    const std::size_t frameBytes = static_cast<std::size_t>(bits / 8) * channels;
    const std::size_t frames = data.size() / frameBytes;
    auto monoAt = [&](std::size_t f) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += sampleAt(data.data() + f * frameBytes + c * (bits / 8), format, bits);
        }
        return sum / static_cast<float>(channels);
    };
    if (rate == static_cast<std::uint32_t>(kCaptureSampleRate)) {
        AudioBuffer out(frames);  // no intermediate copy: long recordings stay small
        for (std::size_t f = 0; f < frames; ++f) {
            out[f] = format == kFormatPcm && bits == 16 && channels == 1
                         ? static_cast<std::int16_t>(le16(data.data() + f * frameBytes))
                         : toS16(monoAt(f));
        }
        return out;
    }
    std::vector<float> mono(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        mono[f] = monoAt(f);
    }
    return resampledTo16k(mono, rate);
}

AudioBuffer readWavFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw std::runtime_error(path + ": not a regular file");
    }
    if (std::filesystem::exists(status) && std::filesystem::file_size(path, ec) > kMaxDataBytes + 4096) {
        throw std::runtime_error(path + ": WAV file is larger than 512 MB");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw std::runtime_error(path + ": cannot read");
    }
    try {
        return decodeWav(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace zelvo
