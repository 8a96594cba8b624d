// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "spotting/spotter_recognizer.h"

namespace zelvo {

class AppModel;

// What the panel shows about call phrases being heard: in a Korean build that detection is
// experimental, how learning goes ("Learning 3 of 100: «민수»… 40 %") and what keeps it from
// starting; in both builds which phrases detection can hear, and why a phrase cannot. A phrase is
// learned when it is added, one at a time on a thread of its own (the GUI never waits; a waiting
// phrase costs its text), and its head leaves the cache once the removal can no longer be undone
// (forgetRemoved), so an undone removal costs no learning. A child of the AppModel it watches
// (objectName "phraseLearning").
class PhraseLearning final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExperimental READ isExperimental CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    // Learns one phrase's head (from the cache when it is there) against the other phrases, telling
    // progress; false when progress asked to cancel. Throws spotting::LearningError. Called on the
    // learning thread; none: phrases are learned only when detection starts.
    using LearnPhrase = std::function<bool(const std::string& phrase, const std::vector<std::string>& phrases,
                                           const spotting::LearningProgress& progress)>;
    // `checkProblem` says, on the learning thread, what keeps detection from starting (empty: nothing).
    PhraseLearning(bool isKorean, LearnPhrase learnPhrase, spotting::SpotterCache removals,
                   std::function<std::string()> checkProblem = {}, QObject* parent = nullptr);
    ~PhraseLearning() override;

    // Learning in this process with the learner `makeLearner` gives (made once, on the learning thread).
    using LearnerFactory = std::function<std::unique_ptr<spotting::PhraseLearner>()>;
    static LearnPhrase inProcess(LearnerFactory makeLearner);
    // Learning in a child process, `command` + `--learn-only --report-to-parent …` (this program's
    // `zelvo listen`), one per phrase, under a memory cap; a phrase `isLearned` says has its head
    // needs none. A child that dies is started again, twice; a third death fails the phrase with its
    // cause.
    static LearnPhrase inChildProcess(std::vector<std::string> command,
                                      std::function<bool(const std::string& phrase)> isLearned);
    // Whether the user's cache holds a head of the phrase for the installed model.
    static bool isInstalledHeadLearned(const std::string& phrase);

    // The one that belongs to `model`, if any.
    static PhraseLearning* of(const QObject& model);

    // How an English build decides that a phrase cannot be heard: a sentence why, empty when it can.
    void setHearingCheck(std::function<std::string(const std::string& phrase)> problem);
    // Whether detection can hear the phrase now: English, its words can be said; Korean, its head
    // is learned (one still learning is not yet heard).
    bool canHear(const QString& phrase) const;
    // Why it cannot be heard, for under the phrase; empty when it can or is still being learned.
    QString hearingProblem(const QString& phrase) const;
    qsizetype heardCount(const QStringList& phrases) const;

    // Learns what the model adds and forgets what it removes, from now on.
    void watch(AppModel& model);
    // The phrases now: those new are learned, those gone wait for forgetRemoved (what watch calls).
    void setPhrases(const QStringList& phrases);
    // Removes the heads of the phrases removed since and not added again; also on destruction.
    void forgetRemoved();

    bool isExperimental() const { return m_isKorean; }
    // Empty when nothing is being learned and nothing failed.
    QString statusText() const { return m_statusText; }

    // Takes reports from any thread; they reach statusText through the GUI thread's event loop.
    spotting::LearningObserver observer() const;

    // The learner over the installed model, espeak-ng and the user's cache; none without a model.
    static std::unique_ptr<spotting::PhraseLearner> installedLearner();

signals:
    void statusTextChanged(const QString& statusText);
    // canHear or hearingProblem may now answer otherwise.
    void hearingChanged();

private:
    struct Relay;
    struct Worker;
    void show(const spotting::LearningReport& report);

    bool m_isKorean;
    spotting::SpotterCache m_removals;
    QString m_statusText;
    std::set<std::string> m_known;
    std::set<std::string> m_learned;                // Korean: heads there
    std::map<std::string, std::string> m_failures;  // Korean: why a phrase could not be learned
    std::function<std::string(const std::string&)> m_hearingCheck;
    mutable std::map<std::string, std::string> m_checked;  // its answers, per phrase
    // The phrases sent to learning since it was last idle, in order: "learning 3 of 100".
    std::vector<std::string> m_batch;
    std::size_t m_batchDone = 0;
    std::set<std::string> m_removed;  // gone from the list, head kept for an undo
    std::shared_ptr<Relay> m_relay;
    std::unique_ptr<Worker> m_worker;
};

}  // namespace zelvo
