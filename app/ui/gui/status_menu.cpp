// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/status_menu.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>

#include <string>

#include "common/texts.h"
#include "model/app_model.h"

namespace zelvo::ui {

namespace {

// Supplies the tray's state and texts and a menu that mirrors AppModel. StatusMenu creates its
// fixed actions once, in display order; after that, model signals run refresh for the detection
// switch and the modes, and refreshRecentCalls for the call entries. A click on detection or on a
// mode asks the model for the change and then rereads it, so the marks show the model's state and
// not the click. Open, help, about and quit only leave as signals for the owner to handle.
QString text(TextId id) {
    return QString::fromStdString(appText(id));
}

}  // namespace

TrayState trayState(bool isDetectionEnabled, const std::optional<QString>& errorMessage,
                    bool needsAttention) {
    // Attention needs both the flag and a text to show, and then outranks listening and off. An
    // error without the flag leaves the state alone: with detection on, the tray stays at
    // listening and trayToolTip adds the error as a second line.
    if (needsAttention && errorMessage && !errorMessage->isEmpty()) {
        return TrayState::attention;
    }
    return isDetectionEnabled ? TrayState::listening : TrayState::off;
}

QString trayToolTip(TrayState state, const std::optional<QString>& errorMessage) {
    switch (state) {
        case TrayState::listening:
            if (errorMessage && !errorMessage->isEmpty()) {
                return text(TextId::trayListening) + QLatin1Char('\n') + *errorMessage;
            }
            return text(TextId::trayListening);
        case TrayState::off:
            return text(TextId::trayOff);
        case TrayState::attention: {
            // A tooltip is a glance: a helper's whole output stays in the panel's banner.
            constexpr qsizetype kLongest = 300;
            QString error = errorMessage.value_or(QString());
            if (error.size() > kLongest) {
                // Cuts to 300 UTF-16 units, or to 299 when the unit at index 299 is a high
                // surrogate, so that a character stored as a pair is not split. The ellipsis comes
                // on top of that.
                error = error.left(error.at(kLongest - 1).isHighSurrogate() ? kLongest - 1 : kLongest) +
                        QChar(0x2026);
            }
            return text(TextId::trayAttention) + QLatin1Char('\n') + error;
        }
    }
    // The switch has no default; a value that no case handles still gets a tooltip.
    return QStringLiteral("Zelvo");
}

QString zelvoVersion() {
#ifdef ZELVO_VERSION
    // ZELVO_VERSION must expand to a quoted string, because QStringLiteral accepts only a literal.
    return QStringLiteral(ZELVO_VERSION);
#else
    return QCoreApplication::applicationVersion();
#endif
}

// With the program in /usr/bin this gives /usr/share/doc/zelvo/README.md. The ".." is folded as
// text, and whether the file exists is not checked.
QString readmePath() {
    // bin/zelvo beside share/doc/zelvo, as the package and `cmake --install` lay them out.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/doc/zelvo/README.md"));
}

QString aboutText() {
    return QString::fromStdString(appText(TextId::aboutText, {{"version", zelvoVersion().toStdString()},
                                                              {"readme", readmePath().toStdString()}}));
}

QString helpText() {
    return QString::fromStdString(appText(TextId::helpText, {{"readme", readmePath().toStdString()}}));
}

StatusMenu::StatusMenu(AppModel& model, QWidget* parent) : QMenu(parent), m_model(model) {
    setObjectName(QStringLiteral("ZelvoStatusMenu"));
    setTitle(QStringLiteral("Zelvo"));

    m_detection = addAction(text(TextId::callDetection));
    m_detection->setObjectName(QStringLiteral("detectionAction"));
    m_detection->setCheckable(true);
    // triggered fires on activation by the user, not on setChecked, so refresh can set the mark
    // without sending a new request to the model.
    connect(m_detection, &QAction::triggered, this, [this] {
        // The model decides (a start can fail); the check mark follows what it publishes.
        m_model.setDetectionEnabled(!m_model.isDetectionEnabled());
        refresh();
    });

    addSeparator();
    // A heading rather than a section: trays that draw the menu themselves drop section texts.
    m_modeTitle = addAction(text(TextId::airPodsMode));
    m_modeTitle->setEnabled(false);
    m_modes = new QActionGroup(this);
    m_modes->setExclusive(true);
    const auto addMode = [this](ListeningMode mode, const QString& label, const char* name) {
        QAction* action = addAction(label);
        action->setObjectName(QString::fromLatin1(name));
        action->setCheckable(true);
        m_modes->addAction(action);
        connect(action, &QAction::triggered, this, [this, mode] {
            // Clicking the mode already marked would clear its mark, as the group allows none to
            // be checked. No request goes out in that case, and refresh puts the mark back.
            if (mode != m_model.selectedMode()) {
                m_model.setAirPodsMode(mode);
            }
            // The radio mark moves only when the helper has reported the new mode.
            refresh();
        });
        return action;
    };
    m_anc = addMode(ListeningMode::anc, text(TextId::modeAnc), "ancAction");
    m_transparency =
        addMode(ListeningMode::transparency, text(TextId::modeTransparency), "transparencyAction");
    m_normal = addMode(ListeningMode::normal, text(TextId::modeOff), "offAction");
    // None is marked while the AirPods cannot be reached.
    m_modes->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);

    // Who called while the user was away.
    addSeparator();
    m_callsTitle = addAction(text(TextId::recentCalls));
    m_callsTitle->setEnabled(false);
    m_noCalls = addAction(text(TextId::recentCallsNone));
    m_noCalls->setObjectName(QStringLiteral("noCallsAction"));
    m_noCalls->setEnabled(false);
    // Also the anchor for the call entries: refreshRecentCalls inserts them before this separator,
    // so it has to exist before that method first runs.
    m_callsEnd = addSeparator();

    m_open = addAction(text(TextId::openZelvo));
    m_open->setObjectName(QStringLiteral("openAction"));
    connect(m_open, &QAction::triggered, this, &StatusMenu::openRequested);
    m_help = addAction(text(TextId::help));
    m_help->setObjectName(QStringLiteral("helpAction"));
    connect(m_help, &QAction::triggered, this, &StatusMenu::helpRequested);
    m_about = addAction(text(TextId::aboutZelvo));
    m_about->setObjectName(QStringLiteral("aboutAction"));
    connect(m_about, &QAction::triggered, this, &StatusMenu::aboutRequested);
    m_version = addAction(
        QString::fromStdString(appText(TextId::versionLine, {{"version", zelvoVersion().toStdString()}})));
    m_version->setObjectName(QStringLiteral("versionAction"));
    m_version->setEnabled(false);
    addSeparator();
    m_quit = addAction(text(TextId::quit));
    m_quit->setObjectName(QStringLiteral("quitAction"));
    connect(m_quit, &QAction::triggered, this, &StatusMenu::quitRequested);

    // Connected once all the actions exist, since refresh and refreshRecentCalls use them without
    // null tests. The signals report changes only, so the two direct calls at the end fill in the
    // starting state.
    connect(&m_model, &AppModel::isDetectionEnabledChanged, this, &StatusMenu::refresh);
    connect(&m_model, &AppModel::selectedModeChanged, this, &StatusMenu::refresh);
    connect(&m_model, &AppModel::isCommandRunningChanged, this, &StatusMenu::refresh);
    connect(&m_model, &AppModel::isPermissionSetupCompleteChanged, this, &StatusMenu::refresh);
    connect(&m_model, &AppModel::airPodsStateChanged, this, &StatusMenu::refresh);
    connect(&m_model, &AppModel::recentCallsChanged, this, &StatusMenu::refreshRecentCalls);
    refresh();
    refreshRecentCalls();
}

void StatusMenu::showEvent(QShowEvent* event) {
    refreshRecentCalls();  // a call of yesterday shows its date
    QMenu::showEvent(event);
}

// Reuses the entries: their number is matched to the model's calls, then each text is rewritten,
// so entry i shows call i. Going from 3 calls to 5 adds two actions before m_callsEnd, and going
// back to 3 deletes the last two. All texts are redone even when the number is unchanged, because
// they depend on the current time as well as on the call.
void StatusMenu::refreshRecentCalls() {
    const auto& calls = m_model.recentCalls();
    const QDateTime now = m_model.now();
    while (m_calls.size() > qsizetype(calls.size())) {
        QAction* gone = m_calls.takeLast();
        removeAction(gone);
        delete gone;
    }
    while (m_calls.size() < qsizetype(calls.size())) {
        auto* action = new QAction(this);
        action->setObjectName(QStringLiteral("recentCallAction"));
        action->setEnabled(false);  // a record, nothing to do
        insertAction(m_callsEnd, action);
        m_calls.push_back(action);
    }
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        m_calls[i]->setText(AppModel::recentCallText(calls[std::size_t(i)], now));
    }
    m_noCalls->setVisible(calls.empty());
}

QAction* StatusMenu::modeAction(ListeningMode mode) const {
    switch (mode) {
        case ListeningMode::anc:
            return m_anc;
        case ListeningMode::transparency:
            return m_transparency;
        case ListeningMode::normal:
            return m_normal;
    }
    // refresh uses the result without a null test, which holds because it asks only for the three
    // modes handled above. A new mode needs its case here before it joins the list in refresh.
    return nullptr;
}

void StatusMenu::refresh() {
    // As in the panel: nothing to switch before the setup, nothing while a helper run is out.
    const bool usable = m_model.isPermissionSetupComplete() && !m_model.isCommandRunning();
    const AirPodsState airPods = m_model.airPodsState();
    // The unknown state counts as well, so the selected mode keeps its mark until the model
    // reports a state other than these two.
    const bool isModeKnown = airPods == AirPodsState::unknown || airPods == AirPodsState::ready;
    m_detection->setChecked(m_model.isDetectionEnabled());
    m_detection->setEnabled(usable);
    for (const ListeningMode mode :
         {ListeningMode::anc, ListeningMode::transparency, ListeningMode::normal}) {
        QAction* action = modeAction(mode);
        // In the ready state with transparency selected, only that action is checked. In a state
        // where the mode is not known, all three are cleared, although the model may still hold a
        // selected mode.
        action->setChecked(isModeKnown && mode == m_model.selectedMode());
        // Depends on setup and on a running command, not on the AirPods state: a mode can be
        // clicked even while none is marked.
        action->setEnabled(usable);
    }
}

}  // namespace zelvo::ui
