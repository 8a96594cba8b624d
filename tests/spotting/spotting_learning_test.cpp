// SPDX-License-Identifier: Apache-2.0
// Learning from synthesized speech with the real speech embedding and espeak-ng, and the spotter as
// the Korean recogniser: calls said by voices it never learned from are found, near-misses are not.
// A small learning setting keeps the run short.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "detection/detection_gate.h"
#include "matching/korean_wake_phrase_policy.h"
#include "spotting/augmentation.h"
#include "spotting/phrase_learner.h"
#include "spotting/phrase_spotter.h"
#include "spotting/spotter_recognizer.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace zelvo::spotting {
namespace {

// Fewer voices, sentences and epochs than the app learns with: the tests' time, not the product's.
LearningSettings smallSettings(LearningSettings settings = defaultLearningSettings()) {
    // resize keeps the first entries but pads a shorter list with default-made voices, so the
    // settings passed in must hold at least six voices and two bank voices.
    settings.voices.resize(6);
    settings.bankVoices.resize(2);
    settings.ownVariants = 2;
    settings.talk.minutes = 6;
    // The talk settings may already be smaller than the limits here. Taking the minimum can only
    // lower them: a list of five other voices is cut to one, while an empty one stays empty
    // instead of gaining a default-made voice.
    settings.talk.ownVariants = std::min<std::size_t>(settings.talk.ownVariants, 4);
    settings.talk.otherVoices.resize(std::min<std::size_t>(settings.talk.otherVoices.size(), 1));
    settings.hardRounds = 1;
    settings.voicesPerCarrier = 2;
    settings.copies = 1;
    settings.training.epochs = 10;
    return settings;
}

// Counts what it is asked to say, and fails on request.
class CountingSynthesizer final : public SpeechSynthesizer {
public:
    std::vector<float> speak(std::string_view text, const SynthVoice& voice) const override {
        // Counted before the failure check, so a request that is refused counts as well.
        ++calls;
        if (fail) {
            throw SynthesisError{"espeak-ng is not there"};
        }
        return m_espeak.speak(text, voice);
    }
    // speak is const, so the counter has to be mutable. It is atomic because learning can go on
    // beside the test that reads it.
    mutable std::atomic<int> calls{0};
    std::atomic<bool> fail{false};

private:
    EspeakSynthesizer m_espeak;
};

// The model, the cache folder and one head learned for «민수» are shared by the suite, since
// learning is the slow part. A test that damages or removes the cached head has to leave an intact
// one behind, as others load it from the same folder.
class SpottingLearning : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* binary = std::getenv("ZELVO_BINARY_DIR");
        ASSERT_NE(binary, nullptr);
        s_model = SpeechEmbeddingModel::inFolder(std::filesystem::path(binary) / "share/zelvo/models");
        std::string failure;
        s_embedding = SpeechEmbedding::load(s_model, failure);
        ASSERT_NE(s_embedding, nullptr) << failure << " (scripts/install-deps.sh fetches the model)";
        s_folder = std::make_unique<test::TemporaryDirectory>("zelvo-spotting");
        // The sum covers both model files and goes into the cache and the recogniser alike. They
        // find each other's heads only while they are given the same sum and folder.
        s_checksum = fileChecksum(s_model.melSpectrogram, s_model.embedding);
        // headFor also stores what it learned through cache(), so the head exists twice
        // afterwards: in s_head for direct use, and on disk for the recogniser tests.
        PhraseLearner learner(s_embedding, s_synthesizer, cache(), smallSettings());
        auto head = learner.headFor("민수", {"민수"});
        ASSERT_TRUE(head.has_value());
        s_head = std::make_unique<SpotterHead>(std::move(*head));
    }
    static void TearDownTestSuite() {
        s_head.reset();
        s_folder.reset();
        s_embedding.reset();
    }
    void SetUp() override {
        // s_head is assigned last in the suite's set-up, so null here means that an assertion
        // ended the set-up early. Without this check the tests would dereference null.
        ASSERT_NE(s_head, nullptr);
        // The synthesizer is shared by the suite and has already been used to learn s_head.
        // Clearing the count and the flag keeps one test's calls or failure out of the next.
        s_synthesizer->calls = 0;
        s_synthesizer->fail = false;
    }

    // A fresh object over the same folder and sum: what the tests share through it is on disk.
    static SpotterCache cache() { return SpotterCache(s_folder->path() / "spotter", s_checksum); }

    // What a voice the head never heard says, with a second of room noise before and after.
    static std::vector<float> fixture(const std::string& text, const SynthVoice& voice) {
        // A fixed seed gives the same noise on each run, so a clip that passes once does not fail
        // later by chance.
        Random random(11);
        // Padding comes before mixing. The noise is then made as long as the padded sound and
        // covers the silence around the speech too.
        auto speech = padded(EspeakSynthesizer().speak(text, voice), 16000, 12000);
        mixAt(speech, noise(NoiseColour::pink, speech.size(), random), 30.0);
        // Mixing changes the peak, so it is set last. At 0.5 the largest sample becomes about
        // 16383 when hear() scales by 32767, well inside 16 bits.
        setPeak(speech, 0.5);
        return speech;
    }

    static int callsIn(const std::vector<float>& sound) {
        // A new spotter for each clip, so neither the stacked context nor a report already made
        // carries over from the clip before.
        PhraseSpotter spotter({*s_head});
        int calls = 0;
        for (const auto& e : s_embedding->embedClip(sound)) {
            // push gives a value only at the step where it reports a call, so the sum counts
            // reports and not the steps with a high probability.
            calls += spotter.push(e) ? 1 : 0;
        }
        return calls;
    }

    static inline SpeechEmbeddingModel s_model;
    static inline std::shared_ptr<const SpeechEmbedding> s_embedding;
    static inline std::unique_ptr<test::TemporaryDirectory> s_folder;
    static inline std::string s_checksum;
    static inline std::unique_ptr<SpotterHead> s_head;
    // Only the pointer is const. The tests still set the flag and the counter on the object that
    // their learners and recognisers hold.
    static inline const std::shared_ptr<CountingSynthesizer> s_synthesizer =
        std::make_shared<CountingSynthesizer>();
};

// Voices outside the learning ones, sentences outside its texts.
const SynthVoice kUnheard[] = {{"m5", 160, 50}, {"f4", 165, 60}};

TEST_F(SpottingLearning, LearnedHeadTellsItsPhraseFromTheNegatives) {
    // A head learned in the small setting misses some calls (the full one, in bench/spotting, misses
    // fewer), so the calls are counted over the table; a false call is never right.
    const struct {
        std::string text;
        bool isCall;
    } cases[] = {
        {"저기요 민수씨", true},
        {"민수야, 잠깐만요", true},
        {"민수님", true},
        {"주말에 바다에 다녀왔어요", false},
        {"회의 자료는 책상 위에 두었어요", false},
        {"지훈아 이리 와", false},
        {"민수기를 읽었어요", false},
    };
    int said = 0;
    int found = 0;
    for (const auto& voice : kUnheard) {
        for (const auto& c : cases) {
            const int calls = callsIn(fixture(c.text, voice));
            if (c.isCall) {
                ++said;
                // A call reported twice still counts as one found; the expectation below catches
                // the second report.
                found += calls > 0 ? 1 : 0;
                EXPECT_LE(calls, 1) << "one call, one report: " << c.text << " said by " << voice.variant;
            } else {
                EXPECT_EQ(calls, 0) << c.text << " said by " << voice.variant;
            }
        }
    }
    // Two thirds in whole numbers. Three call texts by two voices make said 6, so four found pass
    // (12 >= 12) and three do not (9 < 12).
    EXPECT_GE(found * 3, said * 2) << found << " of " << said << " calls found";
}

// The spotter as the ko-KR recogniser, its results through the detection gate as any transcript.
struct Heard {
    // The recogniser's own output is kept apart from what the gate made of it, so a failing test
    // shows which of the two lost or invented a call.
    std::vector<std::string> transcripts;
    std::vector<std::string> calls;
};

Heard hear(Recognizer& recognizer, const std::vector<float>& sound) {
    Heard heard;
    // gate and heard are captured by reference in the handler below. They are declared before the
    // task, so the task is destroyed while the gate still exists.
    DetectionGate gate("ko-KR", [] { return std::chrono::steady_clock::now(); });
    gate.arm({"민수"}, [&](const std::string& phrase) { heard.calls.push_back(phrase); }, {});
    RecognitionSettings settings;
    // The recogniser is given the call forms rather than the bare phrase, yet the cached head is
    // filed under «민수». It has to get from the forms back to the phrase to find that head.
    settings.contextualStrings = KoreanWakePhrasePolicy().contextualHints({"민수"});
    auto request = recognizer.makeRequest(settings);
    auto task = recognizer.recognitionTask(*request, [&](const std::optional<std::string>& transcript,
                                                         const std::optional<DetectionError>& error) {
        // Only transcripts are recorded, but the gate is handed errors too, so it sees the full
        // stream of results.
        if (transcript) {
            heard.transcripts.push_back(*transcript);
        }
        gate.handleRecognitionResult(transcript, error);
    });
    AudioBuffer buffer;
    for (std::size_t i = 0; i < sound.size(); ++i) {
        buffer.push_back(static_cast<std::int16_t>(sound[i] * 32767.0F));
        // Sound goes in as pieces of 1600 samples. The second condition sends the shorter rest:
        // 4000 samples go in as 1600, 1600 and 800.
        if (buffer.size() == 1600 || i + 1 == sound.size()) {
            request->append(buffer);
            buffer.clear();
        }
    }
    request->endAudio();
    return heard;
}

TEST_F(SpottingLearning, RecognizerHandsOnTheCallFormItHeard) {
    // The same folder and sum as cache(), which is what lets this recogniser find the head learned
    // in the suite's set-up.
    SpotterRecognizer recognizer(s_embedding, s_checksum, s_folder->path() / "spotter", s_synthesizer);
    ASSERT_TRUE(recognizer.isAvailable());
    const Heard call = hear(recognizer, fixture("민수야, 잠깐만요", kUnheard[0]));
    // Fatal, because the next check reads the first transcript.
    ASSERT_EQ(call.transcripts.size(), 1U);
    // Which form the head picks is left open; it is enough that the Korean matching accepts the
    // transcript for the phrase.
    EXPECT_TRUE(KoreanWakePhrasePolicy().match(call.transcripts[0], {"민수"}).has_value())
        << call.transcripts[0];
    // The gate reports the phrase it was armed with, not the form that was heard.
    EXPECT_EQ(call.calls, std::vector<std::string>{"민수"});
    EXPECT_EQ(s_synthesizer->calls, 0) << "the cached head is used, nothing learned again";

    // A second request on the same recogniser, so nothing left from the call before may turn this
    // near-miss into a report.
    const Heard nearMiss = hear(recognizer, fixture("민수기를 읽었어요", kUnheard[0]));
    EXPECT_TRUE(nearMiss.transcripts.empty());
    EXPECT_TRUE(nearMiss.calls.empty());
}

TEST_F(SpottingLearning, DamagedHeadIsLearnedAgainAndRemovedWithThePhrase) {
    const SpotterCache store = cache();
    const auto path = store.headPath("민수");
    // The intact bytes are kept to be written back at the end, since this test cuts the file and
    // then removes it.
    const std::string good = test::readFile(path);
    ASSERT_FALSE(good.empty());
    PhraseLearner learner(s_embedding, s_synthesizer, store, smallSettings());

    // Read from the cache: nothing is synthesized, progress goes straight to done.
    std::vector<double> progress;
    // The callback's answer decides whether learning goes on: true continues, false cancels.
    ASSERT_TRUE(learner.headFor("민수", {}, [&](double p) {
        progress.push_back(p);
        return true;
    }));
    EXPECT_EQ(s_synthesizer->calls, 0);
    EXPECT_EQ(progress, std::vector<double>{1.0});

    // A damaged file is learned again and replaced by an intact one.
    test::writeFile(path, good.substr(0, good.size() / 3));
    // The first pass left 1.0 in the list, which would break the check for rising values below.
    progress.clear();
    ASSERT_TRUE(learner.headFor("민수", {}, [&](double p) {
        progress.push_back(p);
        return true;
    }));
    // The count was still zero after the cached read, so what is counted here comes from learning
    // again.
    EXPECT_GT(s_synthesizer->calls, 0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // This reads the file anew, so it shows that the cut file was replaced on disk and not just
    // that a head was returned.
    EXPECT_TRUE(store.loadHead("민수").has_value());

    store.removeHead("민수");
    EXPECT_FALSE(std::filesystem::exists(path));
    // Put back for the other tests.
    test::writeFile(path, good);
}

TEST_F(SpottingLearning, LearningThatFailsIsAnErrorNotACrash) {
    s_synthesizer->fail = true;
    PhraseLearner learner(s_embedding, s_synthesizer, cache(), smallSettings());
    // The synthesizer throws a SynthesisError, and the learner has to turn it into its own
    // LearningError.
    EXPECT_THROW(learner.learn("지훈", {}), LearningError);
    SpotterRecognizerOptions options;
    // With this option makeRequest learns before it returns, so a failure comes out of makeRequest
    // itself as an exception. Without it, learning runs beside the capture and makeRequest returns
    // at once.
    options.learnBeforeListening = true;
    SpotterRecognizer recognizer(s_embedding, s_checksum, s_folder->path() / "spotter", s_synthesizer,
                                 options);
    RecognitionSettings settings;
    // A phrase with no stored head. For «민수» the cache would answer and the synthesizer would not
    // be asked.
    settings.contextualStrings = {"지훈"};
    try {
        recognizer.makeRequest(settings);
        ADD_FAILURE() << "no error";
    } catch (const DetectionError& error) {
        // The synthesizer's own words have to survive the way through the learner to the
        // DetectionError. A search is used, so the text around them may change.
        EXPECT_NE(error.localizedDescription().find("espeak-ng is not there"), std::string::npos);
    }
    // Cancelled learning gives no head and stores none.
    s_synthesizer->fail = false;
    // The synthesizer works again here, so the missing head comes from the callback's refusal.
    // Cancelling gives an empty result, not an exception.
    EXPECT_FALSE(learner.headFor("지훈", {}, [](double) { return false; }).has_value());
    EXPECT_FALSE(cache().loadHead("지훈").has_value());
    // Without a model the recogniser is unavailable (the detector then says so).
    EXPECT_FALSE(SpotterRecognizer(nullptr, "", s_folder->path(), s_synthesizer).isAvailable());
}

TEST_F(SpottingLearning, PhrasesAreLearnedBesideTheCaptureAndJoinWhenReady) {
    // The observer is called while learning goes on beside this thread, so the reports are
    // guarded. These three are declared before the recogniser and so outlive it and the observer
    // it holds.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LearningReport> reports;
    SpotterRecognizerOptions options;
    options.settings = smallSettings();
    options.observer = [&](const LearningReport& report) {
        std::lock_guard lock(mutex);
        reports.push_back(report);
        changed.notify_all();
    };
    const SpotterCache store = cache();
    // With the head still in the cache there would be nothing to learn. The learning below stores
    // a new one, so the tests that follow find it again.
    store.removeHead("민수");
    SpotterRecognizer recognizer(s_embedding, s_checksum, store.folder(), s_synthesizer, options);
    RecognitionSettings settings;
    settings.contextualStrings = KoreanWakePhrasePolicy().contextualHints({"민수"});
    const auto started = std::chrono::steady_clock::now();
    auto request = recognizer.makeRequest(settings);
    // Starting did not wait for the learning (minutes; the margin is for a loaded machine).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    std::vector<std::string> transcripts;
    // The task starts while no head exists yet. The learned head has to join this running request,
    // as no second one is made.
    auto task = recognizer.recognitionTask(
        *request, [&](const std::optional<std::string>& transcript, const std::optional<DetectionError>&) {
            if (transcript) {
                transcripts.push_back(*transcript);
            }
        });
    {
        std::unique_lock lock(mutex);
        // The condition is checked under the lock before any waiting, so a learning that finished
        // earlier is not missed. The lock stays held for the reads below.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::minutes(5),
                                     [&] { return !reports.empty() && reports.back().finished; }));
        EXPECT_EQ(reports.back().phrase, "민수");
        EXPECT_TRUE(reports.back().failure.empty());
        // More than the finishing report alone: progress has to be passed on along the way.
        EXPECT_GT(reports.size(), 2U);
    }
    const auto sound = fixture("민수야, 잠깐만요", kUnheard[1]);
    AudioBuffer buffer;
    for (const float x : sound) {
        buffer.push_back(static_cast<std::int16_t>(x * 32767.0F));
    }
    // The whole clip goes in as one piece, unlike in hear(), and its transcript has to be there
    // when append returns.
    request->append(buffer);
    EXPECT_EQ(transcripts.size(), 1U);
    EXPECT_TRUE(store.loadHead("민수").has_value());
}

TEST_F(SpottingLearning, StoppingARequestStopsItsLearning) {
    SpotterRecognizerOptions options;
    options.settings = smallSettings();
    SpotterRecognizer recognizer(s_embedding, s_checksum, s_folder->path() / "spotter", s_synthesizer,
                                 options);
    RecognitionSettings settings;
    // No test stores a head for this phrase, so the request really has something to learn.
    settings.contextualStrings = KoreanWakePhrasePolicy().contextualHints({"서연"});
    auto request = recognizer.makeRequest(settings);
    // Gives the learning time to begin, so that the reset below interrupts it at work.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopping = std::chrono::steady_clock::now();
    // Letting go of the request is the only stop signal given. The time measured is how long that
    // release holds up its caller.
    request.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(20));
    // A learning that was broken off must not leave a half-trained head to be loaded later.
    EXPECT_FALSE(cache().loadHead("서연").has_value());
}

// The same learner on English texts and voices: a called name against its rhymes and plain talk, said
// by English voices it did not learn from.
TEST(EnglishSpottingLearning, LearnedHeadTellsACallFromANearMiss) {
    const char* binary = std::getenv("ZELVO_BINARY_DIR");
    ASSERT_NE(binary, nullptr);
    const auto model = SpeechEmbeddingModel::inFolder(std::filesystem::path(binary) / "share/zelvo/models");
    std::string failure;
    std::shared_ptr<const SpeechEmbedding> embedding = SpeechEmbedding::load(model, failure);
    ASSERT_NE(embedding, nullptr) << failure;
    test::TemporaryDirectory folder("zelvo-spotting-en");
    const LearningSettings settings = smallSettings(englishLearningSettings());
    PhraseLearner learner(
        embedding, std::make_shared<EspeakSynthesizer>(),
        SpotterCache(folder.path() / "spotter", fileChecksum(model.melSpectrogram, model.embedding)),
        settings);
    // learn is called directly, not headFor, so the head comes from training and not from a cached
    // file.
    auto head = learner.learn("James", {"James", "Olivia"});
    ASSERT_TRUE(head.has_value());
    // The name is its own only form here: no suffixed forms as in Korean, and the other name in
    // the list does not become one.
    EXPECT_EQ(head->forms(), std::vector<std::string>{"James"});

    const struct {
        std::string text;
        bool isCall;
    } cases[] = {
        {"James, could you come over here", true},
        {"hello James", true},
        {"is that you James", true},
        {"the games start at noon today", false},
        {"we hung the frames in the hallway", false},
        {"the kettle in the kitchen is broken", false},
    };
    const SynthVoice unheard[] = {{"en-us+m5", 160, 50}, {"en-gb-scotland+f2", 165, 60}};
    // The highest probability of each clip, calls and near-misses apart, so they can be ranked
    // even where the spotter reported nothing.
    std::vector<float> callPeaks;
    std::vector<float> missPeaks;
    for (const auto& voice : unheard) {
        for (const auto& c : cases) {
            Random random(11);
            auto speech = padded(EspeakSynthesizer().speak(c.text, voice), 16000, 12000);
            mixAt(speech, noise(NoiseColour::pink, speech.size(), random), 30.0);
            setPeak(speech, 0.5);
            PhraseSpotter spotter({*head});
            int calls = 0;
            float peak = 0.0F;
            for (const auto& e : embedding->embedClip(speech)) {
                calls += spotter.push(e) ? 1 : 0;
                // Taken at each step whether or not a call was reported. The spotter holds one
                // head, so the front value is that head's.
                peak = std::max(peak, spotter.lastProbabilities().front());
            }
            (c.isCall ? callPeaks : missPeaks).push_back(peak);
            if (!c.isCall) {
                EXPECT_EQ(calls, 0) << c.text << " said by " << voice.variant;
            }
        }
    }
    // The small setting reports few English calls from unheard voices (bench/spotting has the full
    // figures); what it learned still ranks most calls above every near-miss.
    const float worstMiss = *std::max_element(missPeaks.begin(), missPeaks.end());
    const auto above =
        std::count_if(callPeaks.begin(), callPeaks.end(), [&](float p) { return p > worstMiss; });
    // At least two thirds again: of the six call peaks four must lie strictly above the worst
    // near-miss, and a tie counts against the call. The cast matches the signed count.
    EXPECT_GE(above * 3, static_cast<long>(callPeaks.size()) * 2)
        << above << " of " << callPeaks.size() << " calls above the likeliest near-miss (" << worstMiss
        << ")";
}

}  // namespace
}  // namespace zelvo::spotting
