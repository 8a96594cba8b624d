// SPDX-License-Identifier: Apache-2.0
#include "detection/wav_file.h"

#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <numbers>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/serial_queue.h"
#include "detection/wav_file_audio_source.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Bytes = std::vector<std::uint8_t>;

// Low byte first whatever the host's byte order, as RIFF stores its integers: 0x1234 is appended
// as 0x34, 0x12.
void put16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xff));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The shifts are 0, 8, 16 and 24, so the low byte again comes first: 16000 (0x3E80) becomes 80 3E
// 00 00.
void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xff));
    }
}
// Copies exactly four characters and no terminator, so a tag must have at least four; "fmt " needs
// its trailing space.
void putTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<std::uint8_t>(tag[i]));
    }
}

// The defaults are 16 kHz mono 16-bit integer PCM, so wav({}, ...) gives a file that needs neither
// mixing nor resampling. The tests also fill this struct by position, as in {2, 1, 16000, 4};
// reordering the fields would change those cases without a compile error.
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
    // The chunk body is built first because its size has to be written ahead of it: 16 bytes for
    // the plain form, 40 for the extensible one.
    Bytes fmt;
    put16(fmt, f.extensible ? 0xFFFE : f.code);
    put16(fmt, f.channels);
    put32(fmt, f.rate);
    // Multiplies before dividing, so sample sizes that are not whole bytes still give a rate:
    // 16000 * 1 * 12 / 8 = 24000 bytes per second.
    put32(fmt, f.rate * f.channels * f.bits / 8);
    put16(fmt, static_cast<std::uint16_t>(f.channels * f.bits / 8));
    put16(fmt, f.bits);
    if (f.extensible) {
        // The count of extension bytes that follow: 2 for the valid bits, 4 for the channel mask
        // and 16 for the GUID.
        put16(fmt, 22);
        put16(fmt, f.bits);
        put32(fmt, 0);
        put16(fmt, f.code);  // the sub-format GUID begins with the format code
        // With the two bytes of the format code just written, these 14 complete the 16-byte GUID.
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
    // Goes in verbatim, so the caller supplies each extra chunk's tag, size and pad byte.
    out.insert(out.end(), extra.begin(), extra.end());
    putTag(out, "data");
    // `dataSize` changes only the number in the header; the sample bytes that follow stay the
    // same. That is how a test makes a header that disagrees with its contents.
    put32(out, dataSize.value_or(static_cast<std::uint32_t>(data.size())));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The cast to unsigned keeps the two's complement bits, so -1 is written as FF FF.
Bytes s16(const std::vector<std::int16_t>& samples) {
    Bytes b;
    for (const auto s : samples) {
        put16(b, static_cast<std::uint16_t>(s));
    }
    return b;
}

// The sample count is rounded down: 22050 Hz for 1.05 s is 23152.5, which gives 23152 samples. The
// amplitude must stay within the 16-bit range, since the cast does not clip.
std::vector<std::int16_t> tone(double hz, std::uint32_t rate, double seconds, double amplitude = 10000) {
    std::vector<std::int16_t> out(static_cast<std::size_t>(rate * seconds));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::int16_t>(
            amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// Leaves out `skip` samples at both ends, where a resampling filter has no neighbours on one side
// and the level is off. A full sine of amplitude 10000 gives about 7071. A buffer of 400 samples
// or fewer has nothing left with the default skip and gives 0.
double rms(const AudioBuffer& b, std::size_t skip = 200) {
    double sum = 0;
    std::size_t n = 0;
    // Written as i + skip < size because size - skip would wrap around for a buffer shorter than
    // `skip`.
    for (std::size_t i = skip; i + skip < b.size(); ++i, ++n) {
        sum += static_cast<double>(b[i]) * b[i];
    }
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0;
}

// Both ends of the 16-bit range are included, so a path through float scaling that turned -32768
// into -32767 would show up here.
TEST(WavDecodeTest, SixteenKilohertzMonoPassesUnchanged) {
    const std::vector<std::int16_t> samples{0, 1, -1, 32767, -32768, 1234};
    EXPECT_EQ(decodeWav(wav({}, s16(samples))), AudioBuffer(samples.begin(), samples.end()));
}

TEST(WavDecodeTest, ChannelsAreAveraged) {
    Format stereo;
    stereo.channels = 2;
    // Each frame becomes the mean of its two samples: (1000 + 3000) / 2 = 2000 and (-2000 + 2000)
    // / 2 = 0.
    EXPECT_THAT(decodeWav(wav(stereo, s16({1000, 3000, -2000, 2000}))), ElementsAre(2000, 0));
}

TEST(WavDecodeTest, OtherSampleFormatsScaleToSixteenBits) {
    Format u8;
    u8.bits = 8;
    // 8-bit WAV samples are unsigned with silence at 128. 255 is 127/128 of full scale, and
    // 127/128 * 32767 is 32511; 0 is minus full scale, -32767.
    EXPECT_THAT(decodeWav(wav(u8, {128, 255, 0})), ElementsAre(0, 32511, -32767));

    Format s24;
    s24.bits = 24;
    // The bytes are little-endian: 00 00 40 is 0x400000, half of full scale. 0.5 * 32767 =
    // 16383.5, which rounds to 16384.
    EXPECT_THAT(decodeWav(wav(s24, {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0})), ElementsAre(16384, -16384));

    Format f32;
    f32.code = 3;
    f32.bits = 32;
    Bytes floats;
    for (const float v : {0.5F, -1.0F, 2.0F, std::nanf("")}) {  // out of range clips, NaN is silence
        // Copying the bits into an integer lets put32 write the float's own representation low
        // byte first.
        std::uint32_t raw = 0;
        std::memcpy(&raw, &v, 4);
        put32(floats, raw);
    }
    EXPECT_THAT(decodeWav(wav(f32, floats)), ElementsAre(16384, -32767, 32767, 0));

    Format extensible;
    // The code field now holds 0xFFFE, so the decoder has to find the PCM code in the sub-format
    // GUID.
    extensible.extensible = true;
    EXPECT_THAT(decodeWav(wav(extensible, s16({5, -5}))), ElementsAre(5, -5));
}

TEST(WavDecodeTest, UnknownChunksAreSkippedWithTheirPadByte) {
    Bytes list;
    putTag(list, "LIST");
    // RIFF pads odd chunks to an even length without counting the pad in the size. A reader that
    // moved on by 3 would start at the zero byte and misread the "data" header.
    put32(list, 3);
    list.insert(list.end(), {'a', 'b', 'c', 0});
    EXPECT_THAT(decodeWav(wav({}, s16({7, 8}), list)), ElementsAre(7, 8));
}

// Writers that cannot seek back leave a placeholder size in the header. Both the largest value and
// 0 must mean "up to the end of the bytes".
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
    // 0.5 s at 8 kHz is 4000 samples, so 8000 are expected at 16 kHz.
    EXPECT_EQ(out.size(), in.size() * 2);
    EXPECT_NEAR(rms(out), 10000 / std::sqrt(2.0), 150);
}

TEST(WavResampleTest, FortyEightKilohertzKeepsSpeechBandAndDropsWhatCannotBeRepresented) {
    Format wide;
    wide.rate = 48000;
    const auto speech = decodeWav(wav(wide, s16(tone(1000, 48000, 0.3))));
    // 0.3 s is 14400 samples at 48 kHz, and a third of that at 16 kHz.
    EXPECT_EQ(speech.size(), 4800U);
    EXPECT_NEAR(rms(speech), 10000 / std::sqrt(2.0), 200);
    // 16 kHz output carries nothing above 8 kHz. Without a low-pass filter the 12 kHz tone would
    // fold to 16 - 12 = 4 kHz at its full level of about 7071.
    const auto ultrasound = decodeWav(wav(wide, s16(tone(12000, 48000, 0.3))));
    EXPECT_LT(rms(ultrasound), 300) << "12 kHz would alias into the speech band";
}

// `name` becomes part of the test's name, so it has to be unique and made of letters and digits.
// `message` need only be a part of the exception's text.
struct BadWav {
    const char* name;
    Bytes bytes;
    const char* message;
};

class BadWavTest : public ::testing::TestWithParam<BadWav> {};

TEST_P(BadWavTest, FailsWithAClearMessage) {
    try {
        decodeWav(GetParam().bytes);
        // FAIL records the failure and returns; it is reached only when decodeWav did not throw.
        // An exception of another type escapes the catch below and fails the test too.
        FAIL() << "decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

// The data chunk holds one whole sample, so the only thing wrong is that no rate or channel count
// came before it.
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
    // With no samples, the last 8 bytes are the "data" tag and its size. Cutting them leaves the
    // RIFF header and a complete format chunk.
    b.resize(b.size() - 8);
    return b;
}

Bytes truncatedFormat() {
    auto b = wav({}, {});
    // Keeps the 12-byte RIFF header, the 8-byte chunk header and 10 of the 16 format bytes, while
    // the chunk still announces 16.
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
                // The inner catch checks the text; rethrowing lets EXPECT_THROW see that an
                // exception came at all.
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

// A file written by libsndfile itself in `format`, `channels` interleaved.
std::filesystem::path soundFile(const std::filesystem::path& path, int format, int rate, int channels,
                                const std::vector<std::int16_t>& interleaved) {
    // libsndfile takes the rate, channels and format from here when writing; the other fields
    // start at zero.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT would not compile in a function that returns a value, hence the EXPECT followed by
    // a separate test of the pointer.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file) {
        // The count is in frames, not samples: 44100 interleaved stereo samples are 22050 frames.
        sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
        // Closing finishes the header and flushes the data, so the path must not be read before
        // this.
        sf_close(file);
    }
    return path;
}

// GoogleTest builds the fixture anew for each test, so file names need to differ only within one
// test.
class SoundFileTest : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string& name, int format, int rate, int channels,
                               const std::vector<std::int16_t>& interleaved) {
        return soundFile(m_dir / name, format, rate, channels, interleaved);
    }

private:
    test::TemporaryDirectory m_dir{"zelvo-wav-test"};
};

TEST_F(SoundFileTest, FlacAndOggAreReadLikeWav) {
    const auto speechBand = tone(440, 44100, 0.5);
    std::vector<std::int16_t> stereo;
    // Both channels carry the same tone, so averaging them gives back the original level.
    for (const auto s : speechBand) {
        stereo.push_back(s);
        stereo.push_back(s);
    }
    const struct {
        const char* name;
        int format;
    } cases[] = {{"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                 {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    for (const auto& c : cases) {
        const auto samples = readWavFile(file(c.name, c.format, 44100, 2, stereo).string());
        // 22050 frames * 16000 / 44100 = 8000. One sample of slack is allowed.
        EXPECT_NEAR(static_cast<double>(samples.size()), 8000, 1) << c.name;
        EXPECT_NEAR(rms(samples), 10000 / std::sqrt(2.0), 300) << c.name;
    }
}

TEST_F(SoundFileTest, ReadingInPiecesGivesTheWholeFile) {
    // 44.1 kHz stereo goes through the mix-down and the resampler; 16 kHz mono 16-bit through neither.
    const auto wide = tone(300, 44100, 1.3);
    const auto narrow = tone(300, 16000, 1.3);
    const auto resampled = file("wide.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, wide);
    const auto direct = file("narrow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, narrow);
    for (const auto& path : {resampled, direct}) {
        const auto whole = readWavFile(path.string());
        EXPECT_EQ(whole.size(), 20800U) << path;
        // Single samples, a size that leaves a remainder (20800 = 26 * 777 + 598), one that
        // divides evenly into 13 pieces, and one larger than the file.
        for (const std::size_t piece : {1U, 777U, 1600U, 50000U}) {
            SoundFileReader reader(path.string());
            EXPECT_EQ(reader.totalSamples(), 20800U) << path;
            AudioBuffer joined;
            // An empty part marks the end of the file; a short one does not have to.
            for (auto part = reader.read(piece); !part.empty(); part = reader.read(piece)) {
                EXPECT_LE(part.size(), piece);
                joined.insert(joined.end(), part.begin(), part.end());
            }
            EXPECT_EQ(joined, whole) << path << " in pieces of " << piece;
        }
    }
    EXPECT_EQ(readWavFile(direct.string()), AudioBuffer(narrow.begin(), narrow.end()));
}

// The file is played in the same 100 ms buffers however slowly the detector takes them: nothing is
// dropped, merged or cut differently when the machine is loaded.
TEST_F(SoundFileTest, TheSourcePlaysTheSameBuffersHoweverSlowTheConsumer) {
    const auto samples = tone(500, 22050, 1.05);
    const auto path = file("play.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, samples);
    // Plays the whole file through a new source, session and queue, and returns the buffers as
    // they were delivered.
    auto play = [&](std::chrono::microseconds perBuffer) {
        WavFileAudioSource source(path.string());
        const auto devices = source.microphones();
        auto session = source.makeSession();
        auto input = source.makeInput(devices.front());
        EXPECT_TRUE(session->canAddInput(*input));
        // Ownership of the input passes to the session here, so canAddInput has to be asked
        // before.
        session->addInput(std::move(input));
        SerialQueue queue("test.capture");
        std::vector<AudioBuffer> buffers;
        std::promise<void> ended;
        CaptureOutput output;
        output.onBuffer = [&](const AudioBuffer& b) {
            std::this_thread::sleep_for(perBuffer);
            buffers.push_back(b);
        };
        output.onEnd = [&] { ended.set_value(); };
        session->setOutput(std::move(output), queue);
        session->startRunning();
        // `buffers` is filled from the callback without a lock. It is read only after onEnd has
        // fulfilled the promise, which makes the earlier appends visible to this thread.
        ended.get_future().wait();
        session->stopRunning();
        return buffers;
    };
    const auto fast = play(std::chrono::microseconds(0));
    // 23152 samples * 16000 / 22050 is 16799 rounded down: ten buffers of 1600 and a last one of
    // 799.
    ASSERT_EQ(fast.size(), 11U);
    EXPECT_EQ(fast.front().size(), 1600U);
    EXPECT_EQ(fast.back().size(), 16799U - 10 * 1600);  // 1.05 s at 22.05 kHz, rounded down at 16 kHz
    EXPECT_EQ(play(std::chrono::microseconds(20000)), fast);
}

TEST(WavFileTest, AFileOfAnotherKindSaysWhatIsRead) {
    // Twelve bytes, as many as a RIFF/WAVE header, so it is the contents and not the length that
    // must be refused.
    const Bytes text{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    try {
        decodeWav(text);
        FAIL() << "decoded";
    } catch (const std::runtime_error& e) {
        EXPECT_THAT(e.what(), HasSubstr("not a WAV file"));
        EXPECT_THAT(e.what(), HasSubstr("FLAC or Ogg"));
    }
}

}  // namespace
}  // namespace zelvo
