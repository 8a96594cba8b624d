#include "detection/wav_file.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/unique_fd.h"

namespace zelvo {
namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// Frames taken from the file per read while resampling: a few tens of kilobytes at most.
constexpr std::size_t kInputFrames = 4096;
constexpr int kMaxChannels = 64;

[[noreturn]] void invalid(const std::string& why) {
    throw std::runtime_error(why);
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::int16_t toS16(float v) {
    return static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0F, 1.0F) * 32767.0F));
}

// Where the bytes come from: a file read in place, or memory the caller holds.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::int64_t size() const = 0;
    // Up to n bytes at offset; fewer at the end; -1 on a read error.
    virtual std::int64_t readAt(void* to, std::int64_t n, std::int64_t offset) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::int64_t size() const override { return static_cast<std::int64_t>(m_bytes.size()); }
    std::int64_t readAt(void* to, std::int64_t n, std::int64_t offset) override {
        const auto count = std::clamp<std::int64_t>(size() - offset, 0, n);
        if (count > 0) {
            std::memcpy(to, m_bytes.data() + offset, static_cast<std::size_t>(count));
        }
        return count;
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

class FileSource final : public ByteSource {
public:
    explicit FileSource(const std::string& path) {
        // Non-blocking, so that a FIFO given by mistake is refused instead of waited on.
        m_fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (!m_fd.valid()) {
            invalid("cannot open: " + std::string(std::strerror(errno)));
        }
        struct stat st {};
        if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            invalid("not a regular file");
        }
        m_size = st.st_size;
    }
    std::int64_t size() const override { return m_size; }
    std::int64_t readAt(void* to, std::int64_t n, std::int64_t offset) override {
        std::int64_t done = 0;
        while (done < n) {
            const auto got = ::pread(m_fd.get(), static_cast<char*>(to) + done,
                                     static_cast<std::size_t>(n - done), offset + done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            done += got;
        }
        return done;
    }

private:
    UniqueFd m_fd;
    std::int64_t m_size = 0;
};

// libsndfile's view of a ByteSource: a position, and the few header bytes that are presented changed.
struct VirtualFile {
    ByteSource* source = nullptr;
    std::int64_t position = 0;
    std::optional<std::int64_t> patchAt;
    std::array<std::uint8_t, 4> patch{};
};

sf_count_t vfLength(void* user) {
    return static_cast<VirtualFile*>(user)->source->size();
}
sf_count_t vfSeek(sf_count_t offset, int whence, void* user) {
    auto* vf = static_cast<VirtualFile*>(user);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? vf->position : vf->source->size();
    const std::int64_t target = base + offset;
    if (target < 0) {
        return -1;
    }
    vf->position = target;
    return target;
}
sf_count_t vfRead(void* to, sf_count_t count, void* user) {
    auto* vf = static_cast<VirtualFile*>(user);
    const auto got = vf->source->readAt(to, count, vf->position);
    if (got <= 0) {
        return 0;
    }
    if (vf->patchAt) {
        for (std::int64_t i = 0; i < 4; ++i) {
            const std::int64_t at = *vf->patchAt + i - vf->position;
            if (at >= 0 && at < got) {
                static_cast<std::uint8_t*>(to)[at] = vf->patch[static_cast<std::size_t>(i)];
            }
        }
    }
    vf->position += got;
    return got;
}
sf_count_t vfWrite(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t vfTell(void* user) {
    return static_cast<VirtualFile*>(user)->position;
}

// What libsndfile accepts too readily or reports misleadingly in a RIFF/WAVE header (a missing format
// chunk reads as "no data chunk", a 12-bit sample width as 16): checked here with clear messages.
// Returns where the data chunk's size field is when a writer left it at 0, to be read as "unknown".
std::optional<std::int64_t> checkWavHeader(ByteSource& source) {
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool haveFormat = false;
    bool haveData = false;
    std::optional<std::int64_t> unsizedData;
    const std::int64_t size = source.size();
    std::int64_t pos = 12;
    while (pos + 8 <= size) {
        std::array<std::uint8_t, 8> chunk{};
        if (source.readAt(chunk.data(), 8, pos) != 8) {
            break;
        }
        const std::int64_t chunkSize = le32(chunk.data() + 4);
        const std::int64_t body = pos + 8;
        const std::int64_t available = size - body;
        if (std::memcmp(chunk.data(), "fmt ", 4) == 0) {
            if (chunkSize < 16 || chunkSize > available) {
                invalid("WAV format chunk is truncated");
            }
            std::array<std::uint8_t, 40> fmt{};
            const auto length = std::min<std::int64_t>(chunkSize, 40);
            if (source.readAt(fmt.data(), length, body) != length) {
                invalid("WAV format chunk is truncated");
            }
            format = le16(fmt.data());
            channels = le16(fmt.data() + 2);
            rate = le32(fmt.data() + 4);
            bits = le16(fmt.data() + 14);
            if (format == kFormatExtensible && chunkSize >= 40) {
                format = le16(fmt.data() + 24);  // the sub-format GUID starts with the format code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            haveData = true;
            if (chunkSize == 0) {
                unsizedData = pos + 4;
            }
            break;
        }
        pos = body + std::min(chunkSize + (chunkSize & 1), available);
        if (chunkSize > available) {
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
    if (channels == 0 || channels > kMaxChannels) {
        invalid("WAV file has " + std::to_string(channels) + " channels");
    }
    if (rate < 4000 || rate > 384000) {
        invalid("unsupported WAV sample rate " + std::to_string(rate) + " Hz");
    }
    return unsizedData;
}

enum class Container { wav, other };

// Only the containers a user means to hand over are given to libsndfile, which would otherwise try
// every format it knows on arbitrary bytes.
Container containerOf(ByteSource& source) {
    std::array<std::uint8_t, 12> head{};
    const auto got = source.readAt(head.data(), 12, 0);
    if (got == 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
        std::memcmp(head.data() + 8, "WAVE", 4) == 0) {
        return Container::wav;
    }
    if (got >= 4 && (std::memcmp(head.data(), "fLaC", 4) == 0 || std::memcmp(head.data(), "OggS", 4) == 0)) {
        return Container::other;
    }
    invalid("not a WAV file (no RIFF/WAVE header), nor FLAC or Ogg");
}

}  // namespace

struct SoundFileReader::Impl {
    std::unique_ptr<ByteSource> source;
    VirtualFile virtualFile;
    SNDFILE* file = nullptr;
    SF_INFO info{};
    bool asIs = false;  // 16-bit mono at 16 kHz: the samples themselves, no conversion
    SRC_STATE* resampler = nullptr;
    double ratio = 1.0;
    std::vector<float> frames;   // interleaved, as read
    std::vector<float> pending;  // mono input the resampler has not taken yet
    std::size_t pendingUsed = 0;
    std::vector<float> resampled;
    bool inputEnded = false;
    bool finished = false;
    std::uint64_t inputFrames = 0;
    std::uint64_t emitted = 0;

    explicit Impl(std::unique_ptr<ByteSource> from) : source(std::move(from)) {
        const auto container = containerOf(*source);
        virtualFile.source = source.get();
        if (container == Container::wav) {
            if (const auto at = checkWavHeader(*source)) {
                virtualFile.patchAt = *at;
                virtualFile.patch = {0xFF, 0xFF, 0xFF, 0xFF};
            }
        }
        SF_VIRTUAL_IO io{vfLength, vfSeek, vfRead, vfWrite, vfTell};
        file = sf_open_virtual(&io, SFM_READ, &info, &virtualFile);
        if (!file) {
            invalid(std::string("cannot decode: ") + sf_strerror(nullptr));
        }
        if (info.channels < 1 || info.channels > kMaxChannels) {
            close();
            invalid("sound file has " + std::to_string(info.channels) + " channels");
        }
        if (info.samplerate < 4000 || info.samplerate > 384000) {
            close();
            invalid("unsupported sample rate " + std::to_string(info.samplerate) + " Hz");
        }
        asIs = info.samplerate == kCaptureSampleRate && info.channels == 1 &&
               (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        pending.reserve(kInputFrames);
        if (info.samplerate != kCaptureSampleRate) {
            int error = 0;
            resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
            if (!resampler) {
                close();
                invalid(std::string("cannot resample: ") + src_strerror(error));
            }
            ratio = static_cast<double>(kCaptureSampleRate) / info.samplerate;
        }
    }
    ~Impl() { close(); }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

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
                sum += std::isfinite(v) ? v : 0.0F;
            }
            into.push_back(sum / static_cast<float>(channels));
        }
        inputFrames += static_cast<std::uint64_t>(std::max<sf_count_t>(got, 0));
    }

    AudioBuffer read(std::size_t count) {
        AudioBuffer out;
        out.reserve(count);
        while (out.size() < count && !finished) {
            const std::size_t wanted = count - out.size();
            if (asIs) {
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
        if (pendingUsed == pending.size() && !inputEnded) {
            pending.clear();
            pendingUsed = 0;
            readMono(kInputFrames, pending);
            inputEnded = pending.empty();
        }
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
        pendingUsed += static_cast<std::size_t>(data.input_frames_used);
        auto generated = static_cast<std::uint64_t>(data.output_frames_gen);
        if (inputEnded) {
            const auto target =
                static_cast<std::uint64_t>(std::floor(static_cast<double>(inputFrames) * ratio));
            generated = std::min(generated, target > emitted ? target - emitted : 0);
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
        m_impl = std::make_unique<Impl>(std::make_unique<FileSource>(path));
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

SoundFileReader::SoundFileReader(std::span<const std::uint8_t> bytes)
    : m_impl(std::make_unique<Impl>(std::make_unique<MemorySource>(bytes))) {}

SoundFileReader::~SoundFileReader() = default;

AudioBuffer SoundFileReader::read(std::size_t count) {
    return m_impl->read(count);
}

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
    SoundFileReader reader(path);
    try {
        return readAll(reader);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

}  // namespace zelvo
