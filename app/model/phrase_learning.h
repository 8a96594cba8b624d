#pragma once

#include <memory>
#include <set>
#include <string>

#include <QObject>
#include <QString>
#include <QStringList>

#include "spotting/spotter_recognizer.h"

namespace zelvo {

class AppModel;

// What the panel shows about Korean call detection: that it is experimental, how learning a phrase
// goes ("Learning «민수»… 40 %") and what keeps it from starting. A phrase is learned when it is
// added, on a thread of its own (the GUI never waits), and its head leaves the cache once the
// removal can no longer be undone (forgetRemoved), so an undone removal costs no learning. A child
// of the AppModel it watches (objectName "phraseLearning").
class PhraseLearning final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isExperimental READ isExperimental CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    // `makeLearner` gives the learner a new phrase is learned with (none: phrases are learned only
    // when detection starts); called on the learning thread.
    using LearnerFactory = std::function<std::unique_ptr<spotting::PhraseLearner>()>;
    // `checkProblem` says, on the learning thread, what keeps detection from starting (empty: nothing).
    PhraseLearning(bool isKorean, LearnerFactory makeLearner, spotting::SpotterCache removals,
                   std::function<std::string()> checkProblem = {}, QObject* parent = nullptr);
    ~PhraseLearning() override;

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

private:
    struct Relay;
    struct Worker;
    void show(const spotting::LearningReport& report);

    bool m_isKorean;
    spotting::SpotterCache m_removals;
    QString m_statusText;
    std::set<std::string> m_known;
    std::set<std::string> m_removed;  // gone from the list, head kept for an undo
    std::shared_ptr<Relay> m_relay;
    std::unique_ptr<Worker> m_worker;
};

}  // namespace zelvo
