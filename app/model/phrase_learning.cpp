// SPDX-License-Identifier: Apache-2.0
#include "model/phrase_learning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "common/app_locale.h"
#include "detection/listener_process.h"
#include "model/app_model.h"
#include "model/qt_text.h"

namespace zelvo {

// The observer's way back to this object: reports after it is gone are dropped.
struct PhraseLearning::Relay {
    // Guards the target between the posting threads and the destructor, which clears it. It is
    // held while the call is queued, so the object cannot go away between the null test and
    // invokeMethod.
    std::mutex mutex;
    PhraseLearning* target = nullptr;

    void post(const spotting::LearningReport& report) {
        std::lock_guard lock(mutex);
        // The report is copied into the queued call because the learning thread goes on changing
        // its own one.
        if (target != nullptr) {
            // Queued with the target as context: Qt drops it if the target goes before delivery.
            QMetaObject::invokeMethod(
                target, [t = target, report] { t->show(report); }, Qt::QueuedConnection);
        }
    }
};

// One thread learning the phrases added, one at a time and in order; a waiting phrase is its text.
// Stopping, or the phrase's removal, cancels the one under way.
struct PhraseLearning::Worker {
    LearnPhrase learn;
    std::shared_ptr<Relay> relay;
    // Guards the queue, the phrases and the stopping flag, which the GUI thread writes while the
    // learning thread reads them. The other fields are set before the thread starts.
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::string> queue;
    std::vector<std::string> phrases;  // all of them now: what a phrase must not be taken for
    bool stopping = false;
    std::thread thread;

    std::function<std::string()> checkProblem;

    // The caller must hold the mutex, since setPhrases replaces the list from the GUI thread.
    bool isCurrent(const std::string& phrase) const {
        return std::find(phrases.begin(), phrases.end(), phrase) != phrases.end();
    }

    void run() {
        // Runs once, on the learning thread, so a slow check does not hold up the GUI. A problem
        // is only reported; the loop below still starts.
        if (checkProblem) {
            // A report without a phrase: what keeps Korean detection from starting at all.
            spotting::LearningReport problem;
            problem.failure = checkProblem();
            problem.finished = true;
            if (!problem.failure.empty()) {
                relay->post(problem);
            }
        }
        for (;;) {
            std::string phrase;
            std::vector<std::string> all;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                // Tested before the queue is read, so stopping abandons the phrases still waiting
                // instead of learning them first.
                if (stopping) {
                    return;
                }
                phrase = std::move(queue.front());
                queue.pop_front();
                if (!isCurrent(phrase)) {
                    continue;  // removed while it waited
                }
                // A copy, so that the long learning runs without the lock and setPhrases can
                // change the list meanwhile.
                all = phrases;
            }
            spotting::LearningReport report;
            report.phrase = phrase;
            try {
                // The callback both reports progress and decides whether to go on: false once the
                // worker stops or the phrase has left the list. The report is posted before the
                // lock is taken, so the relay's mutex and this one are not held together.
                const bool learned = learn(phrase, all, [&](double done) {
                    report.progress = done;
                    relay->post(report);
                    std::lock_guard lock(mutex);
                    return !stopping && isCurrent(phrase);
                });
                // No report is sent for a phrase that was cancelled; only success and
                // LearningError reach the finished report below.
                if (!learned) {
                    std::lock_guard lock(mutex);
                    if (stopping) {
                        return;
                    }
                    continue;  // removed while it was learned, or no learner
                }
            } catch (const spotting::LearningError& e) {
                report.failure = e.description;
            }
            report.finished = true;
            report.progress = 1.0;
            relay->post(report);
        }
    }
};

PhraseLearning::LearnPhrase PhraseLearning::inProcess(LearnerFactory makeLearner) {
    return [makeLearner = std::move(makeLearner), learner = std::shared_ptr<spotting::PhraseLearner>()](
               const std::string& phrase, const std::vector<std::string>& phrases,
               const spotting::LearningProgress& progress) mutable {
        // The learner is made at the first phrase, on the thread that learns, and kept for later
        // ones. If the factory gives none, it is asked again at the next phrase.
        if (!learner && makeLearner) {
            learner = makeLearner();
        }
        // No model: detection says why when it starts.
        return learner && learner->headFor(phrase, phrases, progress).has_value();
    };
}

// Each phrase gets its own listener process, and the returned function blocks until that process
// has finished, failed or been cancelled. It therefore belongs on the learning thread, not on the
// GUI thread.
PhraseLearning::LearnPhrase PhraseLearning::inChildProcess(
    std::vector<std::string> command, std::function<bool(const std::string&)> isLearned) {
    command.push_back("--learn-only");
    return [command = std::move(command), isLearned = std::move(isLearned)](
               const std::string& phrase, const std::vector<std::string>& phrases,
               const spotting::LearningProgress& progress) {
        // Spares the start of a process for a phrase whose head is already there.
        if (isLearned && isLearned(phrase)) {
            return true;
        }
        struct Outcome {
            std::mutex mutex;
            std::condition_variable changed;
            bool finished = false;
            // Separate from finished: the process can end without having reported the phrase as
            // learned, which is an error further down.
            bool ended = false;
            bool cancelled = false;
            std::optional<double> reported;  // progress not yet passed on
            std::string failure;
        };
        // Shared with the callbacks, so one that comes late still finds its state alive.
        auto outcome = std::make_shared<Outcome>();
        // Changes the outcome under its mutex and wakes the waiting loop after letting go of it.
        const auto settle = [outcome](auto change) {
            {
                std::lock_guard lock(outcome->mutex);
                change(*outcome);
            }
            outcome->changed.notify_all();
        };
        ListenerProcessOptions options;
        options.command = command;
        options.finishes = true;
        options.maxRestarts = 2;
        options.onFinished = [settle] { settle([](Outcome& o) { o.ended = true; }); };
        options.onLearning = [settle, phrase](const listener::Learning& report) {
            // Reports about other phrases must not finish or fail this one.
            if (report.phrase != phrase) {
                return;
            }
            settle([&](Outcome& o) {
                o.finished = report.finished;
                o.failure = report.failure;
                o.reported = report.progress;
            });
        };
        ListenerProcess child(std::string(rawValue(currentAppLocale())), std::move(options));
        // For "b" among "a", "b", "c" the child gets "b", "a", "c": the others are still passed.
        std::vector<std::string> ordered{phrase};  // the child learns the first
        for (const auto& other : phrases) {
            if (other != phrase) {
                ordered.push_back(other);
            }
        }
        child.start(ordered, {}, [settle](const DetectionError& error) {
            settle([&](Outcome& o) {
                o.ended = true;
                o.failure = error.localizedDescription();
            });
        });
        {
            // Progress is told on this thread; a child that says nothing for a second is asked
            // again whether to go on, so that stopping never waits on a stuck child.
            double done = 0.0;
            std::unique_lock lock(outcome->mutex);
            while (!outcome->finished && !outcome->ended) {
                // Returns early for a report or an end, otherwise after a second. When nothing new
                // came, the last progress is passed on again: after 0.4 and a silent second,
                // progress(0.4) is called once more, just to learn whether to go on.
                outcome->changed.wait_for(lock, std::chrono::seconds(1), [&] {
                    return outcome->finished || outcome->ended || outcome->reported.has_value();
                });
                if (outcome->finished || outcome->ended) {
                    break;
                }
                done = outcome->reported.value_or(done);
                outcome->reported.reset();
                // Released during the call, because progress takes other locks and the child's
                // callbacks need this one to deliver their reports.
                lock.unlock();
                const bool goOn = !progress || progress(done);
                lock.lock();
                if (!goOn) {
                    outcome->cancelled = true;
                    break;
                }
            }
        }
        // Stopped before the mutex is taken again, so a callback that still wants to settle is not
        // blocked by this thread.
        child.stop();
        std::lock_guard lock(outcome->mutex);
        // Cancelling is tested first, so a failure that arrives while the child is being stopped
        // is not reported as one of the phrase.
        if (outcome->cancelled) {
            return false;
        }
        if (!outcome->failure.empty()) {
            throw spotting::LearningError{outcome->failure};
        }
        if (!outcome->finished) {
            throw spotting::LearningError{appText(TextId::listenerEnded)};
        }
        return true;
    };
}

PhraseLearning::PhraseLearning(bool isKorean, LearnPhrase learnPhrase, spotting::SpotterCache removals,
                               std::function<std::string()> checkProblem, QObject* parent)
    : QObject(parent),
      m_isKorean(isKorean),
      m_removals(std::move(removals)),
      m_relay(std::make_shared<Relay>()) {
    // The name under which of() looks this object up among the model's direct children; the parent
    // has to be the model for that to work.
    setObjectName(QStringLiteral("phraseLearning"));
    m_relay->target = this;
    // Without Korean or without a learning function there is no worker and no thread, so the other
    // methods test m_worker first.
    if (m_isKorean && learnPhrase) {
        m_worker = std::make_unique<Worker>();
        m_worker->learn = std::move(learnPhrase);
        m_worker->relay = m_relay;
        m_worker->checkProblem = std::move(checkProblem);
        // Started last, since the thread reads the worker's fields without a lock. The plain
        // pointer holds because the destructor joins the thread before the worker is freed.
        m_worker->thread = std::thread([w = m_worker.get()] { w->run(); });
    }
}

PhraseLearning::~PhraseLearning() {
    forgetRemoved();
    {
        // Cut off before the join, so reports sent while the thread winds down go nowhere.
        // Observers handed out earlier keep the relay alive and then post to no one.
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            m_worker->stopping = true;
        }
        m_worker->wake.notify_all();
        // The phrase under way ends when the learner next calls progress and gets false; the join
        // waits for that.
        m_worker->thread.join();
    }
}

PhraseLearning* PhraseLearning::of(const QObject& model) {
    return model.findChild<PhraseLearning*>(QStringLiteral("phraseLearning"), Qt::FindDirectChildrenOnly);
}

void PhraseLearning::watch(AppModel& model) {
    // The phrases there already are looked up too: those learned are heard, the others learned.
    setPhrases(model.activeWakePhrases());
    connect(&model, &AppModel::activeWakePhrasesChanged, this, &PhraseLearning::setPhrases);
}

// Compares the new list with m_known: phrases that left lose their hearing state and their place
// in the batch, and new ones are queued. Their heads are not deleted here but in forgetRemoved.
void PhraseLearning::setPhrases(const QStringList& phrases) {
    if (!m_isKorean) {
        return;
    }
    const std::vector<std::string> now = toStd(phrases);
    const std::set<std::string> current(now.begin(), now.end());
    bool hearingMoved = false;
    for (const auto& gone : m_known) {
        if (!current.contains(gone)) {
            m_removed.insert(gone);  // its head stays while an undo may bring it back
            hearingMoved = m_learned.erase(gone) > 0 || m_failures.erase(gone) > 0 || hearingMoved;
            // The search begins after the finished entries, which keep counting. With "a" done and
            // "b", "c" waiting, removing "b" leaves two, so "c" is shown as 2 of 2.
            const auto waiting =
                std::find(m_batch.begin() + static_cast<std::ptrdiff_t>(m_batchDone), m_batch.end(), gone);
            if (waiting != m_batch.end()) {
                m_batch.erase(waiting);
            }
        }
    }
    for (const auto& phrase : now) {
        m_removed.erase(phrase);  // back again: its head is still there
    }
    if (m_worker) {
        // The list and the queue change under one lock. Otherwise the worker could take a new
        // phrase that is not yet in its list and skip it as removed.
        std::lock_guard lock(m_worker->mutex);
        m_worker->phrases = now;
        for (const auto& phrase : now) {
            if (!m_known.contains(phrase)) {
                m_worker->queue.push_back(phrase);
                m_batch.push_back(phrase);
            }
        }
    }
    if (m_worker) {
        m_worker->wake.notify_all();
    }
    // Replaced only now, as both loops above need the earlier set to tell removed and new phrases
    // apart.
    m_known = current;
    if (hearingMoved) {
        emit hearingChanged();
    }
}

void PhraseLearning::setHearingCheck(std::function<std::string(const std::string&)> problem) {
    m_hearingCheck = std::move(problem);
    // The cached answers came from the check before this one and would hide what the new check
    // says.
    m_checked.clear();
    emit hearingChanged();
}

// For Korean only a learned phrase can be heard. One still being learned gives false here and yet
// an empty hearingProblem, so the two are not opposites.
bool PhraseLearning::canHear(const QString& phrase) const {
    const std::string text = phrase.toStdString();
    if (m_isKorean) {
        return m_learned.contains(text);
    }
    return hearingProblem(phrase).isEmpty();
}

QString PhraseLearning::hearingProblem(const QString& phrase) const {
    const std::string text = phrase.toStdString();
    if (m_isKorean) {
        const auto failure = m_failures.find(text);
        return failure == m_failures.end()
                   ? QString()
                   : localized(TextId::cannotHearUnlearned, {{"reason", failure->second}});
    }
    if (!m_hearingCheck) {
        return {};
    }
    auto checked = m_checked.find(text);
    // The check runs once for each text and its answer is kept, an empty one included, until
    // setHearingCheck clears the cache.
    if (checked == m_checked.end()) {
        checked = m_checked.emplace(text, m_hearingCheck(text)).first;
    }
    return qText(checked->second);
}

qsizetype PhraseLearning::heardCount(const QStringList& phrases) const {
    return std::count_if(phrases.begin(), phrases.end(), [this](const QString& p) { return canHear(p); });
}

void PhraseLearning::forgetRemoved() {
    for (const auto& gone : m_removed) {
        // A phrase that is in the list again keeps its head.
        if (!m_known.contains(gone)) {
            m_removals.removeHead(gone);
        }
    }
    m_removed.clear();
}

// Captures the relay and not this object, so the observer may be called from another thread and
// may outlive this object.
spotting::LearningObserver PhraseLearning::observer() const {
    return [relay = m_relay](const spotting::LearningReport& report) { relay->post(report); };
}

void PhraseLearning::show(const spotting::LearningReport& report) {
    QString text;
    // Reports arrive queued, so the phrase may have been removed in the meantime; it must not be
    // entered as learned or failed then.
    const bool known = m_known.contains(report.phrase);
    if (report.finished && known) {
        // Heard once its head is there; a failure is said under the phrase.
        const bool changed = report.failure.empty()
                                 ? m_learned.insert(report.phrase).second
                                 : m_failures.insert_or_assign(report.phrase, report.failure).second;
        if (!report.failure.empty()) {
            m_learned.erase(report.phrase);
        }
        const auto at = std::find(m_batch.begin() + static_cast<std::ptrdiff_t>(m_batchDone), m_batch.end(),
                                  report.phrase);
        if (at != m_batch.end()) {
            // The batch keeps its finished phrases at the front. If "c" of "a", "b", "c" finishes
            // first, the order becomes "c", "b", "a" and the count 1.
            std::iter_swap(at, m_batch.begin() + static_cast<std::ptrdiff_t>(m_batchDone));
            ++m_batchDone;
        }
        // Cleared once all are done, so phrases added later are counted from 1 again.
        if (m_batchDone >= m_batch.size()) {
            m_batch.clear();
            m_batchDone = 0;
        }
        // A phrase learned before causes no second signal; a failure signals each time, as its
        // reason may differ.
        if (changed || !report.failure.empty()) {
            emit hearingChanged();
        }
    }
    if (report.bank) {
        if (!report.finished && report.progress < 1.0) {
            // Rounded down, so 0.999 shows 99 and the text does not claim 100 before the work is
            // done.
            const std::string percent = std::to_string(static_cast<int>(std::floor(report.progress * 100.0)));
            text = localized(TextId::spotterPreparing, {{"percent", percent}});
        }
    } else if (report.phrase.empty()) {
        text = localized(TextId::spotterUnavailable, {{"reason", report.failure}});
    } else if (!report.failure.empty()) {
        text =
            localized(TextId::spotterLearningFailed, {{"phrase", report.phrase}, {"reason", report.failure}});
    } else if (!report.finished && report.progress < 1.0) {
        const std::string percent = std::to_string(static_cast<int>(std::floor(report.progress * 100.0)));
        if (m_batch.size() > 1) {
            const std::string position = std::to_string(m_batchDone + 1);
            const std::string total = std::to_string(m_batch.size());
            text = localized(
                TextId::spotterLearningOf,
                {{"position", position}, {"total", total}, {"phrase", report.phrase}, {"percent", percent}});
        } else {
            text = localized(TextId::spotterLearning, {{"phrase", report.phrase}, {"percent", percent}});
        }
    }
    // Stays empty for a phrase learned without failure, which takes the progress text away again.
    m_statusText = text;
    emit statusTextChanged(m_statusText);
}

std::unique_ptr<spotting::PhraseLearner> PhraseLearning::installedLearner() {
    const SpeechEmbeddingModel model = SpeechEmbeddingModel::installed();
    std::string failure;
    std::shared_ptr<const SpeechEmbedding> embedding = SpeechEmbedding::load(model, failure);
    // Null tells inProcess that there is no learner; without a cache folder the heads could not be
    // stored.
    if (!embedding || spotting::SpotterCache::defaultFolder().empty()) {
        return nullptr;
    }
    return std::make_unique<spotting::PhraseLearner>(
        embedding, std::make_shared<spotting::EspeakSynthesizer>(),
        spotting::SpotterCache(spotting::SpotterCache::defaultFolder(),
                               spotting::fileChecksum(model.melSpectrogram, model.embedding)));
}

bool PhraseLearning::isInstalledHeadLearned(const std::string& phrase) {
    // The model's checksum is read once, on the learning thread that asks.
    static const spotting::SpotterCache cache = [] {
        const SpeechEmbeddingModel model = SpeechEmbeddingModel::installed();
        return spotting::SpotterCache(spotting::SpotterCache::defaultFolder(),
                                      spotting::fileChecksum(model.melSpectrogram, model.embedding));
    }();
    // A missing folder, checksum or head each gives false, so inChildProcess then starts a child
    // for the phrase.
    return !cache.folder().empty() && !cache.modelChecksum().empty() && cache.loadHead(phrase).has_value();
}

}  // namespace zelvo
