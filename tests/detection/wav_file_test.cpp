#include "detection/wav_file.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
    }
}
void putTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

struct Format {
    std::uint16_t code = 1;
    std::uint16_t channels = 1;
    std::uint32_t rate = 16000;
    std::uint16_t bits = 16;
    bool extensible = false;
};

// A WAV file with the given sample bytes; `extra` chunks go between "fmt " and "data".
Bytes wav(const Format& f, const Bytes& data, const Bytes& extra = {},
          std::optional<std::uint32_t> dataSize = {}) {
    Bytes fmt;
    put16(fmt, f.extensible ? 0xFFFE : f.code);
    put16(fmt, f.channels);
    put32(fmt, f.rate);
    put32(fmt, f.rate * f.channels * f.bits / 8);
    put16(fmt, static_cast<std::uint16_t>(f.channels * f.bits / 8));
    put16(fmt, f.bits);
    if (f.extensible) {
        put16(fmt, 22);
        put16(fmt, f.bits);
        put32(fmt, 0);
        put16(fmt, f.code);  // the sub-format GUID begins with the format code
        const std::uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                       0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), rest, rest + 14);
    }
    Bytes out;
    putTag(out, "RIFF");
    put32(out, 0);  // many writers get this wrong; it is not relied on
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, static_cast<std::uint32_t>(fmt.size()));
    out.insert(out.end(), fmt.begin(), fmt.end());
    out.insert(out.end(), extra.begin(), extra.end());
    putTag(out, "data");
    put32(out, dataSize.value_or(static_cast<std::uint32_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes s16(const std::vector<std::int16_t>& samples) {
    Bytes b;
    for (const auto s : samples) {
        put16(b, static_cast<std::uint16_t>(s));
    }
    return b;
}

std::vector<std::int16_t> tone(double hz, std::uint32_t rate, double seconds, double amplitude = 10000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

double rms(const AudioBuffer& b, std::size_t skip = 200) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = skip; i + skip < b.size(); ++i, ++n) {
        sum += static_cast<double>(b[i]) * b[i];
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

TEST(WavDecodeTest, SixteenKilohertzMonoPassesUnchanged) {
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768, 1234};
    EXPECT_EQ(decodeWav(wav({}, s16(samples))), AudioBuffer(samples.begin(), samples.end()));
}

TEST(WavDecodeTest, ChannelsAreAveraged) {
    Format stereo;
    stereo.channels = 2;
    EXPECT_THAT(decodeWav(wav(stereo, s16({1000, 3000, -2000, 2000}))), ElementsAre(2000, 0));
}

TEST(WavDecodeTest, OtherSampleFormatsScaleToSixteenBits) {
    Format u8;
    u8.bits = 8;
    EXPECT_THAT(decodeWav(wav(u8, {128, 255, 0})), ElementsAre(0, 32511, -32767));

    Format s24;
    s24.bits = 24;
    EXPECT_THAT(decodeWav(wav(s24, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0})), ElementsAre(16384, -16384));

    Format f32;
    f32.code = 3;
    f32.bits = 32;
    Bytes floats;
    for (const float v : {0.5F, -1.0F, 2.0F, std::nanf("")}) {  // out of range clips, NaN is silence
        std::uint32_t raw = 0;
        std::memcpy(&raw, &v, 4);
        put32(floats, raw);
    }
    EXPECT_THAT(decodeWav(wav(f32, floats)), ElementsAre(16384, -32767, 32767, 0));

    Format extensible;
    extensible.extensible = true;
    EXPECT_THAT(decodeWav(wav(extensible, s16({5, -5}))), ElementsAre(5, -5));
}

TEST(WavDecodeTest, UnknownChunksAreSkippedWithTheirPadByte) {
    Bytes list;
    putTag(list, "LIST");
    put32(list, 3);
    list.insert(list.end(), {'a', 'b', 'c', 0});
    EXPECT_THAT(decodeWav(wav({}, s16({7, 8}), list)), ElementsAre(7, 8));
}

TEST(WavDecodeTest, AStreamingDataSizeTakesWhatIsThere) {
    EXPECT_THAT(decodeWav(wav({}, s16({1, 2, 3}), {}, 0xFFFFFFFF)), ElementsAre(1, 2, 3));
    EXPECT_THAT(decodeWav(wav({}, s16({1, 2, 3}), {}, 0)), ElementsAre(1, 2, 3));
    // A trailing half sample is dropped.
    auto odd = wav({}, s16({1, 2}));
    odd.push_back(0x7f);
    EXPECT_THAT(decodeWav(odd), ElementsAre(1, 2));
}

TEST(WavResampleTest, EightKilohertzDoublesAndKeepsTheLevel) {
    Format narrow;
    narrow.rate = 8000;
    const auto in = tone(440, 8000, 0.5);
    const auto out = decodeWav(wav(narrow, s16(in)));
    EXPECT_EQ(out.size(), in.size() * 2);
    EXPECT_NEAR(rms(out), 10000 / std::sqrt(2.0), 150);
}

TEST(WavResampleTest, FortyEightKilohertzKeepsSpeechBandAndDropsWhatCannotBeRepresented) {
    Format wide;
    wide.rate = 48000;
    const auto speech = decodeWav(wav(wide, s16(tone(1000, 48000, 0.3))));
    EXPECT_EQ(speech.size(), 4800U);
    EXPECT_NEAR(rms(speech), 10000 / std::sqrt(2.0), 200);
    const auto ultrasound = decodeWav(wav(wide, s16(tone(12000, 48000, 0.3))));
    EXPECT_LT(rms(ultrasound), 300) << "12 kHz would alias into the speech band";
}

struct BadWav {
    const char* name;
    Bytes bytes;
    const char* message;
};

class BadWavTest : public ::testing::TestWithParam<BadWav> {};

TEST_P(BadWavTest, FailsWithAClearMessage) {
    try {
        decodeWav(GetParam().bytes);
        FAIL() << "decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

Bytes withoutFormat() {
    Bytes b;
    putTag(b, "RIFF");
    put32(b, 0);
    putTag(b, "WAVE");
    putTag(b, "data");
    put32(b, 2);
    put16(b, 1);
    return b;
}

Bytes withoutData() {
    auto b = wav({}, {});
    b.resize(b.size() - 8);
    return b;
}

Bytes truncatedFormat() {
    auto b = wav({}, {});
    b.resize(12 + 8 + 10);
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadWavTest,
    ::testing::Values(
        BadWav{"Empty", {}, "not a WAV file"},
        BadWav{"BigEndianRifx", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a WAV file"},
        BadWav{"NoFormat", withoutFormat(), "no format chunk"},
        BadWav{"NoData", withoutData(), "no data chunk"},
        BadWav{"TruncatedFormat", truncatedFormat(), "format chunk is truncated"},
        BadWav{"Adpcm", wav({2, 1, 16000, 4}, {1, 2}), "unsupported WAV encoding"},
        BadWav{"TwelveBits", wav({1, 1, 16000, 12}, {1, 2}), "unsupported WAV encoding"},
        BadWav{"NoChannels", wav({1, 0, 16000, 16}, {1, 2}), "0 channels"},
        BadWav{"AbsurdRate", wav({1, 1, 100, 16}, {1, 2}), "sample rate 100 Hz"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(WavFileTest, ReadErrorsNameTheFile) {
    EXPECT_THROW(
        {
            try {
                readWavFile("/nonexistent/call.wav");
            } catch (const std::runtime_error& e) {
                EXPECT_THAT(e.what(), HasSubstr("/nonexistent/call.wav: cannot open"));
                throw;
            }
        },
        std::runtime_error);
    const auto dir = std::filesystem::temp_directory_path();
    try {
        readWavFile(dir.string());
        FAIL() << "read a directory";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("not a regular file"));
    }
}

}  // namespace
}  // namespace zelvo
