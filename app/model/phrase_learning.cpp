#include "model/phrase_learning.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "model/app_model.h"
#include "model/qt_text.h"

namespace zelvo {

// The observer's way back to this object: reports after it is gone are dropped.
struct PhraseLearning::Relay {
    std::mutex mutex;
    PhraseLearning* target = nullptr;

    void post(const spotting::LearningReport& report) {
        std::lock_guard lock(mutex);
        if (target != nullptr) {
            // Queued with the target as context: Qt drops it if the target goes before delivery.
            QMetaObject::invokeMethod(
                target, [t = target, report] { t->show(report); }, Qt::QueuedConnection);
        }
    }
};

// One thread learning the phrases added, in order; stopping cancels the one under way.
struct PhraseLearning::Worker {
    LearnerFactory makeLearner;
    std::shared_ptr<Relay> relay;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::string, std::vector<std::string>>> queue;
    bool stopping = false;
    std::thread thread;

    std::function<std::string()> checkProblem;

    void run() {
        if (checkProblem) {
            // A report without a phrase: what keeps Korean detection from starting at all.
            spotting::LearningReport problem;
            problem.failure = checkProblem();
            problem.finished = true;
            if (!problem.failure.empty()) {
                relay->post(problem);
            }
        }
        std::unique_ptr<spotting::PhraseLearner> learner;
        // The bank of talk every phrase is learned against, made at the first Korean start, before any
        // phrase needs it; listening for phrases already learned goes on meanwhile.
        try {
            learner = makeLearner();
            if (learner && !learner->hasTalkBank()) {
                spotting::LearningReport report;
                report.bank = true;
                const auto bank = learner->talkBank([&](double done) {
                    report.progress = done;
                    relay->post(report);
                    std::lock_guard lock(mutex);
                    return !stopping;
                });
                if (!bank) {
                    return;  // stopped
                }
                report.finished = true;
                report.progress = 1.0;
                relay->post(report);
            }
        } catch (const spotting::LearningError&) {
            // Said by the first phrase that needs the bank.
        }
        for (;;) {
            std::pair<std::string, std::vector<std::string>> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || !queue.empty(); });
                if (stopping) {
                    return;
                }
                job = std::move(queue.front());
                queue.pop_front();
            }
            spotting::LearningReport report;
            report.phrase = job.first;
            try {
                if (!learner) {
                    learner = makeLearner();
                }
                if (!learner) {
                    return;  // no model: detection says why when it starts
                }
                const auto head = learner->headFor(job.first, job.second, [&](double done) {
                    report.progress = done;
                    relay->post(report);
                    std::lock_guard lock(mutex);
                    return !stopping;
                });
                if (!head) {
                    return;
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

PhraseLearning::PhraseLearning(bool isKorean, LearnerFactory makeLearner, spotting::SpotterCache removals,
                               std::function<std::string()> checkProblem, QObject* parent)
    : QObject(parent),
      m_isKorean(isKorean),
      m_removals(std::move(removals)),
      m_relay(std::make_shared<Relay>()) {
    setObjectName(QStringLiteral("phraseLearning"));
    m_relay->target = this;
    if (m_isKorean && makeLearner) {
        m_worker = std::make_unique<Worker>();
        m_worker->makeLearner = std::move(makeLearner);
        m_worker->relay = m_relay;
        m_worker->checkProblem = std::move(checkProblem);
        m_worker->thread = std::thread([w = m_worker.get()] { w->run(); });
    }
}

PhraseLearning::~PhraseLearning() {
    {
        std::lock_guard lock(m_relay->mutex);
        m_relay->target = nullptr;
    }
    if (m_worker) {
        {
            std::lock_guard lock(m_worker->mutex);
            m_worker->stopping = true;
        }
        m_worker->wake.notify_all();
        m_worker->thread.join();
    }
}

void PhraseLearning::watch(AppModel& model) {
    for (const auto& phrase : model.activeWakePhrases()) {
        m_known.insert(phrase.toStdString());
    }
    connect(&model, &AppModel::activeWakePhrasesChanged, this, &PhraseLearning::setPhrases);
}

void PhraseLearning::setPhrases(const QStringList& phrases) {
    if (!m_isKorean) {
        return;
    }
    const std::vector<std::string> now = toStd(phrases);
    const std::set<std::string> current(now.begin(), now.end());
    for (const auto& gone : m_known) {
        if (!current.contains(gone)) {
            m_removals.removeHead(gone);
        }
    }
    if (m_worker) {
        std::lock_guard lock(m_worker->mutex);
        for (const auto& phrase : now) {
            if (!m_known.contains(phrase)) {
                m_worker->queue.emplace_back(phrase, now);
            }
        }
    }
    if (m_worker) {
        m_worker->wake.notify_all();
    }
    m_known = current;
}

spotting::LearningObserver PhraseLearning::observer() const {
    return [relay = m_relay](const spotting::LearningReport& report) { relay->post(report); };
}

void PhraseLearning::show(const spotting::LearningReport& report) {
    QString text;
    if (report.bank) {
        if (!report.finished && report.progress < 1.0) {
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
        text = localized(TextId::spotterLearning, {{"phrase", report.phrase}, {"percent", percent}});
    }
    m_statusText = text;
    emit statusTextChanged(m_statusText);
}

std::unique_ptr<spotting::PhraseLearner> PhraseLearning::installedLearner() {
    const SpeechEmbeddingModel model = SpeechEmbeddingModel::installed();
    std::string failure;
    std::shared_ptr<const SpeechEmbedding> embedding = SpeechEmbedding::load(model, failure);
    if (!embedding || spotting::SpotterCache::defaultFolder().empty()) {
        return nullptr;
    }
    return std::make_unique<spotting::PhraseLearner>(
        embedding, std::make_shared<spotting::EspeakSynthesizer>(),
        spotting::SpotterCache(spotting::SpotterCache::defaultFolder(),
                               spotting::fileChecksum(model.melSpectrogram, model.embedding)));
}

}  // namespace zelvo
