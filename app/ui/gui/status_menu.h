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

// An error on show wins over the detection switch: a failed start has already turned it off.
TrayState trayState(bool isDetectionEnabled, const std::optional<QString>& errorMessage);

// The tray tooltip for the state, in the interface language; an error also shows its text.
QString trayToolTip(TrayState state, const std::optional<QString>& errorMessage);

// The tray icon's right-click menu, as Linux tray apps have it: Call Detection (a check item),
// the three AirPods modes (radio items), Open Zelvo and Quit. It shows the model's state and calls
// model operations; every item but Open and Quit is disabled until the setup is done and while a
// helper command runs. GUI thread only.
class StatusMenu final : public QMenu {
    Q_OBJECT
public:
    explicit StatusMenu(AppModel& model, QWidget* parent = nullptr);

    QAction* detectionAction() const { return m_detection; }
    QAction* modeAction(ListeningMode mode) const;
    QAction* openAction() const { return m_open; }
    QAction* quitAction() const { return m_quit; }

signals:
    void openRequested();
    void quitRequested();

private:
    void refresh();

    AppModel& m_model;
    QAction* m_detection = nullptr;
    QAction* m_modeTitle = nullptr;
    QActionGroup* m_modes = nullptr;
    QAction* m_anc = nullptr;
    QAction* m_transparency = nullptr;
    QAction* m_normal = nullptr;
    QAction* m_open = nullptr;
    QAction* m_quit = nullptr;
};

}  // namespace zelvo::ui
