// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "ui/gui/status_menu.h"
#include "ui/gui/status_notifier_item.h"

namespace zelvo {
class AppModel;
}

namespace zelvo::ui {

class CallDetectionHUDController;
class ContentView;
class DesktopNotifier;

// The window that holds the panel: a frameless tool window under the tray icon that closes when
// the user clicks elsewhere, another window takes the focus, or on Escape; or an ordinary window
// when there is no tray to open it from. Not a Qt::Popup: the accessibility tree leaves popups
// out, and a screen reader could not explore the panel.
class PanelPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 420;

    explicit PanelPopover(AppModel& model);
    ContentView* contentView() const { return m_content; }
    bool isWindowed() const { return m_windowed; }
    // The window's size when the screen has room for all of it: as tall as its content.
    QSize preferredSize() const;
    void setWindowed(bool windowed);

signals:
    void closedByUser();  // hidden by the user (outside click, Escape, the window's close button)

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // While shown the pointer is held, as a popup holds it, so a click anywhere else arrives here
    // and closes the panel; a list opened in the panel takes the hold and gives it back closed.
    void holdPointer();
    void closeUnlessActive();

    ContentView* m_content = nullptr;
    bool m_windowed = false;
    bool m_reconfiguring = false;  // changing window flags hides the window; that is no close
    bool m_wasActive = false;      // focus went elsewhere only after the panel had it
    QTimer m_focusCheck;           // after a deactivation, once the focus has settled
    QElapsedTimer m_popupClosed;   // since a list of the panel's own closed
};

// The tray application: owns the one model, the panel, the call notice and the tray icon;
// wires a detected call to the notice; on a first run opens the panel and starts the
// permission setup. GUI thread only.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    struct LaunchOptions {
        bool previewCallHUD = false;  // "ZELVO_PREVIEW_CALL_HUD" is exactly "1"
        // With setup done but no tray yet (a login start before the tray host is up): how long
        // to wait for one, and how often to look, before the panel opens as a window.
        std::chrono::milliseconds trayWait = std::chrono::seconds(5);
        std::chrono::milliseconds trayPoll = std::chrono::milliseconds(250);
    };
    static LaunchOptions launchOptionsFromEnvironment();

    explicit AppDelegate(std::unique_ptr<AppModel> model, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Called once the event loop is about to run.
    void applicationDidFinishLaunching(const LaunchOptions& options);

    // The tray icon's left click (Activate of a StatusNotifierItem host).
    void togglePopover();
    // Another start of Zelvo asked for the app: opens the panel, or raises it when it is open.
    void bringPanelForward();

    AppModel& model() const { return *m_model; }
    PanelPopover* popover() const { return m_popover.get(); }
    CallDetectionHUDController& callDetectionHUD() const { return *m_callDetectionHUD; }
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    StatusMenu* statusMenu() const { return m_statusMenu.get(); }
    // The StatusNotifierItem a host reads, when there is such a host.
    StatusNotifierItem* statusNotifierItem() const { return m_statusNotifierItem.get(); }
    bool isPopoverShown() const;

    // The tray icon for a state: Zelvo's blue tile while listening (also with an error that needs
    // attention, `listening`), grey when off, with a red badge when an error needs attention.
    static QIcon statusIcon(TrayState state = TrayState::listening, bool listening = false);

    // Sends each call to the desktop's notification service while the panel's switch is on.
    DesktopNotifier& desktopNotifier() const { return *m_desktopNotifier; }
    // The About and Help boxes of the tray menu (created when first asked for).
    QWidget* aboutBox() const { return m_aboutBox.data(); }
    QWidget* helpBox() const { return m_helpBox.data(); }

    // Whether a tray can show the icon; QSystemTrayIcon::isSystemTrayAvailable unless a test
    // sets another probe (before applicationDidFinishLaunching).
    void setTrayAvailability(std::function<bool()> probe) { m_trayAvailable = std::move(probe); }

signals:
    void quitRequested();

private:
    void configurePopover();
    void configureStatusItem();
    void showPopover();
    // The panel's place and size for its content, under the icon it was opened from.
    void placePopover();
    void closePopover();
    // Icon and tooltip follow the detection switch and the error on show.
    void updateStatusItem();
    // A right click the tray did not answer with the menu (a StatusNotifierItem host calling
    // ContextMenu): the menu opens at the pointer.
    void showStatusMenuAtPointer();
    bool isStatusItemPlaced() const;
    // Runs `then` once the tray has placed the icon (so the panel opens under it), or after
    // about a second without a placement.
    void whenStatusItemPlaced(std::function<void()> then, int attemptsLeft = 20);
    bool isTrayAvailable() const;
    // Polls for a tray until `wait` has passed; none by then: the panel opens as a window.
    void waitForTray(std::chrono::milliseconds wait, std::chrono::milliseconds poll);
    void openAsWindowWithoutTray();
    void showTextBox(QPointer<QWidget>& box, const QString& title, const QString& text);

    std::unique_ptr<AppModel> m_model;
    std::unique_ptr<PanelPopover> m_popover;
    std::unique_ptr<CallDetectionHUDController> m_callDetectionHUD;
    std::unique_ptr<DesktopNotifier> m_desktopNotifier;
    QPointer<QWidget> m_aboutBox;
    QPointer<QWidget> m_helpBox;
    std::unique_ptr<StatusMenu> m_statusMenu;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    std::unique_ptr<StatusNotifierItem> m_statusNotifierItem;
    std::optional<std::pair<TrayState, bool>> m_shownTrayState;  // and whether listening
    QIcon m_shownIcon;
    QIcon m_attentionIcon;
    QRect m_popoverAnchor;  // the icon (or the pointer) the panel was opened from
    QPointer<QScreen> m_popoverScreen;
    QPoint m_placedAt;               // where placePopover put it last
    QElapsedTimer m_sinceUserClose;  // a tray click that closed the popup must not reopen it
    std::function<bool()> m_trayAvailable = &QSystemTrayIcon::isSystemTrayAvailable;
    QTimer m_trayPoll;
    QElapsedTimer m_trayWaitClock;
};

}  // namespace zelvo::ui
