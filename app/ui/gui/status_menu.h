// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMenu>
#include <QString>

#include <optional>

#include "airpods/listening_mode.h"

class QAction;
class QActionGroup;

namespace zelvo {
class AppModel;
}

namespace zelvo::ui {

// What the tray icon tells at a glance: listening, off, or an error the user should look at.
enum class TrayState { listening, off, attention };

// An error that needs the user wins over the detection switch: a failed start has already turned
// it off. A message that needs nothing (listening goes on on the automatic microphone) leaves the
// state to the switch.
TrayState trayState(bool isDetectionEnabled, const std::optional<QString>& errorMessage,
                    bool needsAttention = true);

// The tray tooltip for the state, in the interface language; an error also shows its text, and
// so does listening when a message is on show.
QString trayToolTip(TrayState state, const std::optional<QString>& errorMessage);

// The program's version, and where the package puts its README (beside the executable's prefix).
QString zelvoVersion();
QString readmePath();
// The texts of the About and Help boxes.
QString aboutText();
QString helpText();

// The tray icon's right-click menu, as Linux tray apps have it: Call Detection (a check item),
// the three AirPods modes (radio items, none marked while the AirPods cannot be reached), the
// recent calls, Open Zelvo, Help, About and the version, and Quit. It shows the model's state and
// calls model operations; Call Detection and the modes are disabled until the setup is done and
// while a helper command runs. GUI thread only.
class StatusMenu final : public QMenu {
    Q_OBJECT
public:
    explicit StatusMenu(AppModel& model, QWidget* parent = nullptr);

    QAction* detectionAction() const { return m_detection; }
    QAction* modeAction(ListeningMode mode) const;
    QAction* openAction() const { return m_open; }
    QAction* quitAction() const { return m_quit; }
    QAction* helpAction() const { return m_help; }
    QAction* aboutAction() const { return m_about; }
    QList<QAction*> recentCallActions() const { return m_calls; }

signals:
    void openRequested();
    void quitRequested();
    void helpRequested();
    void aboutRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void refreshRecentCalls();

    AppModel& m_model;
    QAction* m_detection = nullptr;
    QAction* m_modeTitle = nullptr;
    QActionGroup* m_modes = nullptr;
    QAction* m_anc = nullptr;
    QAction* m_transparency = nullptr;
    QAction* m_normal = nullptr;
    QAction* m_callsTitle = nullptr;
    QAction* m_noCalls = nullptr;
    QList<QAction*> m_calls;
    QAction* m_callsEnd = nullptr;  // the separator after them
    QAction* m_open = nullptr;
    QAction* m_help = nullptr;
    QAction* m_about = nullptr;
    QAction* m_version = nullptr;
    QAction* m_quit = nullptr;
};

}  // namespace zelvo::ui
