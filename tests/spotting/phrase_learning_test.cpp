// SPDX-License-Identifier: Apache-2.0
// The panel's view of Korean phrase learning: reports from the learning thread become the status
// text, a phrase added is learned on a thread of its own, a phrase removed takes its head along once
// the removal can no longer be undone.
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include "common/texts.h"
#include "model/phrase_learning.h"
#include "support/temporary_directory.h"
#include "support/test_exit.h"

namespace zelvo {
namespace {

using spotting::LearningReport;

// Silence for every clip: enough for the learner to run until its synthesizer fails.
class SilentEmbedding final : public SpeechEmbedding {
public:
    std::vector<Embedding> embedClip(std::span<const float> samples) const override {
        return std::vector<Embedding>(samples.size() / kEmbeddingHop);
    }
    std::unique_ptr<Stream> stream() const override { return nullptr; }
};

class FailingSynthesizer final : public spotting::SpeechSynthesizer {
public:
    std::vector<float> speak(std::string_view, const spotting::SynthVoice&) const override {
        throw spotting::SynthesisError{"no Korean voice"};
    }
};

spotting::SpotterHead head(const std::string& phrase) {
    return spotting::SpotterHead(phrase, {phrase}, spotting::kStackedInputSize, 2);
}

QString settled(PhraseLearning& learning, const LearningReport& report) {
    QSignalSpy changed(&learning, &PhraseLearning::statusTextChanged);
    // From another thread, as the learner reports.
    std::thread([observer = learning.observer(), report] { observer(report); }).join();
    EXPECT_TRUE(changed.wait(5000));
    return learning.statusText();
}

TEST(PhraseLearning, ReportsBecomeTheStatusText) {
    test::TemporaryDirectory folder("zelvo-learning");
    PhraseLearning learning(true, {}, spotting::SpotterCache(folder.path(), "m"));
    EXPECT_TRUE(learning.isExperimental());
    const struct {
        LearningReport report;
        QString text;
    } cases[] = {
        {{"민수", 0.4, false, ""}, QStringLiteral("Learning «민수»… 40 %")},
        {{"민수", 0.999, false, ""}, QStringLiteral("Learning «민수»… 99 %")},
        {{"민수", 1.0, true, ""}, QString()},
        {{"민수", 1.0, true, "no Korean voice"}, QStringLiteral("Could not learn «민수»: no Korean voice")},
        {{"", 0.0, true, "the model is missing"},
         QStringLiteral("Korean call detection cannot start: the model is missing")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settled(learning, c.report), c.text) << c.report.phrase << " " << c.report.progress;
    }
    EXPECT_FALSE(PhraseLearning(false, {}, spotting::SpotterCache(folder.path(), "m")).isExperimental());
}

// The head stays while the removal can be undone: a phrase back in the list keeps it, one still
// gone when the offer ends (or the app) loses it.
TEST(PhraseLearning, RemovingAPhraseRemovesItsHeadOnceTheUndoIsOver) {
    test::TemporaryDirectory folder("zelvo-learning");
    const spotting::SpotterCache cache(folder.path(), "m");
    cache.storeHead(head("민수"));
    cache.storeHead(head("지훈"));
    cache.storeHead(head("서연"));
    {
        PhraseLearning learning(true, {}, cache);
        learning.setPhrases({QStringLiteral("민수"), QStringLiteral("지훈"), QStringLiteral("서연")});
        learning.setPhrases({QStringLiteral("지훈"), QStringLiteral("서연")});
        EXPECT_TRUE(cache.loadHead("민수").has_value());
        learning.setPhrases(
            {QStringLiteral("민수"), QStringLiteral("지훈"), QStringLiteral("서연")});  // undone
        learning.forgetRemoved();
        EXPECT_TRUE(cache.loadHead("민수").has_value());

        learning.setPhrases({QStringLiteral("지훈"), QStringLiteral("서연")});
        learning.forgetRemoved();
        EXPECT_FALSE(cache.loadHead("민수").has_value());
        EXPECT_TRUE(cache.loadHead("지훈").has_value());

        learning.setPhrases({QStringLiteral("지훈")});
        EXPECT_TRUE(cache.loadHead("서연").has_value());
    }
    EXPECT_FALSE(cache.loadHead("서연").has_value());  // the app ended with the removal standing
    EXPECT_TRUE(cache.loadHead("지훈").has_value());

    // An English build leaves the cache alone.
    cache.storeHead(head("민수"));
    PhraseLearning english(false, {}, cache);
    english.setPhrases({QStringLiteral("민수")});
    english.setPhrases({});
    english.forgetRemoved();
    EXPECT_TRUE(cache.loadHead("민수").has_value());
}

TEST(PhraseLearning, AnAddedPhraseIsLearnedOffTheGuiThread) {
    test::TemporaryDirectory folder("zelvo-learning");
    const spotting::SpotterCache cache(folder.path(), "m");
    std::thread::id learnedOn;
    PhraseLearning learning(true, PhraseLearning::inProcess([&] {
                                learnedOn = std::this_thread::get_id();
                                return std::make_unique<spotting::PhraseLearner>(
                                    std::make_shared<SilentEmbedding>(),
                                    std::make_shared<FailingSynthesizer>(), cache);
                            }),
                            cache);
    QSignalSpy changed(&learning, &PhraseLearning::statusTextChanged);
    learning.setPhrases({QStringLiteral("민수")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return learning.statusText().contains(QStringLiteral("no Korean voice")); }, 10000));
    EXPECT_EQ(learning.statusText(), QStringLiteral("Could not learn «민수»: no Korean voice"));
    EXPECT_NE(learnedOn, std::this_thread::get_id());
    // A phrase already there is not learned again when another is added.
    const auto reports = changed.count();
    learning.setPhrases({QStringLiteral("민수")});
    QTest::qWait(200);
    EXPECT_EQ(changed.count(), reports);
}

// Phrases are learned one at a time: the line says which of how many, only a learned one is heard,
// and one removed while it waits is never learned.
TEST(PhraseLearning, OneAtATimeSayingWhichOfHowMany) {
    test::TemporaryDirectory folder("zelvo-learning");
    std::mutex mutex;
    std::condition_variable released;
    int allowed = 0;
    std::vector<std::string> learned;
    PhraseLearning learning(
        true,
        [&](const std::string& phrase, const std::vector<std::string>&,
            const spotting::LearningProgress& progress) {
            if (!progress(0.5)) {
                return false;
            }
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return allowed > static_cast<int>(learned.size()); });
            learned.push_back(phrase);
            return true;
        },
        spotting::SpotterCache(folder.path(), "m"));
    const auto release = [&] {
        std::lock_guard lock(mutex);
        ++allowed;
        released.notify_all();
    };
    learning.setPhrases({QStringLiteral("민수"), QStringLiteral("지훈"), QStringLiteral("서연")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return learning.statusText() == QStringLiteral("Learning 1 of 3: «민수»… 50 %"); }, 5000))
        << learning.statusText().toStdString();
    EXPECT_EQ(learning.heardCount({QStringLiteral("민수"), QStringLiteral("지훈")}), 0) << "still learning";
    learning.setPhrases({QStringLiteral("민수"), QStringLiteral("지훈")});  // «서연» goes while it waits
    release();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return learning.statusText() == QStringLiteral("Learning 2 of 2: «지훈»… 50 %"); }, 5000))
        << learning.statusText().toStdString();
    EXPECT_TRUE(learning.canHear(QStringLiteral("민수")));
    EXPECT_FALSE(learning.canHear(QStringLiteral("지훈")));
    release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return learning.canHear(QStringLiteral("지훈")); }, 5000));
    EXPECT_EQ(learning.statusText(), QString());
    QTest::qWait(100);
    std::lock_guard lock(mutex);
    EXPECT_EQ(learned, (std::vector<std::string>{"민수", "지훈"}));
}

// Learning in a child process (a fake learner here): its progress and its end come back; a child
// that dies each time fails the phrase with the cause, and a cancel ends the child.
TEST(PhraseLearning, AChildLearnsAndOneThatKeepsDyingFailsThePhrase) {
    test::TemporaryDirectory folder("zelvo-learning");
    const auto learner = [&](const std::string& behaviour) {
        const auto script = folder.path() / "learner.sh";
        std::ofstream(script)
            << "for a in \"$@\"; do case \"$a\" in --phrase=*) p=\"${a#--phrase=}\"; break;; esac; done\n"
            << "echo '{\"ready\":true}'\n"
            << "echo "
               "\"{\\\"learning\\\":{\\\"phrase\\\":\\\"$p\\\",\\\"progress\\\":0.5,\\\"finished\\\":false}}"
               "\"\n"
            << behaviour;
        return std::vector<std::string>{"/bin/sh", script.string()};
    };
    // Progress is passed on as it comes; what comes in one breath with the end is summed up by it.
    const std::string finish =
        "sleep 0.3\n"
        "echo \"{\\\"learning\\\":{\\\"phrase\\\":\\\"$p\\\",\\\"progress\\\":1,\\\"finished\\\":true}}\"\n";
    std::vector<double> seen;
    const spotting::LearningProgress progress = [&](double done) {
        seen.push_back(done);
        return true;
    };
    EXPECT_TRUE(PhraseLearning::inChildProcess(learner(finish), {})("민수", {"지훈", "민수"}, progress));
    EXPECT_EQ(seen, std::vector<double>{0.5});
    // Learned already: no child at all.
    EXPECT_TRUE(PhraseLearning::inChildProcess({"/nonexistent"}, [](const std::string&) { return true; })(
        "민수", {"민수"}, progress));
    // Cancelled at its first report.
    EXPECT_FALSE(PhraseLearning::inChildProcess(learner("read -r line\n"), {})("민수", {"민수"},
                                                                               [](double) { return false; }));
    // A child that says nothing is still asked each second whether to go on, and ended at a no.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(PhraseLearning::inChildProcess({"/bin/sh", "-c", "exec sleep 30 < /dev/null", "learner"},
                                                {})("민수", {"민수"}, [](double) { return false; }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    try {
        PhraseLearning::inChildProcess(learner("kill -9 $$\n"), {})("민수", {"민수"}, progress);
        ADD_FAILURE() << "a learner that dies every time cannot succeed";
    } catch (const spotting::LearningError& e) {
        EXPECT_EQ(e.description, appText(TextId::listenerCrashed));
    }
}

TEST(PhraseLearning, ItsObserverOutlivesItSafely) {
    test::TemporaryDirectory folder("zelvo-learning");
    spotting::LearningObserver observer;
    {
        PhraseLearning learning(true, {}, spotting::SpotterCache(folder.path(), "m"));
        observer = learning.observer();
        observer({"민수", 0.5, false, ""});  // posted, never delivered
    }
    observer({"민수", 0.6, false, ""});
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace zelvo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return zelvo::test::exitCode(RUN_ALL_TESTS());
}
