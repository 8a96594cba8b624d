// SPDX-License-Identifier: Apache-2.0
// The tray icon's menu, icon and tooltip on the offscreen platform, in the build's language: the
// menu follows the model and calls it; the icon and tooltip show listening, off or an error; a
// tray without icon geometry (a StatusNotifierItem host) opens the panel at the pointer.
#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "model/app_model.h"
#include "panel_doubles.h"
#include "support/expected_language.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/status_menu.h"

using zelvo::ListeningMode;
using zelvo::ui::AppDelegate;
using zelvo::ui::StatusMenu;
using zelvo::ui::TrayState;
using zelvo::uitest::ModelRig;

namespace {

QString expected(const char* korean, const char* english) {
    return QString::fromUtf8(zelvo::test::expectEnglish() ? english : korean);
}

QStringList visibleTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("--") : action->text());
    }
    return texts;
}

struct Shell {
    explicit Shell(ModelRig& rig) {
        rig.build();
        delegate = std::make_unique<AppDelegate>(std::move(rig.model));
    }
    std::unique_ptr<AppDelegate> delegate;
};

// Launch options that give up waiting for a tray at once (offscreen has none).
AppDelegate::LaunchOptions quickFallback() {
    AppDelegate::LaunchOptions options;
    options.trayWait = std::chrono::milliseconds(50);
    options.trayPoll = std::chrono::milliseconds(10);
    return options;
}

}  // namespace

class StatusMenuTest : public QObject {
    Q_OBJECT

private slots:
    void stateAndToolTip_data() {
        QTest::addColumn<bool>("detection");
        QTest::addColumn<QString>("error");  // empty: none on show
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("toolTip");
        QTest::newRow("listening") << true << QString() << int(TrayState::listening)
                                   << expected("Zelvo: 호출어를 듣고 있습니다",
                                               "Zelvo: listening for your call phrases");
        // Off is said with the way to switch it on.
        QTest::newRow("off")
            << false << QString() << int(TrayState::off)
            << expected("Zelvo: 호출 감지가 꺼져 있습니다. 패널이나 이 아이콘 메뉴의 호출 감지로 켜세요.",
                        "Zelvo: call detection is off. Switch it on with Call Detection in the "
                        "panel or in this icon's menu.");
        QTest::newRow("error while off")
            << false << QStringLiteral("Microphone is missing.") << int(TrayState::attention)
            << expected("Zelvo: 확인이 필요합니다\nMicrophone is missing.",
                        "Zelvo needs your attention\nMicrophone is missing.");
        // AirPods that are not connected leave detection running; the icon still asks to look.
        QTest::newRow("error while listening")
            << true << QStringLiteral("AirPods are not connected.") << int(TrayState::attention)
            << expected("Zelvo: 확인이 필요합니다\nAirPods are not connected.",
                        "Zelvo needs your attention\nAirPods are not connected.");
    }
    void stateAndToolTip() {
        QFETCH(bool, detection);
        QFETCH(QString, error);
        QFETCH(int, state);
        QFETCH(QString, toolTip);
        const std::optional<QString> message = error.isEmpty() ? std::nullopt : std::optional(error);
        QCOMPARE(int(zelvo::ui::trayState(detection, message)), state);
        QCOMPARE(zelvo::ui::trayToolTip(TrayState(state), message), toolTip);
    }

    // A message that needs nothing of the user (listening goes on on the automatic microphone)
    // leaves the icon listening, and the tooltip says both.
    void aNoteWhileListeningIsNoAttention() {
        const QString note = QStringLiteral("The microphone Yeti is gone; using the built-in microphone.");
        QCOMPARE(zelvo::ui::trayState(true, note, false), TrayState::listening);
        QCOMPARE(zelvo::ui::trayToolTip(TrayState::listening, note),
                 expected("Zelvo: 호출어를 듣고 있습니다", "Zelvo: listening for your call phrases") +
                     QLatin1Char('\n') + note);
        // Blue whenever it listens, with the dot when something needs the user meanwhile.
        const auto image = [](TrayState s, bool listening) {
            return AppDelegate::statusIcon(s, listening).pixmap(22, 22).toImage();
        };
        const QColor tile = image(TrayState::attention, true).pixelColor(4, 11);
        QVERIFY2(tile.blue() > tile.red() + 60, qPrintable(tile.name()));
        QVERIFY(image(TrayState::attention, true) != image(TrayState::listening, true));
        const QColor grey = image(TrayState::attention, false).pixelColor(4, 11);
        QVERIFY2(qAbs(grey.blue() - grey.red()) < 30, qPrintable(grey.name()));
    }

    // The three states have icons that differ from each other.
    void iconsDifferByState() {
        const auto image = [](TrayState s) { return AppDelegate::statusIcon(s).pixmap(22, 22).toImage(); };
        const QImage listening = image(TrayState::listening);
        const QImage off = image(TrayState::off);
        const QImage attention = image(TrayState::attention);
        QVERIFY(!listening.isNull() && !off.isNull() && !attention.isNull());
        QVERIFY(listening != off);
        QVERIFY(off != attention);
        QVERIFY(listening != attention);
    }

    void itemsInOrder() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        StatusMenu menu(rig.build());
        const QStringList texts{
            expected("호출 감지", "Call Detection"),
            QStringLiteral("--"),
            expected("AirPods 모드", "AirPods Mode"),
            expected("노캔", "ANC"),
            expected("주변음", "Transparency"),
            expected("끔", "Off"),
            QStringLiteral("--"),
            expected("최근 호출", "Recent Calls"),
            expected("Zelvo를 시작한 뒤 호출이 없습니다.", "No calls since Zelvo started."),
            QStringLiteral("--"),
            expected("Zelvo 열기", "Open Zelvo"),
            expected("도움말", "Help"),
            expected("Zelvo 정보", "About Zelvo"),
            expected("Zelvo 버전 ", "Zelvo ") + zelvo::ui::zelvoVersion(),
            QStringLiteral("--"),
            expected("종료", "Quit")};
        QCOMPARE(visibleTexts(menu), texts);
        QVERIFY(menu.detectionAction()->isCheckable());
        for (const auto mode : {ListeningMode::anc, ListeningMode::transparency, ListeningMode::normal}) {
            QVERIFY(menu.modeAction(mode)->isCheckable());
            QVERIFY(menu.modeAction(mode)->actionGroup() != nullptr);
            QCOMPARE(menu.modeAction(mode)->actionGroup()->exclusionPolicy(),
                     QActionGroup::ExclusionPolicy::ExclusiveOptional);  // none while the AirPods are away
        }
        QVERIFY(!menu.actions().at(2)->isEnabled());  // the heading
    }

    // Call Detection switches the model and shows what the model publishes.
    void detectionItemFollowsTheModel() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        zelvo::AppModel& model = rig.build();
        StatusMenu menu(model);
        QAction* detection = menu.detectionAction();
        QVERIFY(detection->isEnabled());
        QVERIFY(!detection->isChecked());
        detection->trigger();
        QVERIFY(model.isDetectionEnabled());
        QVERIFY(detection->isChecked());
        detection->trigger();
        QVERIFY(!model.isDetectionEnabled());
        QVERIFY(!detection->isChecked());
        // Switched from the panel: the menu follows.
        model.setDetectionEnabled(true);
        QVERIFY(detection->isChecked());
    }

    // Without a phrase the start fails: the check mark stays off and the model says why.
    void aFailedStartLeavesTheItemOff() {
        ModelRig rig;
        rig.setUpComplete({});
        zelvo::AppModel& model = rig.build();
        StatusMenu menu(model);
        menu.detectionAction()->trigger();
        QVERIFY(!model.isDetectionEnabled());
        QVERIFY(!menu.detectionAction()->isChecked());
        QVERIFY(model.errorMessage().has_value());
    }

    // A mode item runs the helper; while it runs every switch is disabled and the radio mark
    // stays on the old mode; it moves when the helper has set the new one.
    void modeItemsRunTheHelper() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        zelvo::AppModel& model = rig.build();
        StatusMenu menu(model);
        QVERIFY(menu.modeAction(ListeningMode::anc)->isChecked());
        rig.airPods->hold();
        menu.modeAction(ListeningMode::transparency)->trigger();
        QTRY_VERIFY(model.isCommandRunning());
        QVERIFY(menu.modeAction(ListeningMode::anc)->isChecked());
        QVERIFY(!menu.modeAction(ListeningMode::transparency)->isChecked());
        for (const auto mode : {ListeningMode::anc, ListeningMode::transparency, ListeningMode::normal}) {
            QVERIFY(!menu.modeAction(mode)->isEnabled());
        }
        QVERIFY(!menu.detectionAction()->isEnabled());
        QVERIFY(menu.openAction()->isEnabled());
        QVERIFY(menu.quitAction()->isEnabled());
        rig.airPods->release();
        QTRY_VERIFY(!model.isCommandRunning());
        QCOMPARE(model.selectedMode(), ListeningMode::transparency);
        QVERIFY(menu.modeAction(ListeningMode::transparency)->isChecked());
        QVERIFY(!menu.modeAction(ListeningMode::anc)->isChecked());
        QVERIFY(menu.modeAction(ListeningMode::anc)->isEnabled());
    }

    // A failed mode command leaves the mark where it was; AirPods that cannot be reached leave
    // none.
    void aFailedModeKeepsTheMark() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        zelvo::AppModel& model = rig.build();
        StatusMenu menu(model);
        rig.airPods->failWith(zelvo::AppError::helperFailed("Peer refused the mode."));
        menu.modeAction(ListeningMode::normal)->trigger();
        QTRY_VERIFY(model.errorMessage().has_value());
        QTRY_VERIFY(!model.isCommandRunning());
        QVERIFY(menu.modeAction(ListeningMode::anc)->isChecked());
        QVERIFY(!menu.modeAction(ListeningMode::normal)->isChecked());

        rig.airPods->failWith(zelvo::AppError::airPodsNotPaired());
        menu.modeAction(ListeningMode::normal)->trigger();
        QTRY_VERIFY(model.airPodsState() == zelvo::AirPodsState::notPaired);
        for (const auto mode : {ListeningMode::anc, ListeningMode::transparency, ListeningMode::normal}) {
            QVERIFY(!menu.modeAction(mode)->isChecked());
        }
    }

    // The calls heard since the start, newest first, as records (nothing to click).
    void recentCallsInTheMenu() {
        ModelRig rig;
        rig.setUpComplete({"Olivia", "Ann"});
        zelvo::AppModel& model = rig.build();
        StatusMenu menu(model);
        QVERIFY(menu.recentCallActions().isEmpty());
        model.setDetectionEnabled(true);
        QVERIFY(model.isDetectionEnabled());
        rig.detect("Olivia");
        QTRY_COMPARE(menu.recentCallActions().size(), 1);
        QTRY_VERIFY(!model.isCommandRunning());
        rig.detect("Ann");
        QTRY_COMPARE(menu.recentCallActions().size(), 2);
        const QString first = menu.recentCallActions().at(0)->text();
        QVERIFY2(first.contains(QStringLiteral("Ann")), qPrintable(first));
        QVERIFY(menu.recentCallActions().at(1)->text().contains(QStringLiteral("Olivia")));
        QVERIFY(!menu.recentCallActions().at(0)->isEnabled());
        QVERIFY(!menu.findChild<QAction*>(QStringLiteral("noCallsAction"))->isVisible());
    }

    // About names the version, the licence, the README's place and the manual.
    void aboutAndHelp() {
        const QString about = zelvo::ui::aboutText();
        QVERIFY(about.contains(zelvo::ui::zelvoVersion()));
        QVERIFY(about.contains(QStringLiteral("Apache-2.0")));
        QVERIFY(about.contains(QStringLiteral("share/doc/zelvo/README.md")));
        QVERIFY(about.contains(QStringLiteral("man zelvo")));
        QVERIFY(zelvo::ui::helpText().contains(zelvo::ui::readmePath()));
        ModelRig rig;
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.setTrayAvailability([] { return true; });
        d.applicationDidFinishLaunching(quickFallback());
        d.statusMenu()->aboutAction()->trigger();
        QVERIFY(d.aboutBox() && d.aboutBox()->isVisible());
        d.statusMenu()->helpAction()->trigger();
        QVERIFY(d.helpBox() && d.helpBox()->isVisible());
        QVERIFY(d.statusMenu()->helpAction()->isEnabled());  // also before the setup
    }

    void beforeTheSetupOnlyOpenAndQuit() {
        ModelRig rig;
        StatusMenu menu(rig.build());
        QVERIFY(!menu.detectionAction()->isEnabled());
        QVERIFY(!menu.modeAction(ListeningMode::transparency)->isEnabled());
        QVERIFY(menu.openAction()->isEnabled());
        QVERIFY(menu.quitAction()->isEnabled());
    }

    // The delegate's tray icon: the menu is its context menu, the tooltip follows the state,
    // Open Zelvo opens the panel and Quit ends the app.
    void trayIconCarriesMenuAndState() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.setTrayAvailability([] { return true; });
        QSignalSpy quit(&d, &AppDelegate::quitRequested);
        d.applicationDidFinishLaunching(quickFallback());
        QVERIFY(d.statusItem());
        QCOMPARE(d.statusItem()->contextMenu(), d.statusMenu());
        const auto tip = [&] { return d.statusItem()->toolTip(); };
        QCOMPARE(tip(), zelvo::ui::trayToolTip(TrayState::off, std::nullopt));
        d.statusMenu()->detectionAction()->trigger();
        QCOMPARE(tip(), zelvo::ui::trayToolTip(TrayState::listening, std::nullopt));
        rig.airPods->failWith(zelvo::AppError::airPodsNotConnected());
        d.statusMenu()->modeAction(ListeningMode::transparency)->trigger();
        QTRY_VERIFY(tip().startsWith(expected("Zelvo: 확인이 필요합니다", "Zelvo needs your attention")));
        QVERIFY(tip().endsWith(*d.model().errorMessage()));

        QVERIFY(!d.isPopoverShown());
        d.statusMenu()->openAction()->trigger();
        QVERIFY(d.isPopoverShown());
        QCOMPARE(quit.count(), 0);
        d.statusMenu()->quitAction()->trigger();
        QCOMPARE(quit.count(), 1);
    }

    // No icon geometry (a StatusNotifierItem host): the panel opens at the pointer and stays on
    // the screen under it; a right click the host leaves to the app opens the menu there.
    void withoutIconGeometryThePanelOpensAtThePointer_data() {
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<int>("expectedX");
        QTest::addColumn<bool>("above");  // opens above the pointer, its bottom 4 px over it
        QTest::addColumn<int>("expectedY");
        QTest::newRow("middle of the left screen") << QPoint(900, 300) << 689 << false << 305;
        QTest::newRow("top-right corner") << QPoint(1915, 5) << 1920 - 422 << false << 10;
        QTest::newRow("bottom panel") << QPoint(1000, 1075) << 789 << true << 1075 - 4;
        QTest::newRow("second screen") << QPoint(3190, 10) << 3200 - 422 << false << 15;
    }
    void withoutIconGeometryThePanelOpensAtThePointer() {
        QFETCH(QPoint, pointer);
        QFETCH(int, expectedX);
        QFETCH(bool, above);
        QFETCH(int, expectedY);
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        Shell shell(rig);
        AppDelegate& d = *shell.delegate;
        d.setTrayAvailability([] { return true; });
        d.applicationDidFinishLaunching(quickFallback());
        QVERIFY(!d.statusItem()->geometry().isValid() || d.statusItem()->geometry().isEmpty());
        QCursor::setPos(pointer);
        QTRY_COMPARE(QCursor::pos(), pointer);
        d.togglePopover();
        QVERIFY(d.isPopoverShown());
        // The popup with its hairline border, as tall as its content once laid out.
        const auto expected = [&] {
            const QSize size = d.popover()->preferredSize();
            return QRect(QPoint(expectedX, above ? expectedY - size.height() : expectedY), size);
        };
        QTRY_COMPARE(d.popover()->geometry(), expected());
        QCOMPARE(d.popover()->width(), 422);
        d.togglePopover();
        QVERIFY(!d.isPopoverShown());

        emit d.statusItem()->activated(QSystemTrayIcon::Context);
        QTRY_VERIFY(d.statusMenu()->isVisible());
        QVERIFY(d.statusMenu()->geometry().contains(pointer) ||
                (d.statusMenu()->geometry().adjusted(-2, -2, 2, 2).contains(pointer)));
        d.statusMenu()->hide();
    }
};

QTEST_MAIN(StatusMenuTest)
#include "status_menu_test.moc"
