// SPDX-License-Identifier: Apache-2.0
// The learner's and the recogniser's mechanics under the sanitizers, cheaply: real espeak-ng speech,
// but a stand-in embedding (the energies of short blocks) instead of the network, and the smallest
// learning setting. What a head learns is spotting_learning_test's subject.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "matching/korean_wake_phrase_policy.h"
#include "spotting/phrase_learner.h"
#include "spotting/spotter_recognizer.h"
#include "support/temporary_directory.h"

namespace zelvo::spotting {
namespace {

// 96 log energies of 1280 / 96-sample blocks per step: cheap, and it follows the sound.
class BlockEnergyEmbedding final : public SpeechEmbedding {
public:
    // Cuts the clip into whole hops and turns each into one embedding. A remainder shorter than a
    // hop is dropped, so a clip under kEmbeddingHop samples gives an empty result.
    std::vector<Embedding> embedClip(std::span<const float> samples) const override {
        std::vector<Embedding> out;
        for (std::size_t at = 0; at + kEmbeddingHop <= samples.size(); at += kEmbeddingHop) {
            out.push_back(step(samples.subspan(at, kEmbeddingHop)));
        }
        return out;
    }
    std::unique_ptr<Stream> stream() const override { return std::make_unique<BlockStream>(*this); }

private:
    // Expects a full hop, as embedClip passes. The block length is an integer division: 1280 / 96
    // gives 13, so 96 blocks cover 1248 samples and the last 32 do not count.
    static Embedding step(std::span<const float> hop) {
        Embedding e{};
        const std::size_t block = kEmbeddingHop / kEmbeddingSize;
        for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
            // The sum starts just above zero because the log of a silent block would otherwise be
            // minus infinity; silence comes out at about -13.8.
            float sum = 1e-6F;
            for (std::size_t i = 0; i < block; ++i) {
                sum += hop[k * block + i] * hop[k * block + i];
            }
            e[k] = std::log(sum);
        }
        return e;
    }
    // Gives the same steps as embedClip for the same sound, however it is cut into appends,
    // because samples short of a hop wait for the next call.
    class BlockStream final : public Stream {
    public:
        explicit BlockStream(const BlockEnergyEmbedding& owner) : m_owner(owner) {}
        void append(std::span<const float> samples) override {
            m_pending.insert(m_pending.end(), samples.begin(), samples.end());
        }
        std::vector<Embedding> take() override {
            // Rounds down to whole hops: with 1600 samples pending and a hop of 1280, one step is
            // taken and 320 samples stay.
            const std::size_t whole = m_pending.size() / kEmbeddingHop * kEmbeddingHop;
            auto out = m_owner.embedClip(std::span<const float>(m_pending.data(), whole));
            // Erased only after embedClip has run, since its span points into m_pending.
            m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(whole));
            return out;
        }

    private:
        // A reference, not a copy: the embedding has to outlive each stream it hands out.
        const BlockEnergyEmbedding& m_owner;
        std::vector<float> m_pending;
    };
};

// Starts from the default settings and cuts down what costs time, so whatever is not named here
// keeps its default value. The heads this gives are good enough to store and load, not to judge
// detection by.
LearningSettings tinySettings() {
    LearningSettings settings = defaultLearningSettings();
    settings.voices.resize(2);
    settings.bankVoices.resize(1);
    settings.ownVariants = 1;
    settings.talk.voices.resize(1);
    settings.talk.ownVariants = 1;
    settings.talk.otherVoices.clear();
    settings.talk.minutes = 0.5;
    settings.talk.segmentSeconds = 6;
    settings.hardRounds = 1;
    settings.hardEpochs = 1;
    settings.voicesPerCarrier = 1;
    settings.copies = 1;
    settings.hidden = 16;
    settings.training.epochs = 2;
    return settings;
}

TEST(PhraseLearner, LearnsStoresAndReadsAHead) {
    test::TemporaryDirectory folder("zelvo-learner");
    const SpotterCache cache(folder.path(), "blocks");
    PhraseLearner learner(std::make_shared<BlockEnergyEmbedding>(), std::make_shared<EspeakSynthesizer>(),
                          cache, tinySettings());
    std::vector<double> progress;
    const auto head = learner.headFor("민수", {"민수", "지훈"}, [&](double p) {
        progress.push_back(p);
        return true;
    });
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->phrase(), "민수");
    // The comparison is by order too: the bare phrase first, then the phrase with each ending.
    EXPECT_EQ(head->forms(), (std::vector<std::string>{"민수", "민수님", "민수씨", "민수야"}));
    EXPECT_EQ(head->inputSize(), kStackedInputSize);
    // Progress may repeat a value but must not fall, across all the stages of learning.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(cache.loadHead("민수").has_value());
    // The bank of talk was stored: another learner finds it.
    EXPECT_TRUE(PhraseLearner(std::make_shared<BlockEnergyEmbedding>(), std::make_shared<EspeakSynthesizer>(),
                              cache, tinySettings())
                    .hasTalkBank());
    // A phrase of nothing but spaces is an error, unlike a stop, which returns no head without
    // throwing.
    EXPECT_THROW(learner.learn("  ", {}), LearningError);
}

// Asked to stop while it makes the bank or the phrase's clips, the learner stops at its next question
// and keeps no head (training's own questions: spotting_unit_test). What cannot be learned within
// bounds is refused.
TEST(PhraseLearner, StopsWhenAskedAndRefusesWhatIsUnbounded) {
    LearningSettings settings = tinySettings();
    test::TemporaryDirectory folder("zelvo-learner");
    const SpotterCache cache(folder.path(), "blocks");
    // Both rounds share one cache folder, so the second may find what the first one stored there.
    for (const double stopAt : {0.1, 0.5}) {
        SCOPED_TRACE(stopAt);
        PhraseLearner learner(std::make_shared<BlockEnergyEmbedding>(), std::make_shared<EspeakSynthesizer>(),
                              cache, settings);
        std::vector<double> asked;
        const auto head = learner.headFor("민수", {}, [&](double p) {
            asked.push_back(p);
            return p < stopAt;
        });
        EXPECT_FALSE(head.has_value());
        EXPECT_FALSE(cache.loadHead("민수").has_value());
        ASSERT_FALSE(asked.empty());
        // The last question reached the limit, so it was the refusal that ended learning and not
        // something earlier.
        EXPECT_GE(asked.back(), stopAt);
        // Looks at the folder itself as well, so a head stored under another phrase's name would
        // show up; other files, such as a bank, may stay.
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("head-") &&
                         entry.path().extension() == ".bin")
                << entry.path();
        }
    }
    PhraseLearner learner(std::make_shared<BlockEnergyEmbedding>(), std::make_shared<EspeakSynthesizer>(),
                          cache, tinySettings());
    std::string longPhrase;
    // 105 times two syllables makes 210 characters, or 630 bytes in UTF-8.
    for (int i = 0; i < 105; ++i) {
        longPhrase += "민수";
    }
    EXPECT_THROW(learner.learn(longPhrase, {}), LearningError);
    // One more than the largest size allowed. The throw may come from the constructor or from
    // learn; the check covers both.
    settings.hidden = kMaxHiddenSize + 1;
    EXPECT_THROW(PhraseLearner(std::make_shared<BlockEnergyEmbedding>(),
                               std::make_shared<EspeakSynthesizer>(), cache, settings)
                     .learn("민수", {}),
                 LearningError);
}

// Learning before listening (zelvo listen) stops when asked, leaving the phrase out, without an error.
TEST(SpotterRecognizer, LearningBeforeListeningStopsWhenAsked) {
    test::TemporaryDirectory folder("zelvo-learner");
    std::atomic<int> asked{0};
    SpotterRecognizerOptions options;
    options.settings = tinySettings();
    options.learnBeforeListening = true;
    // Says yes to the first four questions and no from the fifth on, too few for even the first
    // phrase to be finished.
    options.keepLearning = [&] { return ++asked < 5; };
    SpotterRecognizer recognizer(std::make_shared<BlockEnergyEmbedding>(), "blocks", folder.path(),
                                 std::make_shared<EspeakSynthesizer>(), options);
    RecognitionSettings settings;
    settings.contextualStrings = KoreanWakePhrasePolicy().contextualHints({"민수", "지훈"});
    // A stop still yields a request: listening can begin without the phrases.
    EXPECT_NE(recognizer.makeRequest(settings), nullptr);
    EXPECT_FALSE(SpotterCache(folder.path(), "blocks").loadHead("민수").has_value());
    EXPECT_FALSE(SpotterCache(folder.path(), "blocks").loadHead("지훈").has_value());
}

TEST(SpotterRecognizer, LearnsBesideTheStreamAndStopsWithIt) {
    test::TemporaryDirectory folder("zelvo-learner");
    // These are declared before the recognizer because its observer refers to them, and locals are
    // destroyed in reverse order.
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    SpotterRecognizerOptions options;
    options.settings = tinySettings();
    options.observer = [&](const LearningReport& report) {
        std::lock_guard lock(mutex);
        // Once set it stays set, whatever reports follow. A failed phrase can count as finished
        // too; the head loaded at the end tells that learning succeeded.
        finished = finished || report.finished;
        changed.notify_all();
    };
    SpotterRecognizer recognizer(std::make_shared<BlockEnergyEmbedding>(), "blocks", folder.path(),
                                 std::make_shared<EspeakSynthesizer>(), options);
    RecognitionSettings settings;
    settings.contextualStrings = KoreanWakePhrasePolicy().contextualHints({"민수"});
    auto request = recognizer.makeRequest(settings);
    std::atomic<int> results{0};
    auto task = recognizer.recognitionTask(
        *request,
        [&](const std::optional<std::string>&, const std::optional<DetectionError>&) { ++results; });
    // Sound keeps coming while the phrase is learned.
    const AudioBuffer buffer(1600, 100);
    // Appends about every 20 ms until the finished report. The wait checks the flag before
    // sleeping, so a report that came during the append is not missed.
    for (;;) {
        request->append(buffer);
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return finished; })) {
            break;
        }
    }
    // Feeds the stream past the end of learning as well, before it is cancelled.
    for (int i = 0; i < 20; ++i) {
        request->append(buffer);
    }
    // Sound may still arrive after the cancel, and the request goes while task and recognizer
    // exist; neither may upset the other.
    task->cancel();
    request->append(buffer);
    request.reset();
    EXPECT_TRUE(SpotterCache(folder.path(), "blocks").loadHead("민수").has_value());
}

}  // namespace
}  // namespace zelvo::spotting
