// SPDX-License-Identifier: Apache-2.0
// The panel on a small screen at twice the scale (QT_SCALE_FACTOR=2 on 1600 x 1000, so 800 x 500
// logical pixels), and with texts far longer than a line: it stays on its screen, scrolls to every
// control, and never grows wider than itself.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <string>

#include "common/app_error.h"
#include "model/app_model.h"
#include "panel_doubles.h"
#include "test_artifacts.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/content_view.h"

using zelvo::AppModel;
using zelvo::ui::AppDelegate;
using zelvo::uitest::artifactDir;
using zelvo::uitest::ModelRig;

namespace {

template <typename T>
T* shown(QWidget* root, const char* name) {
    for (T* w : root->findChildren<T*>(QString::fromLatin1(name))) {
        if (w->isVisibleTo(root)) {
            return w;
        }
    }
    qFatal("no visible %s", name);
}

QRect inViewport(QWidget* w, QScrollArea* scroll) {
    return QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
}

// Whether the widget lies across the viewport's width, from its left edge to its right.
bool withinWidth(QWidget* w, QScrollArea* scroll) {
    const QRect r = inViewport(w, scroll);
    return r.left() >= 0 && r.right() <= scroll->viewport()->width();
}

}  // namespace

class PanelFitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QScreen* screen = QGuiApplication::primaryScreen();
        QCOMPARE(screen->geometry(), QRect(0, 0, 800, 500));
        QCOMPARE(screen->devicePixelRatio(), 2.0);
    }

    // Opened from the tray (at the pointer, as under a StatusNotifierItem host) or as a window
    // without a tray: inside the screen's free area, and every control down to Clear can be
    // reached, the scroll area following the keyboard focus.
    void scaledPanelStaysOnTheSmallScreen_data() {
        QTest::addColumn<bool>("tray");
        QTest::addColumn<QPoint>("pointer");
        QTest::newRow("tray, pointer on a bottom bar") << true << QPoint(400, 495);
        QTest::newRow("tray, pointer at the top right") << true << QPoint(795, 5);
        QTest::newRow("no tray: a window") << false << QPoint(10, 10);
    }
    void scaledPanelStaysOnTheSmallScreen() {
        QFETCH(bool, tray);
        QFETCH(QPoint, pointer);
        ModelRig rig;
        rig.setUpComplete({"Ann", "Alex", "Sam", "Minsu", "Dan", "Mr Smith", "Grace", "James"});
        rig.store->values["hotKeyKeyCode"] = std::uint32_t{45};
        rig.store->values["hotKeyModifiers"] = std::uint32_t{0x1000 | 0x800};
        rig.store->values["hotKeyDisplayKey"] = std::string("K");
        rig.build();
        AppDelegate d(std::move(rig.model));
        d.setTrayAvailability([tray] { return tray; });
        AppDelegate::LaunchOptions options;
        options.trayWait = std::chrono::milliseconds(0);
        options.trayPoll = std::chrono::milliseconds(10);
        d.applicationDidFinishLaunching(options);
        QCursor::setPos(pointer);
        if (tray) {
            d.togglePopover();
        }
        QTRY_VERIFY(d.isPopoverShown());
        QWidget* panel = d.popover();
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(available.contains(panel->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                            .arg(panel->x())
                                                                            .arg(panel->y())
                                                                            .arg(panel->width())
                                                                            .arg(panel->height())));
        QVERIFY(panel->height() < d.popover()->preferredSize().height());

        auto* scroll = shown<QScrollArea>(panel, "mainScroll");
        QVERIFY(scroll->verticalScrollBar()->maximum() > 0);
        auto* clear = shown<QPushButton>(panel, "clearShortcutButton");
        QVERIFY(!scroll->viewport()->rect().contains(inViewport(clear, scroll)));
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel));
        for (int i = 0; i < 30 && QApplication::focusWidget() != clear; ++i) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel, Qt::Key_Tab);
        }
        QCOMPARE(QApplication::focusWidget(), clear);
        QVERIFY(scroll->viewport()->rect().contains(inViewport(clear, scroll)));
        if (QTest::currentDataTag() == QByteArray("tray, pointer on a bottom bar")) {
            QTest::qWait(100);
            QVERIFY(panel->grab().save(artifactDir() + QStringLiteral("/panel-scaled-small-screen.png")));
        }
        d.popover()->hide();
    }

    // A huge microphone name (a 900 kB microphoneSource) while it is shown by its name and once the
    // listing has found it gone, and a long unbroken error: single lines are cut short, messages
    // wrap in the panel's width, and the switch and the mode picker stay in view.
    void longTextsNeverWidenThePanel() {
        const std::string huge = "alsa_input." + std::string(900 * 1024, 'x');
        for (const bool listed : {false, true}) {
            ModelRig rig;
            rig.setUpComplete({"Ann"});
            rig.store->values[std::string(zelvo::settingsKey::microphoneSource)] = huge;
            if (!listed) {
                rig.microphones->unreachable();  // the choice stays shown by its name
            }
            AppModel& model = rig.build();
            zelvo::ui::ContentView view(model);
            view.resize(420, 500);
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            if (listed) {
                QTRY_VERIFY(model.errorMessage().has_value());
            }
            auto* scroll = shown<QScrollArea>(&view, "mainScroll");
            QTest::qWait(50);
            auto* picker = shown<QComboBox>(&view, "microphonePicker");
            QVERIFY(shown<QWidget>(&view, "mainControls")->width() <= scroll->viewport()->width());
            for (const char* name : {"detectionSwitch", "modePicker", "microphonePicker"}) {
                QVERIFY2(withinWidth(shown<QWidget>(&view, name), scroll), name);
            }
            if (!listed) {
                QCOMPARE(picker->currentData().toString().size(), qsizetype(huge.size()));
            }
            for (int i = 0; i < picker->count(); ++i) {
                QVERIFY(picker->itemText(i).size() <= 60);  // the list cuts it short too
            }
            if (listed) {
                auto* banner = shown<QLabel>(&view, "errorBanner");
                QVERIFY(withinWidth(banner, scroll));
                QVERIFY(banner->height() > 3 * banner->fontMetrics().height());  // wrapped
            }
        }

        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        zelvo::ui::ContentView view(model);
        view.resize(420, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        rig.airPods->failWith(zelvo::AppError::helperFailed("/home/someone/" + std::string(5000, 'y')));
        model.setAirPodsMode(zelvo::ListeningMode::transparency);
        QTRY_VERIFY(model.errorMessage().has_value());
        QTest::qWait(50);
        auto* scroll = shown<QScrollArea>(&view, "mainScroll");
        for (const char* name : {"detectionSwitch", "modePicker", "errorBanner"}) {
            QVERIFY2(withinWidth(shown<QWidget>(&view, name), scroll), name);
        }
    }
};

QTEST_MAIN(PanelFitTest)
#include "panel_fit_test.moc"
