// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "common/unique_fd.h"

// Where SoundFileReader's bytes come from, and what is checked in them before libsndfile sees them.
namespace zelvo::soundinput {

inline constexpr int maxChannels = 64;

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
    // Throws std::runtime_error when the path is not a regular file that can be opened.
    explicit FileSource(const std::string& path);
    std::int64_t size() const override { return m_size; }
    std::int64_t readAt(void* to, std::int64_t n, std::int64_t offset) override;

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

// The callbacks through which libsndfile reads a VirtualFile.
SF_VIRTUAL_IO virtualIo();

enum class Container { wav, other };

// Only the containers a user means to hand over are given to libsndfile, which would otherwise try
// every format it knows on arbitrary bytes: RIFF/WAVE, FLAC and Ogg; anything else throws.
Container containerOf(ByteSource& source);

// What libsndfile accepts too readily or reports misleadingly in a RIFF/WAVE header (a missing format
// chunk reads as "no data chunk", a 12-bit sample width as 16): checked here, std::runtime_error with a
// clear message. Returns where the data chunk's size field is when a writer left it at 0, to be read as
// "unknown".
std::optional<std::int64_t> checkWavHeader(ByteSource& source);

}  // namespace zelvo::soundinput
