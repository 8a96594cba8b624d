// SPDX-License-Identifier: Apache-2.0
// The spotter's pure parts: call forms, the texts it learns from, the head's file, the trainer on a
// toy problem, the reporting rule and the cache.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "matching/korean_wake_phrase_policy.h"
#include "spotting/augmentation.h"
#include "spotting/call_forms.h"
#include "spotting/head_trainer.h"
#include "spotting/learning_texts.h"
#include "spotting/phrase_learner.h"
#include "spotting/phrase_spotter.h"
#include "spotting/spotter_cache.h"
#include "spotting/talk_bank.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace zelvo::spotting {
namespace {

using Strings = std::vector<std::string>;

// The vocative follows the last syllable: «민수» ends in a vowel and takes 야, «지훈» ends in a
// consonant and takes 아. A phrase with a space inside, or one that already ends like a vocative,
// gets no form but itself. Blanks around a phrase are dropped, and an empty phrase has no forms.
TEST(SpokenCallForms, AreTheUnspacedFormsMatchingAccepts) {
    const struct {
        std::string phrase;
        Strings forms;
    } cases[] = {
        {"민수", {"민수", "민수님", "민수씨", "민수야"}},
        {"지훈", {"지훈", "지훈님", "지훈씨", "지훈아"}},
        {"  민수 ", {"민수", "민수님", "민수씨", "민수야"}},
        {"지아", {"지아"}},  // already ends like a vocative
        {"김 팀장", {"김 팀장"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        // The lists are compared whole, so the order of the forms counts too.
        EXPECT_EQ(spokenCallForms(c.phrase), c.forms) << c.phrase;
        // Every form is one the Korean matching accepts for the phrase.
        for (const auto& form : c.forms) {
            // The phrase goes in as written in the table, blanks included, so the matching has to
            // trim it just as the forms do.
            const auto match = KoreanWakePhrasePolicy().match(form, {c.phrase});
            ASSERT_TRUE(match.has_value()) << form;
        }
    }
}

TEST(PhrasesOfContextualStrings, RecoverThePhrasesFromTheirForms) {
    const struct {
        Strings phrases;
    } cases[] = {{{"민수"}}, {{"민수", "지훈"}}, {{"김 팀장", "서연"}}, {{"지아", "민수"}}};
    for (const auto& c : cases) {
        // A round trip: the policy spreads the phrases into hints, and the function must gather
        // them again without taking a form for a phrase of its own. The order of the phrases has
        // to come back as well.
        EXPECT_EQ(phrasesOfContextualStrings(KoreanWakePhrasePolicy().contextualHints(c.phrases)), c.phrases);
    }
}

TEST(NearMissTexts, HoldThePhrasesSyllablesButNoCallOfIt) {
    const Strings texts = nearMissTexts("민수");
    // One example for each kind of near-miss: the phrase running on into a longer word, its second
    // syllable with another vowel, and its first syllable with another consonant.
    for (const std::string expected : {"민수기를 읽었어요", "민서야 이리 와", "저기요 진수씨"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
    }
    for (const auto& text : texts) {
        // These texts teach the head what is not a call. One that the matching accepts would train
        // it against the very thing it should find.
        EXPECT_FALSE(KoreanWakePhrasePolicy().match(text, {"민수"}).has_value()) << text;
    }
    // Blanks, Latin letters and punctuation fall away, and the syllables keep their order.
    EXPECT_EQ(hangulSyllables("서연 a구원!"), (Strings{"서", "연", "구", "원"}));
}

// A head that has learned nothing: its values only need to differ from one another, so that a lost
// or swapped one shows. The cache tests pass kStackedInputSize, because loadHead refuses other
// input sizes.
SpotterHead smallHead(std::size_t input = 6, std::size_t hidden = 4) {
    SpotterHead head("민수", {"민수", "민수야"}, input, hidden);
    std::mt19937 random(3);
    std::normal_distribution<float> normal;
    // The fixed seed makes two heads of the same shape identical, so a test can build one again
    // instead of keeping it.
    head.m_w1 = head.m_w1.unaryExpr([&](float) { return normal(random); });
    head.m_w2 = head.m_w2.unaryExpr([&](float) { return normal(random); });
    head.m_mean.setConstant(0.5F);
    return head;
}

TEST(SpotterHead, FileKeepsEveryValue) {
    const SpotterHead head = smallHead();
    const auto back = SpotterHead::parse(head.serialize());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->phrase(), "민수");
    EXPECT_EQ(back->forms(), head.forms());
    const float input[6] = {0.1F, -2.0F, 3.0F, 0.0F, 1.0F, 0.5F};
    // Comparing outputs covers the weights and the mean in one go, since a value that came back
    // changed would shift the probabilities.
    EXPECT_TRUE(back->probabilities(input).isApprox(head.probabilities(input)));
    // None and the forms share one distribution, so the sum is 1 up to float rounding.
    EXPECT_NEAR(head.probabilities(input).sum(), 1.0F, 1e-5F);
}

TEST(SpotterHead, DamagedFilesAreRefused) {
    const std::string good = smallHead().serialize();
    std::string flipped = good;
    // One bit in the middle changes while the length and the header line stay as they were, so
    // neither of those can give the damage away.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x40);
    std::string nan = smallHead().serialize();
    // The header line is 21 bytes long with its line break: substr(0, 21) keeps just that line,
    // and substr(21) is what follows it.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"magic only", good.substr(0, 21)},
        {"cut short", good.substr(0, good.size() - 9)},
        {"one byte changed", flipped},
        {"trailing bytes", good + "x"},
        {"another format", std::string("ZELVO-SPOTTER-HEAD 2\n") + good.substr(21)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(SpotterHead::parse(c.bytes).has_value()) << c.what;
    }
}

TEST(HeadTrainer, SeparatesClassesOnAToyProblem) {
    // Three clusters: "none" around the origin, two forms off to either side.
    std::mt19937 random(5);
    // The clusters lie 2.0 from the origin along one input, five times this spread, so they hardly
    // overlap.
    std::normal_distribution<float> normal(0.0F, 0.4F);
    TrainingSet set;
    const int perClass = 200;
    // One column per example and one row per input: 4 rows by 600 columns.
    set.inputs.resize(4, 3 * perClass);
    for (int i = 0; i < 3 * perClass; ++i) {
        // Labels run 0, 1, 2, 0 and so on, which gives 200 of each. They follow the order of the
        // head's outputs: 0 is none, 1 and 2 are the two forms.
        const int label = i % 3;
        for (int r = 0; r < 4; ++r) {
            // Label 1 is shifted along the first input and label 2 along the second. The other two
            // inputs are noise that the trainer has to learn to ignore.
            set.inputs(r, i) =
                normal(random) + (label == 1 && r == 0 ? 2.0F : 0.0F) + (label == 2 && r == 1 ? 2.0F : 0.0F);
        }
        set.labels.push_back(label);
    }
    // Four inputs to match the rows of the set, and two forms, which with none make three outputs.
    SpotterHead head("민수", {"민수", "민수야"}, 4, 8);
    TrainingOptions options;
    options.epochs = 30;
    options.batchSize = 32;
    options.learningRate = 1e-2F;
    std::vector<double> progress;
    ASSERT_TRUE(trainHead(head, set, options, [&](double p) {
        progress.push_back(p);
        return true;
    }));
    int right = 0;
    for (int i = 0; i < set.inputs.cols(); ++i) {
        Eigen::VectorXf x = set.inputs.col(i);
        Eigen::Index best = 0;
        // maxCoeff writes the place of the largest probability into best, which is the predicted
        // label.
        head.probabilities(x.data()).maxCoeff(&best);
        right += best == set.labels[static_cast<std::size_t>(i)] ? 1 : 0;
    }
    // Nine in ten of 600 is 540, so at least 541 have to be right.
    EXPECT_GT(right, 3 * perClass * 9 / 10);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    // A progress callback that says stop stops it.
    EXPECT_FALSE(trainHead(head, set, options, [](double) { return false; }));
    // It is asked within an epoch too (every few batches), so a stop never waits for one to end.
    std::vector<double> asked;
    // The same call, now recording when the trainer first asks.
    EXPECT_FALSE(trainHead(head, set, options, [&](double p) {
        asked.push_back(p);
        return false;
    }));
    // The first refusal has to end the training, so there is no second question.
    ASSERT_EQ(asked.size(), 1U);
    // With 30 epochs the first one ends at 1/30, about 0.033. A smaller value shows that the
    // question came before that. At 32 a batch the 600 examples make 19 batches.
    EXPECT_LT(asked.front(), 1.0 / static_cast<double>(options.epochs));
}

// A head whose call probability is the first value of the newest embedding: the rule alone decides.
SpotterHead passThroughHead() {
    SpotterHead head("민수", {"민수", "민수야"}, kStackedInputSize, 1);
    // The stacked input holds the oldest embedding first, so the newest starts after kStackedSteps
    // - 1 whole embeddings. This is the place of its first value.
    const auto newest = static_cast<Eigen::Index>((kStackedSteps - 1) * kEmbeddingSize);
    // The hidden unit is that value v; each form's logit is v − log 2 against none's 0, so the call
    // probability is 1 / (1 + e^−v): an embedding holding logit(p) gives p.
    head.m_w1(0, newest) = 1.0F;
    // Output 0 is none; 1 and 2 are the forms. Both get the same weight and bias, so each holds
    // half of the call probability, and the spotter has to add them up to see the whole.
    head.m_w2(1, 0) = 1.0F;
    head.m_w2(2, 0) = 1.0F;
    head.m_b2(1) = -std::log(2.0F);
    head.m_b2(2) = -std::log(2.0F);
    return head;
}

Embedding withCallProbability(float p) {
    Embedding e{};
    // The inverse of the sigmoid: 0.99 becomes log(99), about 4.6. The logarithm has no finite
    // value at 0, so 0 or less stores a plain 0, which the head above turns into 1 / (1 + 1) =
    // 0.5. That is still too low to report. p has to stay below 1, where the division would be by
    // zero.
    e[0] = p <= 0.0F ? 0.0F : std::log(p / (1.0F - p));
    return e;
}

// The steps (from the first of `probabilities`) at which a spotter of one pass-through head reports.
std::vector<std::size_t> reportSteps(const std::vector<float>& probabilities, const ReportingRule& rule) {
    PhraseSpotter spotter({passThroughHead()}, rule);
    // The context fills first: nothing is reported before kStackedSteps embeddings.
    for (std::size_t i = 0; i + 1 < kStackedSteps; ++i) {
        // High values on purpose: they would be reported if the spotter scored a stack that is not
        // yet full.
        EXPECT_FALSE(spotter.push(withCallProbability(0.999F)).has_value());
    }
    // This embedding completes the stack, so the first score is a low one. No run of high steps
    // reaches into the probabilities under test, and index 0 is the first of them.
    spotter.push(withCallProbability(0.0F));
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        if (auto call = spotter.push(withCallProbability(probabilities[i]))) {
            // The index is kept rather than a count, so that the confirming tests can see how late
            // a report comes.
            at.push_back(i);
            EXPECT_EQ(call->phrase, "민수");
        }
    }
    return at;
}

// The default rule as the table shows it: two steps in a row at 0.99 are enough, or three at 0.95.
// After a report the spotter stays quiet until the probability has dipped below 0.9, so one long
// call is not reported twice.
TEST(PhraseSpotter, ReportsByTheRule) {
    const struct {
        const char* what;
        std::vector<float> probabilities;
        int reports;
    } cases[] = {
        {"two steps at 0.99", {0.99F, 0.99F}, 1},
        {"one step at 0.99", {0.99F, 0.5F, 0.99F}, 0},
        {"three at 0.95", {0.95F, 0.95F, 0.95F}, 1},
        {"two at 0.95", {0.95F, 0.95F, 0.5F}, 0},
        {"0.95 then 0.99 twice", {0.95F, 0.99F, 0.99F}, 1},
        {"one long call is one report", {0.99F, 0.99F, 0.99F, 0.99F, 0.99F, 0.99F}, 1},
        {"a dip below 0.9 starts another", {0.99F, 0.99F, 0.5F, 0.99F, 0.99F}, 2},
        {"never high enough", {0.89F, 0.89F, 0.89F, 0.89F}, 0},
    };
    for (const auto& c : cases) {
        // Only the number of reports matters here; the step is checked in the test below.
        EXPECT_EQ(reportSteps(c.probabilities, ReportingRule{}).size(), static_cast<std::size_t>(c.reports))
            << c.what;
    }
}

TEST(PhraseSpotter, ConfirmedReportsWaitForTheCallToHold) {
    ReportingRule confirmed;
    // Reaching the marks only starts a wait of two steps. With 0.99 at steps 0 and 1 the rule is
    // met at step 1 and the report comes at 3. With 0.95 it is met at step 2 and the report comes
    // at 4.
    confirmed.confirmSteps = 2;
    // The lowest probability that keeps a waiting call alive. 0.8 and 0.75 hold it although they
    // are under 0.9, while 0.6 drops it, and a new call then has to meet the marks from the start.
    confirmed.keep = 0.7F;
    const struct {
        const char* what;
        std::vector<float> probabilities;
        std::vector<std::size_t> reportedAt;  // steps, counted from the first
    } cases[] = {
        {"a call that holds is reported two steps late", {0.99F, 0.99F, 0.99F, 0.99F, 0.5F}, {3}},
        {"a fall to none right after («민수기») is no call", {0.99F, 0.99F, 0.1F, 0.99F}, {}},
        {"a fall on the second step after is no call either", {0.99F, 0.99F, 0.95F, 0.3F}, {}},
        {"the low mark holds it", {0.95F, 0.95F, 0.95F, 0.92F, 0.91F}, {4}},
        {"a dip under the low mark but not the keep mark holds it too",
         {0.99F, 0.99F, 0.8F, 0.75F, 0.1F},
         {3}},
        {"under the keep mark it is dropped", {0.99F, 0.99F, 0.6F, 0.99F}, {}},
        {"the confirmed call is still reported once", {0.99F, 0.99F, 0.99F, 0.99F, 0.99F, 0.99F, 0.99F}, {3}},
        {"after a fall, a new call is confirmed by itself",
         {0.99F, 0.99F, 0.2F, 0.99F, 0.99F, 0.99F, 0.99F},
         {6}},
        {"never high enough to be waited for", {0.89F, 0.89F, 0.89F, 0.89F, 0.89F}, {}},
    };
    for (const auto& c : cases) {
        // Steps are compared, not counts, so a report that comes too early fails as well.
        EXPECT_EQ(reportSteps(c.probabilities, confirmed), c.reportedAt) << c.what;
    }
}

TEST(SpotterCache, KeysHeadsByPhraseAndModel) {
    test::TemporaryDirectory folder("zelvo-spotter-cache");
    // Two caches in one folder that differ only in the model's key, so a head can be hidden from
    // the other only by that key.
    const SpotterCache cache(folder.path() / "spotter", "model-a");
    const SpotterCache otherModel(folder.path() / "spotter", "model-b");
    EXPECT_FALSE(cache.loadHead("민수").has_value());
    // No phrase is passed: the cache takes it from the head itself.
    cache.storeHead(smallHead(kStackedInputSize));
    ASSERT_TRUE(cache.loadHead("민수").has_value());
    // The same text in another composition (NFD) and with spaces is the same phrase.
    EXPECT_TRUE(cache.loadHead(" \u1106\u1175\u11AB\u1109\u116E ").has_value());
    // A phrase one vowel away must not be given this head.
    EXPECT_FALSE(cache.loadHead("민서").has_value());
    EXPECT_FALSE(otherModel.loadHead("민수").has_value());
    // Stored so that the removal below has a head of the second model to take away.
    otherModel.storeHead(smallHead(kStackedInputSize));

    // Removing the phrase removes its heads for every model, and nobody else's.
    SpotterHead other("지훈", {"지훈"}, kStackedInputSize, 4);
    // A neighbour in the same folder, which the removal has to leave alone.
    cache.storeHead(other);
    cache.removeHead("민수");
    EXPECT_FALSE(cache.loadHead("민수").has_value());
    EXPECT_FALSE(otherModel.loadHead("민수").has_value());
    EXPECT_TRUE(cache.loadHead("지훈").has_value());
    // Nothing to remove, or no folder at all, is no error.
    cache.removeHead("민수");
    SpotterCache(folder.path() / "missing", "x").removeHead("민수");
}

TEST(SpotterCache, DamagedOrForeignFilesReadAsAbsent) {
    test::TemporaryDirectory folder("zelvo-spotter-cache");
    const SpotterCache cache(folder.path(), "model-a");
    const std::string good = smallHead(kStackedInputSize).serialize();
    // A sound head of its own, but the phrase inside is not the one its file name stands for.
    // Loading has to compare the two.
    SpotterHead forOther("민서", {"민서"}, kStackedInputSize, 4);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"garbage", std::string(4096, '\x7f')},
        {"another phrase's head under this name", forOther.serialize()},
    };
    for (const auto& c : cases) {
        // Written straight to the path and not through storeHead, which could only produce intact
        // files.
        test::writeFile(cache.headPath("민수"), c.bytes);
        EXPECT_FALSE(cache.loadHead("민수").has_value()) << c.what;
    }
    // A folder where the file should be.
    std::filesystem::remove(cache.headPath("민수"));
    std::filesystem::create_directories(cache.headPath("민수"));
    EXPECT_FALSE(cache.loadHead("민수").has_value());
    // Reading and storing differ: an unreadable head just means learning again, but a head that
    // could not be stored must be made known.
    EXPECT_THROW(cache.storeHead(smallHead(kStackedInputSize)), CacheError);
}

TEST(SpotterCache, BankRoundTripsAndRefusesDamage) {
    test::TemporaryDirectory folder("zelvo-spotter-cache");
    const SpotterCache cache(folder.path(), "model-a");
    // Twelve inputs by five examples, one example per column.
    Eigen::MatrixXf bank = Eigen::MatrixXf::Random(12, 5);
    cache.storeBank(bank);
    ASSERT_TRUE(cache.loadBank(12).has_value());
    EXPECT_TRUE(cache.loadBank(12)->isApprox(bank));
    // The caller states how many inputs its model has, and an intact bank with another number is
    // not used.
    EXPECT_FALSE(cache.loadBank(13).has_value());
    std::string bytes = test::readFile(cache.bankPath());
    // One bit changes and the length does not, so a look at the file's size would miss it.
    bytes[bytes.size() - 20] = static_cast<char>(bytes[bytes.size() - 20] ^ 1);
    test::writeFile(cache.bankPath(), bytes);
    EXPECT_FALSE(cache.loadBank(12).has_value());
}

// Intact files (their check sums right) that another model, a damaged disk or someone else made: a
// head of another shape than the model's input, or larger than the learner writes, and a bank of
// more inputs than it keeps, are learned again; they are never used, nor read into memory whole.
TEST(SpotterCache, FilesOfAnotherShapeOrSizeAreLearnedAgain) {
    test::TemporaryDirectory folder("zelvo-spotter-cache");
    const SpotterCache cache(folder.path(), "model-a");
    // The three shapes differ from what the learner writes in the number of inputs or of hidden
    // units. They are serialized normally, so their refusal has to come from the shape.
    const struct {
        const char* what;
        SpotterHead head;
    } heads[] = {
        {"inputs of 16384 values", smallHead(16384, 2)},
        {"inputs of another model's size", smallHead(kStackedInputSize / 2, 2)},
        {"more hidden units than the learner uses", smallHead(kStackedInputSize, kMaxHiddenSize * 4)},
    };
    PhraseSpotter spotter;
    for (const auto& c : heads) {
        test::writeFile(cache.headPath("민수"), c.head.serialize());
        const auto loaded = cache.loadHead("민수");
        EXPECT_FALSE(loaded.has_value()) << c.what;
        if (loaded) {
            // Reached only when a head was wrongly accepted. It is then run below, so the
            // consequence shows as well as the failed expectation.
            spotter.addHead(*loaded);
        }
    }
    // Whatever got in is run: a head of the wrong size reads past the stacked input.
    for (int step = 0; step < 10; ++step) {
        spotter.push(Embedding{});
    }
    // The spotter checks the input size for itself, so a head that never went through the cache is
    // left out too.
    EXPECT_EQ(PhraseSpotter({smallHead(16384, 2)}).headCount(), 0U);

    // A sparse file of a gigabyte is refused by its size, not read.
    rusage before{};
    // ru_maxrss is the highest memory use so far, so a large buffer that was read and freed again
    // would still show in the difference.
    getrusage(RUSAGE_SELF, &before);
    for (const auto& path : {cache.headPath("민수"), cache.bankPath()}) {
        std::filesystem::remove(path);
        test::writeFile(path, smallHead(kStackedInputSize).serialize());
        // Growing the file adds zeros without filling the disk. It still begins with a valid head,
        // so the start of the file does not give it away.
        std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
    }
    EXPECT_FALSE(cache.loadHead("민수").has_value());
    EXPECT_FALSE(cache.loadBank(kStackedInputSize).has_value());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // Linux counts ru_maxrss in kilobytes, so the limit is 256 MiB, a quarter of what reading even
    // one of the two files would take.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes more at the peak";
    // The cap leaves room for the largest head the learner can make.
    const std::string longest(kMaxTextBytes, 'x');
    // The longest text as the phrase and as each of the kMaxForms forms, with the most hidden
    // units.
    const SpotterHead largest(longest, std::vector<std::string>(kMaxForms, longest), kStackedInputSize,
                              kMaxHiddenSize);
    // Equality holds the cap from both sides: one byte less would refuse a head the learner can
    // make, and anything more would let in files it cannot.
    EXPECT_EQ(largest.serialize().size(), SpotterHead::largestFileSize());
}

TEST(Augmentation, MixesAtTheRatioAsked) {
    Random random(9);
    std::vector<float> tone(16000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.3F * static_cast<float>(std::sin(static_cast<double>(i) * 0.05));
    }
    for (const auto colour : {NoiseColour::white, NoiseColour::pink, NoiseColour::brown}) {
        const auto n = noise(colour, tone.size(), random);
        // The noise comes with an rms of 1, whatever its colour.
        EXPECT_NEAR(rms(n), 1.0, 1e-3);
        // A copy, because mixAt changes its argument and the clean tone is needed for the
        // comparison.
        auto mixed = tone;
        mixAt(mixed, n, 10.0);
        std::vector<float> added(mixed.size());
        for (std::size_t i = 0; i < mixed.size(); ++i) {
            // Taking the tone away again leaves just what was mixed in.
            added[i] = mixed[i] - tone[i];
        }
        // The ratio in decibels: 10 dB means that the tone's rms is about 3.16 times that of the
        // added noise.
        EXPECT_NEAR(20.0 * std::log10(rms(tone) / rms(added)), 10.0, 0.01);
    }
    auto room = tone;
    reverberate(room, 0.5, 0.5, random);
    // The echoes feed on earlier output, so one value that is not finite would show up here.
    EXPECT_TRUE(std::all_of(room.begin(), room.end(), [](float x) { return std::isfinite(x); }));
    setPeak(room, 0.5);
    EXPECT_NEAR(*std::max_element(room.begin(), room.end()), 0.5F, 0.01F);
}

TEST(NearMissTexts, ChangeASoundOfThePhrase) {
    // A final, a vowel, a consonant changed: «서열», «서언», «저연».
    const Strings texts = nearMissTexts("서연");
    for (const std::string word : {"서열", "서언", "저연"}) {
        // The changed words stand inside sentences, so they are searched for as parts of a text.
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            return t.find(word) != std::string::npos;
        })) << word;
    }
}

TEST(RunScorer, GivesEveryWindowTheOddsTheHeadGivesIt) {
    SpotterHead head("민수", {"민수", "민수야"}, kStackedInputSize, 8);
    std::mt19937 random(5);
    std::normal_distribution<float> normal;
    // The factor of 0.2 keeps the probability of none away from 0 and 1. Close to 1, the float 1 -
    // p(0) would lose its digits and the comparison below would mean little.
    for (auto* m : {&head.m_w1, &head.m_w2}) {
        *m = m->unaryExpr([&](float) { return normal(random) * 0.2F; });
    }
    head.m_b1 = head.m_b1.unaryExpr([&](float) { return normal(random); });
    head.m_b2 = head.m_b2.unaryExpr([&](float) { return normal(random); });
    head.m_mean = head.m_mean.unaryExpr([&](float) { return normal(random); });
    // Kept at 0.5 or more, since the inverse of a deviation has to be positive.
    head.m_invStd = head.m_invStd.unaryExpr([&](float) { return 0.5F + std::abs(normal(random)); });
    const Eigen::MatrixXf steps = Eigen::MatrixXf::Random(kEmbeddingSize, 20);
    const auto odds = RunScorer(head).callLogOdds(steps);
    // A window starts at each step that still has kStackedSteps - 1 steps after it, which makes 20
    // - kStackedSteps + 1 of them.
    ASSERT_EQ(odds.size(), 20 - kStackedSteps + 1);
    for (std::size_t j = 0; j < odds.size(); ++j) {
        // A window's columns lie one after another: its stacked input.
        const Eigen::VectorXf p = head.probabilities(steps.col(static_cast<Eigen::Index>(j)).data());
        // The odds are those of any call against none: a p(0) of 0.25 gives log(0.75 / 0.25) = log
        // 3, about 1.1.
        EXPECT_NEAR(odds[j], std::log((1.0F - p(0)) / p(0)), 1e-3F) << j;
    }
    // Five steps do not fill one window. The result has to be empty and not a negative count gone
    // wrong.
    EXPECT_TRUE(RunScorer(head).callLogOdds(Eigen::MatrixXf::Random(kEmbeddingSize, 5)).empty());
}

std::vector<Embedding> randomSteps(std::size_t count, std::mt19937& random) {
    std::normal_distribution<float> normal(0.0F, 3.0F);
    std::vector<Embedding> steps(count);
    for (auto& e : steps) {
        for (auto& v : e) {
            v = normal(random);
        }
    }
    return steps;
}

TEST(TalkBank, KeepsEachValueTo8BitsAndItsFileWhole) {
    std::mt19937 random(2);
    const auto first = randomSteps(40, random);
    TalkBank bank;
    // The flag marks a segment as held out: the first is not, the second is.
    bank.add(first, false);
    bank.add(randomSteps(30, random), true);
    ASSERT_EQ(bank.segmentCount(), 2U);
    EXPECT_EQ(bank.steps(), 70U);
    // Only the held-out segment counts: 30 steps of 0.08 seconds make 2.4 seconds.
    EXPECT_NEAR(bank.hours(true) * 3600.0, 30 * 0.08, 1e-6);
    const Eigen::MatrixXf decoded = bank.decoded(0);
    for (std::size_t t = 0; t < first.size(); ++t) {
        for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
            // Rounding to the nearest code is off by at most half a scale step. The extra 0.01
            // leaves room for float rounding in the decoding.
            ASSERT_NEAR(decoded(static_cast<Eigen::Index>(k), static_cast<Eigen::Index>(t)), first[t][k],
                        bank.segment(0).scale[k] * 0.51F);
        }
    }
    // prefix takes minutes: 40 steps of 0.08 seconds are 3.2 seconds, about 0.053 minutes, which
    // is just the first segment.
    EXPECT_EQ(bank.prefix(40 * 0.08 / 60.0).segmentCount(), 1U);

    test::TemporaryDirectory folder("zelvo-talk-bank");
    const auto path = folder.path() / "talk.bin";
    ASSERT_TRUE(bank.store(path));
    const auto loaded = TalkBank::load(path);
    ASSERT_TRUE(loaded.has_value());
    // Comparing the serialized bytes covers the codes, scales and flags in one go.
    EXPECT_EQ(loaded->serialize(), bank.serialize());
    EXPECT_TRUE(loaded->segment(1).heldOut);

    // Damage, a cut, another embedding size (checksum made good) and a link all read as no bank.
    const std::string bytes = bank.serialize();
    std::string flipped = bytes;
    flipped[bytes.size() / 2] = static_cast<char>(flipped[bytes.size() / 2] ^ 1);
    // The last eight bytes are the check sum. It is cut off and made anew after the change, so the
    // refusal has to come from the content.
    std::string otherSize = bytes.substr(0, bytes.size() - 8);
    // The embedding size starts right after the 21 bytes of the header line.
    otherSize[21] = static_cast<char>(95);
    const std::uint64_t sum = checksum(otherSize);
    otherSize.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    // A scale whose codes decode past the float's range (the fuzzer's find), checksum made good.
    std::string overflowing = bytes.substr(0, bytes.size() - 8);
    // Close to the largest float, about 3.4e38, so already a code of 2 decodes to 6e38 and
    // overflows.
    const float huge = 3e38F;
    // Steps over the header line, three four-byte fields, one single byte and one float per
    // embedding value, and lands on the first scale. memcpy is used because that place is not
    // aligned for a float.
    std::memcpy(overflowing.data() + 21 + 4 + 4 + 4 + 1 + kEmbeddingSize * sizeof(float), &huge, sizeof huge);
    const std::uint64_t overflowingSum = checksum(overflowing);
    overflowing.append(reinterpret_cast<const char*>(&overflowingSum), sizeof overflowingSum);
    for (const std::string& damaged :
         {flipped, bytes.substr(0, bytes.size() - 9), otherSize, overflowing, std::string()}) {
        EXPECT_FALSE(TalkBank::parse(damaged).has_value()) << damaged.size();
    }
    // The link leads to the intact bank loaded above, so it can be refused only for being a link.
    std::filesystem::create_symlink(path, folder.path() / "link.bin");
    EXPECT_FALSE(TalkBank::load(folder.path() / "link.bin").has_value());
    // A bank others could have written is not read either.
    ASSERT_EQ(::chmod(path.c_str(), 0622), 0);
    EXPECT_FALSE(TalkBank::load(path).has_value());
    EXPECT_FALSE(TalkBank::load(folder.path() / "missing.bin").has_value());
}

}  // namespace
}  // namespace zelvo::spotting
