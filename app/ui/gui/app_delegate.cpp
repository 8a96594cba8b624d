// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/app_delegate.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <iostream>

#include "common/texts.h"
#include "model/app_model.h"
#include "ui/gui/call_detection_hud.h"
#include "ui/gui/content_view.h"
#include "ui/gui/desktop_notifier.h"
#include "ui/gui/panel_placement.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/symbol_image.h"

namespace zelvo::ui {

namespace {

// A tray click that lands on the icon while the panel is open first closes the panel (it holds
// the pointer and sees the click outside itself); the same click must not reopen it.
constexpr qint64 kReopenGuardMs = 300;

}  // namespace

// ---- PanelPopover ----

PanelPopover::PanelPopover(AppModel& model) : QWidget(nullptr) {
    setObjectName(QStringLiteral("ZelvoPanel"));
    setWindowTitle(QStringLiteral("Zelvo"));
    setAttribute(Qt::WA_QuitOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);  // room for the hairline border
    m_content = new ContentView(model, this);
    layout->addWidget(m_content);
    m_focusCheck.setSingleShot(true);
    m_focusCheck.setInterval(50);
    connect(&m_focusCheck, &QTimer::timeout, this, &PanelPopover::closeUnlessActive);
    setWindowed(false);
}

void PanelPopover::setWindowed(bool windowed) {
    const bool visible = isVisible();
    m_windowed = windowed;
    m_reconfiguring = true;
    setWindowFlags(windowed ? Qt::Window
                            : (Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::NoDropShadowWindowHint));
    layout()->setContentsMargins(windowed ? QMargins() : QMargins(1, 1, 1, 1));
    setFixedSize(preferredSize());
    if (visible) {
        show();
    }
    m_reconfiguring = false;
}

QSize PanelPopover::preferredSize() const {
    const int border = m_windowed ? 0 : 2;
    return QSize(contentWidth + border, m_content->preferredHeight(contentWidth) + border);
}

void PanelPopover::paintEvent(QPaintEvent*) {
    if (m_windowed) {
        return;
    }
    QPainter p(this);
    p.fillRect(rect(), style::separator(palette()).darker(style::isDark(palette()) ? 100 : 130));
}

void PanelPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_wasActive = false;
    m_focusCheck.stop();
    if (!m_windowed) {
        qApp->installEventFilter(this);
        QTimer::singleShot(0, this, &PanelPopover::holdPointer);  // once the window is mapped
    }
}

void PanelPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_focusCheck.stop();
    qApp->removeEventFilter(this);
    if (windowHandle()) {
        windowHandle()->setMouseGrabEnabled(false);
    }
    if (!m_reconfiguring) {
        emit closedByUser();
    }
}

void PanelPopover::holdPointer() {
    if (isVisible() && !m_windowed && windowHandle() && !QApplication::activePopupWidget()) {
        windowHandle()->setMouseGrabEnabled(true);
    }
}

void PanelPopover::keyPressEvent(QKeyEvent* event) {
    // The controls leave Escape alone (an open list takes its own): it closes the panel.
    if (!m_windowed && event->matches(QKeySequence::Cancel)) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PanelPopover::mousePressEvent(QMouseEvent* event) {
    if (!m_windowed && !rect().contains(event->position().toPoint())) {
        hide();  // a click outside, reported here while the pointer is held
        return;
    }
    QWidget::mousePressEvent(event);
}

bool PanelPopover::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        m_wasActive = true;
    } else if (event->type() == QEvent::WindowDeactivate && !m_windowed && m_wasActive) {
        // Another window has the focus now (Alt+Tab, a click the hold did not catch). A list of
        // the panel's own is no other window; look once the focus has settled.
        m_focusCheck.start();
    }
    return QWidget::event(event);
}

void PanelPopover::closeUnlessActive() {
    // A list of the panel's own that just closed hands the focus back to it, late on a busy machine:
    // the focus is given half a second to come back before the panel takes it for gone.
    if (m_popupClosed.isValid() && m_popupClosed.elapsed() < 500) {
        m_focusCheck.start();
        return;
    }
    // (isActiveWindow() holds for every shown tool window without a parent.)
    if (isVisible() && !m_windowed && QApplication::activeWindow() != this &&
        !QApplication::activePopupWidget()) {
        hide();
    }
}

bool PanelPopover::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->windowType() == Qt::Popup) {
        m_popupClosed.start();
        QTimer::singleShot(0, this, &PanelPopover::holdPointer);  // the list gave up the pointer
    }
    return QWidget::eventFilter(watched, event);
}

// ---- AppDelegate ----

AppDelegate::LaunchOptions AppDelegate::launchOptionsFromEnvironment() {
    LaunchOptions options;
    options.previewCallHUD = qEnvironmentVariableIsSet("ZELVO_PREVIEW_CALL_HUD") &&
                             qEnvironmentVariable("ZELVO_PREVIEW_CALL_HUD") == QStringLiteral("1");
    return options;
}

AppDelegate::AppDelegate(std::unique_ptr<AppModel> model, QObject* parent)
    : QObject(parent),
      m_model(std::move(model)),
      m_popover(std::make_unique<PanelPopover>(*m_model)),
      m_callDetectionHUD(std::make_unique<CallDetectionHUDController>()),
      m_desktopNotifier(std::make_unique<DesktopNotifier>()) {}

AppDelegate::~AppDelegate() {
    // Neither the model's callback nor the panel's last hide may reach a half-destroyed delegate.
    m_model->onCallDetected = nullptr;
    m_model->onShortcutModeChanged = nullptr;
    disconnect(m_popover.get(), nullptr, this, nullptr);
    delete m_aboutBox.data();
    delete m_helpBox.data();
}

void AppDelegate::applicationDidFinishLaunching(const LaunchOptions& options) {
    QPointer<AppDelegate> self(this);
    m_model->onCallDetected = [self](const QString& phrase) {
        if (self) {
            self->m_callDetectionHUD->show(phrase);
        }
    };
    // The shortcut changes the mode from any application: the new mode shows the same way.
    m_model->onShortcutModeChanged = [self](ListeningMode mode) {
        if (!self) {
            return;
        }
        const bool anc = mode == ListeningMode::anc;
        const TextId name = anc                                   ? TextId::modeAnc
                            : mode == ListeningMode::transparency ? TextId::modeTransparency
                                                                  : TextId::modeOff;
        const auto shortcut = self->m_model->hotKeySetting();
        self->m_callDetectionHUD->showMessage(
            QString::fromStdString(appText(TextId::shortcutModeTitle, {{"mode", appText(name)}})),
            QString::fromStdString(
                appText(TextId::shortcutModeSubtitle,
                        {{"shortcut", shortcut ? shortcut->displayName() : std::string()}})),
            anc ? QStringLiteral("ear.badge.waveform") : QStringLiteral("ear"));
    };
    connect(m_model.get(), &AppModel::callRecorded, this,
            [this](const QString& phrase, const QDateTime& time) {
                if (m_model->isCallNotificationEnabled()) {
                    m_desktopNotifier->notifyCall(phrase,
                                                  AppModel::recentCallText(RecentCall{phrase, time}, time));
                }
            });
    configurePopover();

    if (options.previewCallHUD) {
        // The preview is the one notice: once it has faded the program has nothing left to show.
        connect(m_callDetectionHUD.get(), &CallDetectionHUDController::noticeHidden, this,
                &AppDelegate::quitRequested);
        QTimer::singleShot(500, this, [self] {
            if (self) {
                self->m_callDetectionHUD->show(QStringLiteral("James"));
            }
        });
        return;
    }

    configureStatusItem();
    if (!m_model->isPermissionSetupComplete()) {
        // The first run opens the panel at once, as a window when there is no tray.
        if (!isTrayAvailable()) {
            openAsWindowWithoutTray();
            return;
        }
        QTimer::singleShot(0, this, [self] {
            if (!self) {
                return;
            }
            self->whenStatusItemPlaced([self] {
                if (self) {
                    self->showPopover();
                    self->m_model->preparePermissions();
                }
            });
        });
        return;
    }
    if (!isTrayAvailable()) {
        waitForTray(options.trayWait, options.trayPoll);
    }
}

bool AppDelegate::isTrayAvailable() const {
    return m_trayAvailable();
}

void AppDelegate::waitForTray(std::chrono::milliseconds wait, std::chrono::milliseconds poll) {
    // Started at login, Zelvo may come up before the tray host: give it a moment (timer
    // ticks, no busy waiting) before the panel opens as a window.
    m_trayWaitClock.start();
    m_trayPoll.setInterval(poll);
    connect(&m_trayPoll, &QTimer::timeout, this, [this, wait] {
        const bool tray = isTrayAvailable();
        if (!tray && m_trayWaitClock.elapsed() < wait.count()) {
            return;
        }
        m_trayPoll.stop();
        if (!tray) {
            openAsWindowWithoutTray();
        }
    });
    m_trayPoll.start();
}

void AppDelegate::openAsWindowWithoutTray() {
    std::cerr << "zelvo: no system tray is running; the panel opens as a window "
                 "(quit Zelvo with its power button)\n";
    const bool firstRun = !m_model->isPermissionSetupComplete();
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(0, this, [self, firstRun] {
        if (!self) {
            return;
        }
        self->showPopover();
        if (firstRun) {
            self->m_model->preparePermissions();
        }
    });
}

void AppDelegate::configurePopover() {
    connect(m_popover->contentView(), &ContentView::quitRequested, this, &AppDelegate::quitRequested);
    // The panel grows and shrinks with its content (a phrase added, a message shown).
    connect(m_popover->contentView(), &ContentView::preferredHeightChanged, this, [this] {
        if (isPopoverShown()) {
            placePopover();
        }
    });
    connect(m_popover.get(), &PanelPopover::closedByUser, this, [this] {
        m_sinceUserClose.start();
        m_model->noticeSeen();
        // A recording left on keeps the saved shortcut's grab released: the global shortcut
        // would stay dead until the panel is opened again.
        if (m_model->isRecordingShortcut()) {
            m_model->cancelShortcutRecording();
        }
        // Closing the only way into the app (no tray to reopen it from) ends it.
        if (m_popover->isWindowed() && !isTrayAvailable()) {
            emit quitRequested();
        }
    });
}

QIcon AppDelegate::statusIcon(TrayState state, bool isListening) {
    const QString symbol = firstAvailableSymbol(
        {QStringLiteral("ear.badge.waveform"), QStringLiteral("waveform.circle"), QStringLiteral("ear")});
    if (symbol.isEmpty()) {
        return {};
    }
    // Trays differ in colour, so the white glyph sits on Zelvo's own tile: blue while listening,
    // grey otherwise, so the state reads at a glance without a badge to decode.
    const bool listening = state == TrayState::listening || isListening;
    const QColor top = listening ? QColor(0x3d, 0x8b, 0xfd) : QColor(0x8e, 0x93, 0x9c);
    const QColor bottom = listening ? QColor(0x1f, 0x4f, 0xc4) : QColor(0x5c, 0x61, 0x6a);
    QIcon icon;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, side);
        gradient.setColorAt(0, top);
        gradient.setColorAt(1, bottom);
        const QRectF tile = QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(tile, side * 0.24, side * 0.24);
        const int glyph = qRound(side * 0.74);
        const QPixmap g = symbolPixmap(symbol, Qt::white, glyph);
        p.drawPixmap((side - glyph) / 2, (side - glyph) / 2, g);
        if (state == TrayState::attention) {
            // A red dot with a white ring in the lower right corner, as trays mark a problem.
            const qreal d = side * 0.46;
            const QRectF dot(side - d - 0.5, side - d - 0.5, d, d);
            p.setBrush(QColor(0xe5, 0x39, 0x35));
            p.setPen(QPen(Qt::white, std::max(1.0, side / 16.0)));
            p.drawEllipse(dot.adjusted(0.5, 0.5, -0.5, -0.5));
        }
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void AppDelegate::configureStatusItem() {
    m_statusMenu = std::make_unique<StatusMenu>(*m_model);
    connect(m_statusMenu.get(), &StatusMenu::openRequested, this, &AppDelegate::bringPanelForward);
    connect(m_statusMenu.get(), &StatusMenu::quitRequested, this, &AppDelegate::quitRequested);
    connect(m_statusMenu.get(), &StatusMenu::aboutRequested, this, [this] {
        showTextBox(m_aboutBox, QString::fromStdString(appText(TextId::aboutZelvo)), aboutText());
    });
    connect(m_statusMenu.get(), &StatusMenu::helpRequested, this,
            [this] { showTextBox(m_helpBox, QString::fromStdString(appText(TextId::help)), helpText()); });
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    // An XEmbed tray gets the menu from Qt on a right click; a StatusNotifierItem host reads
    // it over D-Bus and draws it itself.
    m_statusItem->setContextMenu(m_statusMenu.get());
    updateStatusItem();
    connect(m_model.get(), &AppModel::isDetectionEnabledChanged, this, &AppDelegate::updateStatusItem);
    connect(m_model.get(), &AppModel::errorMessageChanged, this, &AppDelegate::updateStatusItem);
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger) {
                    togglePopover();
                } else if (reason == QSystemTrayIcon::Context) {
                    showStatusMenuAtPointer();
                }
            });
    m_statusItem->show();
    m_statusNotifierItem = std::make_unique<StatusNotifierItem>();
    if (m_statusNotifierItem->takeOver(m_statusItem.get())) {
        m_shownTrayState.reset();
        updateStatusItem();
    } else {
        m_statusNotifierItem.reset();
    }
}

void AppDelegate::updateStatusItem() {
    if (!m_statusItem) {
        return;
    }
    const auto error = m_model->errorMessage();
    const bool listening = m_model->isDetectionEnabled();
    const TrayState state = trayState(listening, error, m_model->errorNeedsAttention());
    if (std::pair(state, listening) != m_shownTrayState) {
        // Trays re-read the whole icon on every change: set it only when the state moves.
        m_shownIcon = statusIcon(state, listening);
        m_statusItem->setIcon(m_shownIcon);
        m_shownTrayState = std::pair(state, listening);
        m_attentionIcon = statusIcon(TrayState::attention, listening);
    }
    const QString tip = trayToolTip(state, error);
    m_statusItem->setToolTip(tip);
    if (m_statusNotifierItem) {
        m_statusNotifierItem->update(m_shownIcon, m_attentionIcon, state == TrayState::attention, tip);
    }
}

void AppDelegate::showTextBox(QPointer<QWidget>& box, const QString& title, const QString& text) {
    if (!box) {
        auto* message = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Close);
        message->setObjectName(&box == &m_aboutBox ? QStringLiteral("aboutBox") : QStringLiteral("helpBox"));
        message->setAttribute(Qt::WA_QuitOnClose, false);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);  // the README's path can be copied
        message->setWindowModality(Qt::NonModal);
        box = message;
    }
    box->show();
    box->raise();
    box->activateWindow();
}

void AppDelegate::showStatusMenuAtPointer() {
    // Qt's XEmbed tray has already opened the menu by the time it reports the click.
    if (!m_statusMenu || m_statusMenu->isVisible()) {
        return;
    }
    if (isPopoverShown()) {
        closePopover();
    }
    m_statusMenu->popup(QCursor::pos());
}

bool AppDelegate::isStatusItemPlaced() const {
    if (!m_statusItem || !isTrayAvailable()) {
        return true;  // nothing to wait for
    }
    // Until the tray has embedded the icon Qt reports it at the screen's origin.
    const QRect g = m_statusItem->geometry();
    return g.isValid() && !g.isEmpty() && g.topLeft() != QPoint(0, 0);
}

void AppDelegate::whenStatusItemPlaced(std::function<void()> then, int attemptsLeft) {
    if (isStatusItemPlaced() || attemptsLeft <= 0) {
        then();
        return;
    }
    QPointer<AppDelegate> self(this);
    QTimer::singleShot(50, this, [self, then = std::move(then), attemptsLeft]() mutable {
        if (self) {
            self->whenStatusItemPlaced(std::move(then), attemptsLeft - 1);
        }
    });
}

bool AppDelegate::isPopoverShown() const {
    return m_popover->isVisible();
}

void AppDelegate::togglePopover() {
    if (isPopoverShown()) {
        closePopover();
    } else if (!m_sinceUserClose.isValid() || m_sinceUserClose.elapsed() >= kReopenGuardMs) {
        showPopover();
    }
}

void AppDelegate::bringPanelForward() {
    if (!isPopoverShown()) {
        showPopover();
        return;
    }
    // Left where the user put it: a window may have been moved or minimised.
    if (m_popover->isMinimized()) {
        m_popover->setWindowState(m_popover->windowState() & ~Qt::WindowMinimized);
    }
    m_popover->raise();
    m_popover->activateWindow();
}

void AppDelegate::showPopover() {
    if (!m_statusItem) {
        return;
    }
    const bool tray = isTrayAvailable();
    if (m_popover->isWindowed() == tray) {
        m_popover->setWindowed(!tray);
    }
    QRect icon = tray ? m_statusItem->geometry() : QRect();
    if (tray && (!icon.isValid() || icon.isEmpty())) {
        // A StatusNotifierItem host keeps the icon's place to itself: open where the user
        // clicked, which is on or next to the icon.
        icon = QRect(QCursor::pos(), QSize(1, 1));
    }
    QScreen* screen = icon.isValid() && !icon.isEmpty() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    m_popoverAnchor = icon;
    m_popoverScreen = screen;
    if (screen) {
        m_popover->setScreen(screen);
    }
    placePopover();
    m_popover->show();
    m_popover->raise();
    m_popover->activateWindow();
}

void AppDelegate::placePopover() {
    const QRect available = m_popoverScreen ? m_popoverScreen->availableGeometry() : QRect(0, 0, 1280, 800);
    QRect geometry = panelGeometry(m_popoverAnchor, m_popover->preferredSize(), available);
    // Moved since it was placed (a window by the user): it keeps its place, inside the screen.
    if (m_popover->isVisible() && m_popover->pos() != m_placedAt) {
        geometry.moveTopLeft(m_popover->pos());
        geometry.moveBottom(std::min(geometry.bottom(), available.bottom()));
        geometry.moveTop(std::max(geometry.top(), available.top()));
    }
    m_popover->setFixedSize(geometry.size());  // shorter on a small screen: the controls scroll
    m_popover->move(geometry.topLeft());
    m_placedAt = geometry.topLeft();
}

void AppDelegate::closePopover() {
    m_popover->hide();
    m_sinceUserClose.invalidate();  // our own close; the next click may open it at once
}

}  // namespace zelvo::ui
