// SPDX-License-Identifier: Apache-2.0
#include "detection/wav_file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "detection/sound_file_input.h"

namespace zelvo {
namespace {

using soundinput::ByteSource;
using soundinput::Container;
using soundinput::VirtualFile;

// Frames taken from the file per read while resampling: a few tens of kilobytes at most.
constexpr std::size_t kInputFrames = 4096;

// The message carries no path; the path constructor and readWavFile put it in front.
[[noreturn]] void invalid(const std::string& why) {
    throw std::runtime_error(why);
}

// Full scale maps to 32767 both ways: 1.0 gives 32767, -1.0 gives -32767 and 0.5 gives 16384. The
// clamp comes before the cast because a resampling filter can overshoot, and 1.2 would otherwise
// wrap to a negative sample.
std::int16_t toS16(float v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0F, 1.0F) * 32767.0F));
}

}  // namespace

// Holds the open decoder and what is carried from one read to the next. Samples take one of three
// paths: copied unchanged (asIs), averaged to mono and converted (already 16 kHz), or averaged,
// put through the resampler and converted.
struct SoundFileReader::Impl {
    // virtualFile points into this and libsndfile reads through both, so they must last until
    // close() has run; the destructor calls it before the members go.
    std::unique_ptr<ByteSource> source;
    VirtualFile virtualFile;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    bool asIs = false;  // 16-bit mono at 16 kHz: the samples themselves, no conversion
    SRC_STATE* resampler = nullptr;
    double ratio = 1.0;
    std::vector<float> frames;   // interleaved, as read
    std::vector<float> pending;  // mono input the resampler has not taken yet
    // pending from this index on is still to be handed to the resampler.
    std::size_t pendingUsed = 0;
    std::vector<float> resampled;
    // Set when a refill brings no frames. The resampler may still hold output then, so finished
    // follows later.
    bool inputEnded = false;
    bool finished = false;
    // Counted at the file's own rate, while emitted counts 16 kHz samples; resampleInto compares
    // them through ratio.
    std::uint64_t inputFrames = 0;
    std::uint64_t emitted = 0;

    // A constructor that throws never reaches ~Impl, so each check after the file is open calls
    // close() before it throws.
    explicit Impl(std::unique_ptr<ByteSource> from) : source(std::move(from)) {
        const auto container = soundinput::containerOf(*source);
        virtualFile.source = source.get();
        if (container == Container::wav) {
            // The patch has to be in place before sf_open_virtual, which already reads the header
            // through virtualFile.
            if (const auto at = soundinput::checkWavHeader(*source)) {
                virtualFile.patchAt = *at;
                virtualFile.patch = {0xFF, 0xFF, 0xFF, 0xFF};
            }
        }
        SF_VIRTUAL_IO io = soundinput::virtualIo();
        file = sf_open_virtual(&io, SFM_READ, &info, &virtualFile);
        if (!file) {
            invalid(std::string("cannot decode: ") + sf_strerror(nullptr));
        }
        if (info.channels < 1 || info.channels > soundinput::maxChannels) {
            close();
            invalid("sound file has " + std::to_string(info.channels) + " channels");
        }
        // Both limits are accepted. They keep the ratio between 4 (4000 Hz) and 1/24 (384000 Hz),
        // within the range libsamplerate takes.
        if (info.samplerate < 4000 || info.samplerate > 384000) {
            close();
            invalid("unsupported sample rate " + std::to_string(info.samplerate) + " Hz");
        }
        asIs = info.samplerate == kCaptureSampleRate && info.channels == 1 &&
               (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        // The reserved storage also gives data() memory to point at while pending is empty, as it
        // is when the resampler is flushed.
        pending.reserve(kInputFrames);
        if (info.samplerate != kCaptureSampleRate) {
            int error = 0;
            // One channel is enough, as readMono averages the channels before the resampler sees
            // them.
            resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
            if (!resampler) {
                close();
                invalid(std::string("cannot resample: ") + src_strerror(error));
            }
            ratio = static_cast<double>(kCaptureSampleRate) / info.samplerate;
        }
    }
    ~Impl() { close(); }
    // libsndfile keeps the address of virtualFile, so the object must stay where it was made.
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Clears each handle after freeing it, so a second call does nothing.
    void close() {
        if (resampler) {
            src_delete(resampler);
            resampler = nullptr;
        }
        if (file) {
            sf_close(file);
            file = nullptr;
        }
    }

    // A short count alone does not tell the end of the file from a failure, so this follows each
    // read.
    void checkRead() const {
        if (sf_error(file) != SF_ERR_NO_ERROR) {
            invalid(std::string("cannot read: ") + sf_strerror(file));
        }
    }

    // Up to `count` frames from the file, each the average of its channels (non-finite samples are
    // silence); empty at the end.
    void readMono(std::size_t count, std::vector<float>& into) {
        const auto channels = static_cast<std::size_t>(info.channels);
        frames.resize(count * channels);
        const auto got = sf_readf_float(file, frames.data(), static_cast<sf_count_t>(count));
        checkRead();
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0;
            for (std::size_t c = 0; c < channels; ++c) {
                const float v = frames[static_cast<std::size_t>(f) * channels + c];
                // A non-finite sample still counts in the divisor: 0.8 beside a NaN averages to
                // 0.4.
                sum += std::isfinite(v) ? v : 0.0F;
            }
            into.push_back(sum / static_cast<float>(channels));
        }
        inputFrames += static_cast<std::uint64_t>(std::max<sf_count_t>(got, 0));
    }

    // Loops because one step may bring less than asked, or nothing while the resampler's filter
    // fills. A count of 0 returns an empty buffer, which a caller cannot tell from the end.
    AudioBuffer read(std::size_t count) {
        AudioBuffer out;
        out.reserve(count);
        while (out.size() < count && !finished) {
            const std::size_t wanted = count - out.size();
            if (asIs) {
                // Grows the buffer for libsndfile to write into, then cuts what was not filled.
                // With 600 samples left and 1600 wanted, the first pass keeps 600; the second gets
                // none and sets finished.
                out.resize(out.size() + wanted);
                const auto got =
                    sf_readf_short(file, out.data() + (out.size() - wanted), static_cast<sf_count_t>(wanted));
                checkRead();
                out.resize(out.size() - wanted + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
                finished = got <= 0;
            } else if (!resampler) {
                pending.clear();
                readMono(wanted, pending);
                std::transform(pending.begin(), pending.end(), std::back_inserter(out), toS16);
                finished = pending.empty();
            } else {
                resampleInto(out, wanted);
            }
        }
        return out;
    }

    // The output is exactly the input's length at 16 kHz (rounded down): the filter's tail is cut and
    // a shortfall is padded with silence, so that audio times stay those of the file.
    void resampleInto(AudioBuffer& out, std::size_t wanted) {
        // Refills only when the resampler has taken everything, since clearing pending earlier
        // would lose samples.
        if (pendingUsed == pending.size() && !inputEnded) {
            pending.clear();
            pendingUsed = 0;
            readMono(kInputFrames, pending);
            inputEnded = pending.empty();
        }
        // The cap keeps this scratch buffer small for a large count; read() calls again for the
        // rest.
        resampled.resize(std::min<std::size_t>(wanted, kInputFrames));
        SRC_DATA data{};
        data.data_in = pending.data() + pendingUsed;
        data.input_frames = static_cast<long>(pending.size() - pendingUsed);
        data.data_out = resampled.data();
        data.output_frames = static_cast<long>(resampled.size());
        data.end_of_input = inputEnded ? 1 : 0;
        data.src_ratio = ratio;
        if (const int error = src_process(resampler, &data); error != 0) {
            invalid(std::string("cannot resample: ") + src_strerror(error));
        }
        // The resampler may take only part of its input; the rest is offered again on the next
        // call.
        pendingUsed += static_cast<std::size_t>(data.input_frames_used);
        auto generated = static_cast<std::uint64_t>(data.output_frames_gen);
        if (inputEnded) {
            // For example, 100 frames at 48000 Hz make 33 samples. With 30 emitted and 10 more
            // generated, 3 are kept. The comparison with emitted keeps the unsigned subtraction
            // from wrapping.
            const auto target =
                static_cast<std::uint64_t>(std::floor(static_cast<double>(inputFrames) * ratio));
            generated = std::min(generated, target > emitted ? target - emitted : 0);
            // Tests the resampler's own count, not the trimmed one, so the tail is drained before
            // any padding. Padding stops at wanted, so a long shortfall can take several reads.
            if (data.output_frames_gen == 0) {
                const auto padding = std::min<std::uint64_t>(target > emitted ? target - emitted : 0, wanted);
                out.insert(out.end(), padding, 0);
                emitted += padding;
                finished = emitted >= target;
                return;
            }
        }
        std::transform(resampled.begin(), resampled.begin() + static_cast<std::ptrdiff_t>(generated),
                       std::back_inserter(out), toS16);
        emitted += generated;
    }
};

SoundFileReader::SoundFileReader(const std::string& path) {
    try {
        m_impl = std::make_unique<Impl>(std::make_unique<soundinput::FileSource>(path));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

SoundFileReader::SoundFileReader(std::span<const std::uint8_t> bytes)
    : m_impl(std::make_unique<Impl>(std::make_unique<soundinput::MemorySource>(bytes))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
SoundFileReader::~SoundFileReader() = default;

AudioBuffer SoundFileReader::read(std::size_t count) {
    return m_impl->read(count);
}

// Uses the same rounding as the resampler's target, so the two agree when the header's frame count
// is right. SF_COUNT_MAX is libsndfile's mark for an unknown length.
std::uint64_t SoundFileReader::totalSamples() const {
    const auto frames = m_impl->info.frames;
    if (frames <= 0 || frames == SF_COUNT_MAX) {
        return 0;
    }
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(frames) * m_impl->ratio));
}

namespace {

AudioBuffer readAll(SoundFileReader& reader) {
    AudioBuffer all;
    for (;;) {
        // One second per piece; the count must not be 0, as an empty piece ends the loop.
        auto piece = reader.read(kCaptureSampleRate);
        if (piece.empty()) {
            return all;
        }
        all.insert(all.end(), piece.begin(), piece.end());
    }
}

}  // namespace

AudioBuffer decodeWav(std::span<const std::uint8_t> bytes) {
    SoundFileReader reader(bytes);
    return readAll(reader);
}

AudioBuffer readWavFile(const std::string& path) {
    // Made outside the try because the constructor already names the path; inside, the message
    // would carry it twice.
    SoundFileReader reader(path);
    try {
        return readAll(reader);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace zelvo
