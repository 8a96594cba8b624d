// SPDX-License-Identifier: Apache-2.0
#include "detection/sound_file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zelvo::soundinput {
namespace {

// Feeds libsndfile from memory or a regular file through callbacks, and screens the bytes before
// that library parses them. containerOf looks at the leading magic; checkWavHeader walks the RIFF
// chunks of a WAV and can return the offset of a data size left at zero. patchAt in a VirtualFile
// can carry such an offset, and vfRead then swaps four bytes in the copy it hands out, so the
// source stays unmodified. Rejected input throws std::runtime_error, while the callbacks report
// trouble through their return values.
constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

[[noreturn]] void invalid(const std::string& why) {
    throw std::runtime_error(why);
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a top byte of 0x80 or more shifted by 24 would not fit a signed
// int.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

sf_count_t vfLength(void* user) {
    return static_cast<VirtualFile*>(user)->source->size();
}
sf_count_t vfSeek(sf_count_t offset, int whence, void* user) {
    auto* vf = static_cast<VirtualFile*>(user);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? vf->position : vf->source->size();
    const std::int64_t target = base + offset;
    // A target before the start leaves the position as it was. One past the end is accepted, and a
    // read from there yields 0.
    if (target < 0) {
        return -1;
    }
    vf->position = target;
    return target;
}
sf_count_t vfRead(void* to, sf_count_t count, void* user) {
    auto* vf = static_cast<VirtualFile*>(user);
    const auto got = vf->source->readAt(to, count, vf->position);
    // The end of the data and a read error (-1) both become 0 bytes, and the position does not
    // move.
    if (got <= 0) {
        return 0;
    }
    if (vf->patchAt) {
        // Each patch byte is placed on its own, since a read may cover only part of the four. With
        // patchAt 40 and a read from position 42, bytes 0 and 1 fall at -2 and -1 and are skipped,
        // while bytes 2 and 3 land at 0 and 1.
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

}  // namespace

FileSource::FileSource(const std::string& path) {
    // Non-blocking, so that a FIFO given by mistake is refused instead of waited on.
    m_fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!m_fd.valid()) {
        invalid("cannot open: " + std::string(std::strerror(errno)));
    }
    struct stat st {};
    // Asked of the open descriptor, not the path, so the answer is about the very file that will
    // be read.
    if (::fstat(m_fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        invalid("not a regular file");
    }
    m_size = st.st_size;
}

std::int64_t FileSource::readAt(void* to, std::int64_t n, std::int64_t offset) {
    std::int64_t done = 0;
    while (done < n) {
        // pread may give less than was asked, so the loop goes on until n bytes or the end of the
        // file. An error after a partial read still returns -1, and the bytes already copied do
        // not count.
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

SF_VIRTUAL_IO virtualIo() {
    return SF_VIRTUAL_IO{vfLength, vfSeek, vfRead, vfWrite, vfTell};
}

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

std::optional<std::int64_t> checkWavHeader(ByteSource& source) {
    std::uint16_t format = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint16_t bits = 0;
    bool haveFormat = false;
    bool haveData = false;
    std::optional<std::int64_t> unsizedData;
    const std::int64_t size = source.size();
    // The first chunk follows the 12 bytes of "RIFF", the size and "WAVE".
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
            // The sub-format lies at byte 24 and needs the 40-byte form of the chunk. A shorter
            // one keeps the extensible code and is refused below as unsupported.
            if (format == kFormatExtensible && chunkSize >= 40) {
                format = le16(fmt.data() + 24);  // the sub-format GUID starts with the format code
            }
            haveFormat = true;
        } else if (std::memcmp(chunk.data(), "data", 4) == 0) {
            haveData = true;
            if (chunkSize == 0) {
                // The size field follows the four-byte chunk name. With a 16-byte format chunk
                // directly after the header, the data chunk is at 12 + 8 + 16 = 36 and 40 is
                // returned.
                unsizedData = pos + 4;
            }
            // The walk ends at the data chunk, so a format chunk placed after it counts as
            // missing.
            break;
        }
        // Chunks are padded to an even length: a size of 5 moves on by 6. The limit keeps pos
        // within the source when the declared size is larger than what is left.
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
    if (channels == 0 || channels > maxChannels) {
        invalid("WAV file has " + std::to_string(channels) + " channels");
    }
    if (rate < 4000 || rate > 384000) {
        invalid("unsupported WAV sample rate " + std::to_string(rate) + " Hz");
    }
    return unsizedData;
}

}  // namespace zelvo::soundinput
