// SPDX-License-Identifier: Apache-2.0
// The tray shell on the offscreen platform (which has no tray): launch paths, the notice wiring,
// quitting, and where the panel opens.
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "common/app_locale.h"
#include "model/app_model.h"
#include "panel_doubles.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/call_detection_hud.h"
#include "ui/gui/content_view.h"
#include "ui/gui/panel_placement.h"

using zelvo::ui::AppDelegate;
using zelvo::ui::PanelPopover;
using zelvo::uitest::ModelRig;

namespace {

// A delegate whose model comes from the rig (the rig keeps the doubles).
struct Shell {
    explicit Shell(ModelRig& rig) {
        rig.build();
        delegate = std::make_unique<AppDelegate>(std::move(rig.model));
    }
    ~Shell() { delegate.reset(); }
    std::unique_ptr<AppDelegate> delegate;
};

// Launch options that wait `wait` for a tray before the panel opens as a window.
AppDelegate::LaunchOptions waitingForTray(std::chrono::milliseconds wait,
                                          std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
    AppDelegate::LaunchOptions options;
    options.trayWait = wait;
    options.trayPoll = poll;
    return options;
}

const AppDelegate::LaunchOptions kQuickFallback = waitingForTray(std::chrono::milliseconds(100));

// What the app writes to standard error while this lives.
class CapturedStderr {
public:
    CapturedStderr() : m_old(std::cerr.rdbuf(m_text.rdbuf())) {}
    ~CapturedStderr() { std::cerr.rdbuf(m_old); }
    int count(const std::string& what) const {
        const std::string text = m_text.str();
        int n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
            ++n;
        }
        return n;
    }

private:
    std::ostringstream m_text;
    std::streambuf* m_old;
};

const std::string kNoTrayLine = "no system tray is running";

}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT

private slots:
    void panelPlacement_data() {
        QTest::addColumn<QRect>("icon");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        const QRect screen(0, 0, 1920, 1080);
        QTest::newRow("centred under the icon")
            << QRect(900, 0, 24, 24) << screen << QRect(701, 28, 422, 562);
        QTest::newRow("kept inside the right edge")
            << QRect(1890, 2, 24, 24) << screen << QRect(1498, 30, 422, 562);
        QTest::newRow("kept inside the left edge") << QRect(4, 2, 24, 24) << screen << QRect(0, 30, 422, 562);
        QTest::newRow("above an icon at the bottom")
            << QRect(1800, 1056, 24, 24) << QRect(0, 0, 1920, 1080) << QRect(1498, 490, 422, 562);
        QTest::newRow("second monitor")
            << QRect(2500, 0, 24, 24) << QRect(1920, 0, 1280, 800) << QRect(2301, 28, 422, 562);
        QTest::newRow("unknown icon: top-right corner")
            << QRect() << QRect(0, 28, 1920, 1052) << QRect(1490, 36, 422, 562);
        // QT_SCALE_FACTOR=2 on 1600 x 1000: a shorter panel (it scrolls) that stays on the screen.
        QTest::newRow("small screen, icon at the top")
            << QRect(700, 0, 24, 24) << QRect(0, 28, 800, 472) << QRect(378, 28, 422, 472);
        QTest::newRow("small screen, pointer on a bottom bar")
            << QRect(400, 495, 1, 1) << QRect(0, 0, 800, 470) << QRect(189, 0, 422, 470);
        QTest::newRow("small screen, unknown icon")
            << QRect() << QRect(0, 0, 800, 500) << QRect(370, 0, 422, 500);
        QTest::newRow("narrow screen")
            << QRect(300, 0, 24, 24) << QRect(0, 0, 400, 600) << QRect(0, 28, 400, 562);
    }
    void panelPlacement() {
        QFETCH(QRect, icon);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(zelvo::ui::panelGeometry(icon, QSize(422, 562), available), expected);
    }

    void previewVariable_data() {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("set");
        QTest::addColumn<bool>("preview");
        QTest::newRow("1") << QByteArray("1") << true << true;
        QTest::newRow("true") << QByteArray("true") << true << false;
        QTest::newRow("01") << QByteArray("01") << true << false;
        QTest::newRow("empty") << QByteArray("") << true << false;
        QTest::newRow("unset") << QByteArray() << false << false;
    }
    void previewVariable() {
        QFETCH(QByteArray, value);
        QFETCH(bool, set);
        QFETCH(bool, preview);
        if (set) {
            qputenv("ZELVO_PREVIEW_CALL_HUD", value);
        } else {
            qunsetenv("ZELVO_PREVIEW_CALL_HUD");
        }
        QCOMPARE(AppDelegate::launchOptionsFromEnvironment().previewCallHUD, preview);
        qunsetenv("ZELVO_PREVIEW_CALL_HUD");
    }

    // Preview: the notice for James about half a second after launch; no tray icon, no setup.
    void previewShowsTheNoticeOnly() {
        ModelRig rig;
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        QSignalSpy shown(&d.callDetectionHUD(), &zelvo::ui::CallDetectionHUDController::noticeShown);
        QElapsedTimer clock;
        clock.start();
        d.applicationDidFinishLaunching({.previewCallHUD = true});
        QVERIFY(!d.statusItem());
        QTRY_COMPARE_WITH_TIMEOUT(shown.count(), 1, 3000);
        QVERIFY(clock.elapsed() >= 450);
        QCOMPARE(shown.at(0).at(0).toString(), QStringLiteral("James"));
        QVERIFY(!d.isPopoverShown());
        QVERIFY(!d.model().isCommandRunning());
        QVERIFY(!d.model().isPermissionSetupComplete());
        // The preview ends the program once the notice has faded, not before.
        QSignalSpy quit(&d, &AppDelegate::quitRequested);
        QTRY_VERIFY_WITH_TIMEOUT(d.callDetectionHUD().isFadingOut() || !quit.isEmpty(), 4000);
        QVERIFY(quit.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(quit.count(), 1, 2000);
        QVERIFY(!d.callDetectionHUD().panel()->isVisible());
    }

    // The panel closes as a popup would: on Escape, a click outside it, or another window taking
    // the focus; not on a click inside or its own list opening. Unlike a popup it is in the
    // accessibility tree, where a screen reader explores it.
    void panelClosesLikeAPopupButIsInTheAccessibilityTree() {
        for (const char* how : {"Escape", "click outside", "another window"}) {
            ModelRig rig;
            rig.setUpComplete({"Ann"});
            rig.microphones->set({{"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone"}});
            Shell shell(rig);
            AppDelegate& d = *shell.delegate;
            d.setTrayAvailability([] { return true; });
            d.applicationDidFinishLaunching(kQuickFallback);
            d.togglePopover();
            PanelPopover* panel = d.popover();
            QTRY_COMPARE(QApplication::activeWindow(), panel);
            QCOMPARE(panel->windowType(), Qt::Tool);
            QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
            bool listed = false;
            for (int i = 0; i < app->childCount(); ++i) {
                listed = listed || app->child(i)->object() == panel;
            }
            QVERIFY(listed);

            QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(30, 30));
            auto* picker = panel->findChild<QComboBox*>(QStringLiteral("microphonePicker"));
            QTRY_COMPARE(picker->count(), 2);
            picker->showPopup();
            QTRY_VERIFY(picker->view()->window()->isVisible());
            QTest::qWait(120);
            QVERIFY2(d.isPopoverShown(), how);
            picker->hidePopup();
            QTRY_VERIFY(!picker->view()->window()->isVisible());
            QTest::qWait(120);
            QVERIFY2(d.isPopoverShown(), how);

            QWidget other;
            const QString way = QString::fromLatin1(how);
            if (way == QLatin1String("Escape")) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            } else if (way == QLatin1String("click outside")) {
                // As the held pointer reports it: to the panel, outside its rectangle.
                QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(-40, panel->height() + 40));
            } else {
                other.setGeometry(100, 100, 200, 100);
                other.show();
                other.activateWindow();
            }
            QTRY_VERIFY2(!d.isPopoverShown(), how);
        }
    }

    // The panel is as tall as what it shows, without scrolling while the screen has room: with one
    // phrase shorter than the 562 px it once always was, taller after more are added while it is open
    // (its top stays under the pointer), and as the setup completes in it.
    void panelIsAsTallAsItsContent() {
        for (const bool setUp : {true, false}) {
            ModelRig rig;
            if (setUp) {
                rig.setUpComplete({"Ann"});
            } else {
                rig.airPods->hold();
            }
            Shell shell(rig);
            AppDelegate& d = *shell.delegate;
            d.setTrayAvailability([] { return true; });
            d.applicationDidFinishLaunching(kQuickFallback);
            QCursor::setPos(QPoint(900, 300));
            QTRY_COMPARE(QCursor::pos(), QPoint(900, 300));
            if (setUp) {
                d.togglePopover();
            }
            QTRY_VERIFY(d.isPopoverShown());
            PanelPopover* panel = d.popover();
            auto* scroll = panel->findChild<QScrollArea*>(QStringLiteral("mainScroll"));
            QTRY_COMPARE(panel->height(), panel->preferredSize().height());
            const int first = panel->height();
            QVERIFY2(first < 562, qPrintable(QString::number(first)));
            const int top = panel->y();
            zelvo::AppModel& model = d.model();
            if (setUp) {
                for (const char* phrase : {"Alex", "Sam", "Minsu", "Dan", "Grace", "James"}) {
                    model.setWakePhraseDraft(QString::fromLatin1(phrase));
                    model.addWakePhraseFromDraft();
                }
            } else {
                QTRY_VERIFY(model.isCommandRunning());
                rig.airPods->release();
                QTRY_VERIFY(model.isPermissionSetupComplete());
            }
            QTRY_VERIFY(panel->height() > first);
            QTRY_COMPARE(panel->height(), panel->preferredSize().height());
            QCOMPARE(panel->y(), top);
            QVERIFY(scroll->isVisible());
            QTRY_COMPARE(scroll->verticalScrollBar()->maximum(), 0);
            auto* clear = panel->findChild<QWidget*>(QStringLiteral("clearShortcutButton"));
            QVERIFY(panel->rect().contains(QRect(clear->mapTo(panel, QPoint(0, 0)), clear->size())));
        }
    }

    // First run: the panel opens at once (no waiting for a tray) and the setup starts. Without a
    // tray the panel is a window.
    void firstRunOpensThePanelAndStartsSetup() {
        ModelRig rig;
        rig.airPods->hold();
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        CapturedStderr errors;
        d.applicationDidFinishLaunching(waitingForTray(std::chrono::minutes(1)));
        QVERIFY(d.statusItem());
        QTRY_VERIFY(d.isPopoverShown());
        QTRY_VERIFY(d.model().isCommandRunning());  // preparePermissions is running
        QVERIFY(d.popover()->isWindowed());
        QCOMPARE(d.popover()->contentView()->size(),
                 QSize(PanelPopover::contentWidth,
                       d.popover()->contentView()->preferredHeight(PanelPopover::contentWidth)));
        QCOMPARE(errors.count(kNoTrayLine), 1);
        rig.airPods->release();  // the model waits for its command in flight when it goes
    }

    // Setup done but no tray to open the panel from: after waiting for one it opens anyway, so
    // the app is usable, and closing it ends the app.
    void withoutTrayThePanelOpensAndClosingItQuits() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        QSignalSpy quit(&d, &AppDelegate::quitRequested);
        int probes = 0;
        d.setTrayAvailability([&probes] {
            ++probes;
            return false;
        });
        CapturedStderr errors;
        QElapsedTimer clock;
        clock.start();
        d.applicationDidFinishLaunching(waitingForTray(std::chrono::milliseconds(300)));
        QCOMPARE(errors.count(kNoTrayLine), 0);  // not before the wait is over
        QTRY_VERIFY(d.isPopoverShown());
        QVERIFY(clock.elapsed() >= 300);
        QVERIFY(probes > 2);  // it kept looking
        QCOMPARE(errors.count(kNoTrayLine), 1);
        QVERIFY(d.popover()->isWindowed());
        QVERIFY(!d.model().isCommandRunning());
        QCOMPARE(quit.count(), 0);
        d.popover()->close();
        QCOMPARE(quit.count(), 1);
    }

    // However the panel goes away while a shortcut is being recorded, the recording ends and the
    // saved shortcut is grabbed again.
    // Settings reset at start: the first start's setup succeeds with the notice still on the
    // panel, and closing the panel that showed it is what retires it.
    void theSettingsResetNoticeStaysUntilThePanelThatShowedItCloses() {
        ModelRig rig;
        rig.store->note = "The settings file was damaged and Zelvo started with defaults.";
        const auto note = std::optional<QString>(QString::fromStdString(*rig.store->note));
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.applicationDidFinishLaunching(kQuickFallback);
        QTRY_VERIFY(d.isPopoverShown());
        QTRY_VERIFY(!d.model().isCommandRunning());
        QVERIFY(d.model().isPermissionSetupComplete());
        QCOMPARE(d.model().errorMessage(), note);
        d.togglePopover();
        QVERIFY(!d.isPopoverShown());
        QCOMPARE(d.model().errorMessage(), std::nullopt);
    }

    void closingThePanelCancelsTheRecording_data() {
        QTest::addColumn<bool>("popup");
        QTest::addColumn<QString>("how");
        for (const bool popup : {false, true}) {
            const char* form = popup ? "popup" : "window";
            for (const char* how : {"close", "hide", "tray click"}) {
                QTest::addRow("%s, %s", form, how) << popup << QString::fromLatin1(how);
            }
        }
    }
    void closingThePanelCancelsTheRecording() {
        QFETCH(bool, popup);
        QFETCH(QString, how);
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.store->values["hotKeyKeyCode"] = std::uint32_t{45};
        rig.store->values["hotKeyModifiers"] = std::uint32_t{0x1000 | 0x800};
        rig.store->values["hotKeyDisplayKey"] = std::string("K");
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.applicationDidFinishLaunching(kQuickFallback);
        QTRY_VERIFY(d.isPopoverShown());
        const auto saved = rig.hotKeys->registered;
        QVERIFY(saved.has_value());
        if (popup) {
            d.popover()->setWindowed(false);  // as under a tray; offscreen has none
            QVERIFY(d.isPopoverShown());
        }
        d.model().startShortcutRecording();
        QVERIFY(d.model().isRecordingShortcut());
        QVERIFY(!rig.hotKeys->registered);

        if (how == QStringLiteral("close")) {
            d.popover()->close();
        } else if (how == QStringLiteral("hide")) {  // an outside click or Escape on the popup
            d.popover()->hide();
        } else {
            d.togglePopover();
        }
        QVERIFY(!d.isPopoverShown());
        QVERIFY(!d.model().isRecordingShortcut());
        QCOMPARE(rig.hotKeys->registered, saved);
    }

    // A login start before the tray host is up: a tray that comes during the wait gets the icon
    // and the panel stays closed.
    void aTrayThatComesDuringTheWaitKeepsThePanelClosed() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        bool tray = false;
        int probes = 0;
        d.setTrayAvailability([&] {
            ++probes;
            return tray;
        });
        CapturedStderr errors;
        d.applicationDidFinishLaunching(waitingForTray(std::chrono::minutes(1)));
        QTRY_VERIFY(probes > 3);
        QVERIFY(!d.isPopoverShown());
        tray = true;
        const int seen = probes;
        QTRY_VERIFY(probes > seen);
        const int afterTray = probes;
        QTest::qWait(200);
        QCOMPARE(probes, afterTray);  // it stopped looking
        QVERIFY(!d.isPopoverShown());
        QCOMPARE(errors.count(kNoTrayLine), 0);
        d.togglePopover();  // the tray icon's click
        QVERIFY(d.isPopoverShown());
        QVERIFY(!d.popover()->isWindowed());
    }

    // A tray that comes after the panel opened as a window: closing the window no longer ends
    // the app, and the next opening is the popup under the icon.
    void aTrayThatComesLaterGetsThePopupNextTime() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        bool tray = false;
        d.setTrayAvailability([&] { return tray; });
        QSignalSpy quit(&d, &AppDelegate::quitRequested);
        CapturedStderr errors;
        d.applicationDidFinishLaunching(kQuickFallback);
        QTRY_VERIFY(d.isPopoverShown());
        QVERIFY(d.popover()->isWindowed());
        tray = true;
        d.popover()->close();
        QCOMPARE(quit.count(), 0);
        QTest::qWait(400);  // past the guard against a tray click that just closed it
        d.togglePopover();
        QVERIFY(d.isPopoverShown());
        QVERIFY(!d.popover()->isWindowed());
        QCOMPARE(errors.count(kNoTrayLine), 1);
    }

    void detectedCallShowsTheNotice() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.applicationDidFinishLaunching({});
        QVERIFY(d.model().onCallDetected);
        d.model().onCallDetected(QStringLiteral("Ann"));
        QVERIFY(d.callDetectionHUD().panel()->isVisible());
        QCOMPARE(d.callDetectionHUD().view()->targetPhrase(), QStringLiteral("Ann"));
    }

    // The global shortcut's mode change shows the new mode in the notice's place, once the
    // AirPods have taken it.
    void theShortcutsModeChangeShowsTheNewMode() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.store->values["hotKeyKeyCode"] = std::uint32_t{45};
        rig.store->values["hotKeyModifiers"] = std::uint32_t{0x1000 | 0x800};
        rig.store->values["hotKeyDisplayKey"] = std::string("K");
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.applicationDidFinishLaunching({});
        rig.hotKeys->press();
        QTRY_VERIFY(d.callDetectionHUD().panel()->isVisible());
        const bool english = zelvo::currentAppLocale() == zelvo::AppLocale::english;
        QCOMPARE(d.callDetectionHUD().view()->displayedTitle(),
                 english ? QStringLiteral("AirPods: Transparency") : QStringLiteral("AirPods 모드: 주변음"));
        QVERIFY(d.callDetectionHUD().view()->accessibleName().contains(QStringLiteral("Ctrl+Alt+K")));
    }

    void quitButtonEndsTheApp() {
        ModelRig rig;
        rig.setUpComplete();
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        QSignalSpy quit(&d, &AppDelegate::quitRequested);
        d.applicationDidFinishLaunching(kQuickFallback);
        QTRY_VERIFY(d.isPopoverShown());
        QToolButton* button = nullptr;
        for (auto* b : d.popover()->findChildren<QToolButton*>(QStringLiteral("quitButton"))) {
            if (b->isVisible()) {
                button = b;
            }
        }
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(quit.count() >= 1);
    }

    void trayIconExists() {
        const QIcon icon = AppDelegate::statusIcon();
        QVERIFY(!icon.isNull());
        QVERIFY(!icon.pixmap(22, 22).isNull());
    }
};

QTEST_MAIN(AppDelegateTest)
#include "app_delegate_test.moc"
