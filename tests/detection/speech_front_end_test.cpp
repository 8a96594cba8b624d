// SPDX-License-Identifier: Apache-2.0
// The speech front end: a filtering recogniser around any recogniser, speexdsp's preprocessor and
// webrtc-audio-processing's noise suppressor.
#include "detection/speech_front_end.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detection/pocketsphinx_recognizer.h"
#include "detection/speexdsp_speech_filter.h"
#include "detection/wav_file.h"
#include "detection/webrtc_speech_filter.h"
#include "detection_doubles.h"
#include "pulse_fixture.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

using ::testing::HasSubstr;

// Hands each frame back as it came: what is left is the framing itself.
class PassThroughFilter final : public FramedSpeechFilter {
public:
    // The base class does the cutting into frames. With an empty processFrame, the output can
    // differ from the input only by what that framing adds.
    explicit PassThroughFilter(std::size_t frame) : FramedSpeechFilter(frame) {}

private:
    void processFrame(std::span<std::int16_t>) override {}
};

// Negates each sample: shows which buffers went through a filter.
class NegatingFilter final : public SpeechFilter {
public:
    void process(AudioBuffer& buffer) override {
        for (auto& s : buffer) {
            // Negation promotes the sample to int, hence the cast back. -32768 has no positive
            // counterpart in 16 bits and would come out unchanged; the tests here use small
            // values.
            s = static_cast<std::int16_t>(-s);
        }
    }
    // Samples are changed in place and none are held back between buffers, so there is no delay to
    // report.
    std::size_t delaySamples() const override { return 0; }
};

AudioBuffer ramp(std::size_t n) {
    AudioBuffer out(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The values run from 1 to 30000 and then start again at 1. None is zero, so silence put
        // in by a filter can be told from the audio, and all fit in 16 bits.
        out[i] = static_cast<std::int16_t>(1 + i % 30000);
    }
    return out;
}

// Feeds the audio in buffers of the given sizes, in turn; the buffers that come back.
std::vector<AudioBuffer> feed(SpeechFilter& filter, const AudioBuffer& audio,
                              const std::vector<std::size_t>& sizes) {
    std::vector<AudioBuffer> out;
    // The sizes are used in rotation until the audio runs out. A size of 0 sends an empty buffer
    // and makes no progress, so the list needs at least one positive size for the loop to end.
    for (std::size_t at = 0, k = 0; at < audio.size(); ++k) {
        // The last buffer is cut to what is left. With 16000 samples and the sizes 1601, 7, 0,
        // 333, 1, 4000, two rounds take 11884, and the third ends with 2174 in place of 4000.
        auto n = std::min(sizes[k % sizes.size()], audio.size() - at);
        AudioBuffer buffer(audio.begin() + static_cast<std::ptrdiff_t>(at),
                           audio.begin() + static_cast<std::ptrdiff_t>(at + n));
        filter.process(buffer);
        // The filter works in place and must keep the length, whatever it holds back inside. This
        // is EXPECT because a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(buffer.size(), n);
        out.push_back(std::move(buffer));
        at += n;
    }
    return out;
}

// Joining the buffers lets a check look at the whole stream, whatever sizes it was cut into.
AudioBuffer joined(const std::vector<AudioBuffer>& buffers) {
    AudioBuffer all;
    for (const auto& b : buffers) {
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

TEST(FramedSpeechFilterTest, EveryBufferKeepsItsLengthAndTheSoundComesOneFrameLate) {
    const struct {
        const char* name;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"capture buffers", {1600}},
        {"one sample at a time", {1}},
        {"just under a frame", {159}},
        {"just over a frame", {161}},
        {"odd, uneven sizes", {1601, 7, 0, 333, 1, 4000}},
    };
    const auto audio = ramp(16000);
    for (const auto& c : cases) {
        // Each case needs a new filter, because samples still held from the case before would come
        // out at the start of this one.
        PassThroughFilter filter(160);
        const auto out = joined(feed(filter, audio, c.sizes));
        // Fatal, because the checks below step 160 samples into the output and compare the rest
        // against the input.
        ASSERT_EQ(out.size(), audio.size()) << c.name;
        EXPECT_EQ(filter.delaySamples(), 160U);
        EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 160, [](auto s) { return s == 0; })) << c.name;
        // Sample 160 of the output has to be sample 0 of the input, and so on up to output 15999,
        // which is input 15839. The last 160 input samples are still in the filter, as nothing
        // follows to push them out.
        EXPECT_TRUE(std::equal(out.begin() + 160, out.end(), audio.begin())) << c.name;
    }
}

SpeexPreprocessSettings speex(bool denoise, int suppress, bool dereverb, bool agc) {
    SpeexPreprocessSettings s;
    s.denoise = denoise;
    s.noiseSuppressDb = suppress;
    s.dereverb = dereverb;
    s.agc = agc;
    return s;
}

// Every setting the bench tried.
struct FilterCase {
    const char* name;
    // A factory and not a filter: filters carry state from one buffer to the next, so each test
    // run makes its own.
    SpeechFilterFactory make;
    // webrtc's very high level takes a clear call apart ("yea can you come compare yeah"), and speex's
    // denoiser blurs «hey James» into "yea dan" (it lost half the calls in the bench): tried, dropped.
    bool keepsAClearCall = true;
};

// Entries that leave out the last member keep its default of true. Only "speex no denoise",
// "webrtc 0" and "webrtc 1" therefore go through the PocketSphinx test; the silence and timing
// tests run all of them.
const FilterCase kFilters[] = {
    {"speex", [] { return makeSpeexSpeechFilter(speex(true, -15, false, false)); }, false},
    {"speex -30 dB", [] { return makeSpeexSpeechFilter(speex(true, -30, false, false)); }, false},
    {"speex dereverb", [] { return makeSpeexSpeechFilter(speex(true, -15, true, false)); }, false},
    {"speex agc", [] { return makeSpeexSpeechFilter(speex(true, -15, false, true)); }, false},
    {"speex no denoise", [] { return makeSpeexSpeechFilter(speex(false, -15, true, true)); }},
    {"webrtc 0", [] { return makeWebRtcSpeechFilter(0); }},
    {"webrtc 1", [] { return makeWebRtcSpeechFilter(1); }},
    {"webrtc 3", [] { return makeWebRtcSpeechFilter(3); }, false},
};

TEST(SpeechFilterTest, SilenceStaysSilenceInEverySetting) {
    for (const auto& f : kFilters) {
        auto filter = f.make();
        const auto out = joined(feed(*filter, AudioBuffer(3 * kCaptureSampleRate, 0), {1600, 1, 999}));
        EXPECT_EQ(out.size(), 3U * kCaptureSampleRate);
        // Exact zeros are asked for, so a filter that adds even a faint noise of its own fails.
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 0; })) << f.name;
    }
}

TEST(SpeechFilterTest, AWebRtcLevelOutsideItsRangeIsRefused) {
    // The nearest values on either side of the accepted levels, 0 to 3. The factory itself has to
    // throw, before any audio is processed.
    for (int level : {-1, 4}) {
        EXPECT_THROW(makeWebRtcSpeechFilter(level), std::invalid_argument) << level;
    }
}

// Root mean square of the samples from `from` up to but not including `to`. The range must not be
// empty, or the division is by zero. A full sine of amplitude 8000 gives about 5657.
double rms(const AudioBuffer& a, std::size_t from, std::size_t to) {
    double sum = 0;
    for (auto i = from; i < to; ++i) {
        sum += static_cast<double>(a[i]) * a[i];
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}

// A tone that starts after a second of faint noise comes out where it went in (one frame later), in
// buffers of any size, and louder than the noise around it.
TEST(SpeechFilterTest, KeepsTheTimingOfTheSoundInBuffersOfAnySize) {
    constexpr std::size_t kOnset = kCaptureSampleRate;
    AudioBuffer audio(2 * kCaptureSampleRate);
    // A fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 30);
    for (std::size_t i = 0; i < audio.size(); ++i) {
        // The onset is one second in, after 440 whole cycles, so the sine begins at zero and
        // without a jump. Amplitude 8000 plus noise of deviation 30 stays far inside 16 bits.
        double tone =
            i >= kOnset ? 8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / kCaptureSampleRate) : 0;
        audio[i] = static_cast<std::int16_t>(std::lround(tone + noise(random)));
    }
    for (const auto& sizes : {std::vector<std::size_t>{1600}, std::vector<std::size_t>{1, 161, 2047, 3}}) {
        for (const auto& f : kFilters) {
            auto filter = f.make();
            const auto out = joined(feed(*filter, audio, sizes));
            ASSERT_EQ(out.size(), audio.size());
            // Shifting by the filter's own figure makes this a test of delaySamples as well: a
            // wrong delay puts the windows below on the wrong side of the onset.
            const auto at = kOnset + filter->delaySamples();
            // Before the onset as the filter tells it, only the (suppressed) noise; right after it, the tone.
            EXPECT_LT(rms(out, at - 1600, at - 40), 100) << f.name << ", " << sizes.size() << " sizes";
            // A short window of 80 samples, about two cycles of the tone, is checked by itself. In
            // the longer window below, a late start could be hidden by the loud part after it.
            EXPECT_GT(rms(out, at + 40, at + 120), 1000) << f.name << ", " << sizes.size() << " sizes";
            EXPECT_GT(rms(out, at + 120, at + 1600), 1000) << f.name << ", " << sizes.size() << " sizes";
        }
    }
}

TEST(FilteringRecognizerTest, TheWrappedRecognizerHearsEveryBufferFilteredAndAnswersAsItWould) {
    auto state = std::make_shared<testing::FakeRecognitionState>();
    state->log = std::make_shared<testing::CallLog>();
    state->onAppend = [](const AudioBuffer& buffer, const RecognitionResultHandler& handler) {
        handler("heard " + std::to_string(buffer.front()), std::nullopt);
    };
    // The recogniser owns the fake, so the test watches it through the shared state.
    FilteringRecognizer recognizer(std::make_unique<testing::FakeRecognizer>(state),
                                   [] { return std::make_unique<NegatingFilter>(); });
    EXPECT_TRUE(recognizer.isAvailable());
    EXPECT_TRUE(recognizer.supportsOnDeviceRecognition());
    auto request = recognizer.makeRequest({true, true, {"James"}});
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(state->settings);
    EXPECT_EQ(state->settings->contextualStrings, std::vector<std::string>{"James"});
    std::vector<std::string> heard;
    auto task = recognizer.recognitionTask(
        *request, [&](const std::optional<std::string>& t, const std::optional<DetectionError>&) {
            // The text can be read without a check because the fake above always sends one.
            heard.push_back(*t);
        });
    const AudioBuffer buffer{5, 6, 7};
    request->append(buffer);
    request->append({9});
    EXPECT_EQ(buffer, (AudioBuffer{5, 6, 7}));  // the caller's buffer is left as it was
    // Two buffers go in and two come out, in order and not merged.
    EXPECT_EQ(state->appended, (std::vector<AudioBuffer>{{-5, -6, -7}, {-9}}));
    EXPECT_EQ(heard, (std::vector<std::string>{"heard -5", "heard -9"}));
    request->endAudio();
    EXPECT_TRUE(state->audioEnded);
    task->cancel();
    EXPECT_TRUE(state->cancelled);
}

TEST(FilteringRecognizerTest, AFactoryWithoutARecognizerForALocaleStaysWithout) {
    auto state = std::make_shared<testing::FakeRecognitionState>();
    state->log = std::make_shared<testing::CallLog>();
    auto factory = withSpeechFilter(
        [state](const std::string& locale) -> std::unique_ptr<Recognizer> {
            if (locale != "en-US") {
                return nullptr;
            }
            return std::make_unique<testing::FakeRecognizer>(state);
        },
        [] { return std::make_unique<NegatingFilter>(); });
    // A missing recogniser must stay null for the caller to notice, not become a filter wrapped
    // around nothing.
    EXPECT_EQ(factory("ko-KR"), nullptr);
    auto recognizer = factory("en-US");
    ASSERT_NE(recognizer, nullptr);
    auto request = recognizer->makeRequest({});
    request->append({3});
    EXPECT_EQ(state->appended, (std::vector<AudioBuffer>{{-3}}));
}

// PocketSphinx behind any of the filters still hears a clear call.
TEST(FilteringRecognizerTest, PocketSphinxThroughAFilterHearsAClearCall) {
    if (!PocketSphinxRecognizer().isAvailable()) {
        GTEST_SKIP() << "pocketsphinx-en-us is not installed";
    }
    test::TemporaryDirectory dir{"zelvo-front-end"};
    const auto audio =
        readWavFile(testing::speechFile(dir.path(), "call", "hey James, can you come here", "slt", 1.0));
    for (const auto& f : kFilters) {
        if (!f.keepsAClearCall) {
            continue;
        }
        FilteringRecognizer recognizer(std::make_unique<PocketSphinxRecognizer>(), f.make);
        auto request = recognizer.makeRequest({true, true, {"James"}});
        // Each new text replaces the one before. Declared before the task, the string also
        // outlives it, as the handler writes to it by reference.
        std::string last;
        auto task = recognizer.recognitionTask(
            *request, [&](const std::optional<std::string>& t, const std::optional<DetectionError>&) {
                if (t) {
                    last = *t;
                }
            });
        for (std::size_t i = 0; i < audio.size(); i += 1600) {
            request->append(
                AudioBuffer(audio.begin() + static_cast<std::ptrdiff_t>(i),
                            audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 1600))));
        }
        request->endAudio();
        // The text is compared in lower case although the phrase was given as "James", since
        // HasSubstr minds the case.
        EXPECT_THAT(last, HasSubstr("james")) << f.name;
    }
}

}  // namespace
}  // namespace zelvo
