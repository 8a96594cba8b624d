// The call notice: placement on one and two screens, its window, its content, and its timing.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <chrono>

#include "ui/gui/call_detection_hud.h"

using zelvo::ui::CallDetectionHUDController;
using zelvo::ui::CallDetectionHUDView;

namespace {

constexpr int kPanelWidth = 340;
constexpr int kPanelHeight = 72;

QScreen* screenNamed(const QString& name) {
    for (QScreen* s : QGuiApplication::screens()) {
        if (s->name() == name) {
            return s;
        }
    }
    return nullptr;
}

QPoint expectedOrigin(QScreen* screen) {
    const QRect f = screen->availableGeometry();
    return QPoint(f.x() + f.width() / 2 - kPanelWidth / 2, f.y() + 104);
}

// Waits until the notice has faded in (bounded).
void waitShown(CallDetectionHUDController& hud) {
    QTRY_COMPARE_WITH_TIMEOUT(hud.panel()->windowOpacity(), 1.0, 2000);
}

}  // namespace

class CallDetectionHUDTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QCursor::setPos(100, 100); }

    void placementRule_data() {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("full HD") << QRect(0, 0, 1920, 1080) << QPoint(790, 104);
        QTest::newRow("work area under a top panel") << QRect(0, 28, 1920, 1052) << QPoint(790, 132);
        QTest::newRow("second monitor") << QRect(1920, 0, 1280, 800) << QPoint(2390, 104);
        QTest::newRow("odd width") << QRect(-1001, 10, 1001, 700) << QPoint(-671, 114);
    }
    void placementRule() {
        QFETCH(QRect, frame);
        QFETCH(QPoint, origin);
        QCOMPARE(zelvo::ui::callNoticeOrigin(frame), origin);
    }

    void placementWithoutScreen() { QCOMPARE(zelvo::ui::callNoticeOrigin(std::nullopt), QPoint(0, 0)); }

    void screenChoice() {
        const std::vector<QRect> frames = {QRect(0, 0, 100, 100), QRect(100, 0, 100, 100)};
        using zelvo::ui::callNoticeScreenIndex;
        QCOMPARE(callNoticeScreenIndex(QPoint(150, 50), frames, 0), std::optional<std::size_t>(1));
        QCOMPARE(callNoticeScreenIndex(QPoint(10, 10), frames, 1), std::optional<std::size_t>(0));
        // The pointer is on no screen: the primary one, else the first.
        QCOMPARE(callNoticeScreenIndex(QPoint(500, 500), frames, 1), std::optional<std::size_t>(1));
        QCOMPARE(callNoticeScreenIndex(QPoint(500, 500), frames, std::nullopt),
                 std::optional<std::size_t>(0));
        QCOMPARE(callNoticeScreenIndex(QPoint(500, 500), {}, std::nullopt), std::nullopt);
    }

    void windowNeverTakesInputOrFocus() {
        CallDetectionHUDController hud;
        QWidget* w = hud.panel();
        QVERIFY(!w->isVisible());  // built hidden
        QCOMPARE(w->size(), QSize(kPanelWidth, kPanelHeight));
        const Qt::WindowFlags f = w->windowFlags();
        QVERIFY(f.testFlag(Qt::FramelessWindowHint));
        QVERIFY(f.testFlag(Qt::WindowTransparentForInput));
        QVERIFY(f.testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(f.testFlag(Qt::X11BypassWindowManagerHint));
        QVERIFY(f.testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(w->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(w->testAttribute(Qt::WA_ShowWithoutActivating));

        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        hud.show(QStringLiteral("James"));
        QVERIFY(w->isVisible());
        QCOMPARE(QApplication::activeWindow(), &other);
    }

    void followsThePointerAcrossScreens_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QPoint>("pointer");
        QTest::newRow("left") << QStringLiteral("Left") << QPoint(300, 500);
        QTest::newRow("right") << QStringLiteral("Right") << QPoint(2600, 700);
    }
    void followsThePointerAcrossScreens() {
        QFETCH(QString, screen);
        QFETCH(QPoint, pointer);
        QScreen* target = screenNamed(screen);
        QVERIFY2(target, "run with the two-screen offscreen configuration");
        QCursor::setPos(pointer);
        CallDetectionHUDController hud;
        hud.show(QStringLiteral("James"));
        waitShown(hud);
        QTRY_COMPARE_WITH_TIMEOUT(hud.panel()->pos(), expectedOrigin(target), 1000);
        QVERIFY(target->geometry().contains(hud.panel()->geometry()));
    }

    void slidesInAndRisesOut() {
        CallDetectionHUDController hud;
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        const QPoint origin = expectedOrigin(QGuiApplication::primaryScreen());
        hud.show(QStringLiteral("James"));
        // Starts 8 above its place, transparent; ends in place, opaque.
        QVERIFY(hud.panel()->isVisible());
        QVERIFY(hud.panel()->pos().y() <= origin.y() && hud.panel()->pos().y() >= origin.y() - 8);
        QVERIFY(hud.panel()->windowOpacity() < 1.0);
        waitShown(hud);
        QCOMPARE(hud.panel()->pos(), origin);
        // Fading out: it rises and ends 6 above its place before it is withdrawn.
        QTRY_VERIFY_WITH_TIMEOUT(hud.isFadingOut(), 4000);
        QTRY_VERIFY_WITH_TIMEOUT(hidden.count() == 1, 2000);
        QCOMPARE(hud.panel()->pos(), origin - QPoint(0, 6));
        QVERIFY(!hud.panel()->isVisible());
    }

    void content() {
        CallDetectionHUDController hud;
        hud.show(QStringLiteral("James"));
        CallDetectionHUDView* view = hud.view();
        QVERIFY(view);
        QCOMPARE(view->targetPhrase(), QStringLiteral("James"));
        QCOMPARE(view->displayedTitle(), QStringLiteral("Someone called you, James!"));
        QCOMPARE(CallDetectionHUDView::subtitleText(), QStringLiteral("Transparency turned on"));
        QCOMPARE(view->accessibleName(),
                 QStringLiteral("Someone called you, James. Transparency turned on."));
        QCOMPARE(hud.panel()->accessibleName(), view->accessibleName());
        QVERIFY(!view->grab().isNull());
    }

    void longPhraseIsCutAtTheEnd() {
        const QString phrase = QStringLiteral("Alexandria Konstantinopoulou-Vanderbilt the Third");
        CallDetectionHUDView view(phrase);
        const QString shown = view.displayedTitle();
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(shown.startsWith(QStringLiteral("Someone called you, Alex")));
        QVERIFY(shown.size() < CallDetectionHUDView::titleText(phrase).size());
    }

    // Three calls one second apart: one notice showing the last phrase, on screen until 2.5 s
    // after the third call.
    void repeatedCallsRefreshOneNotice() {
        CallDetectionHUDController hud;
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        QElapsedTimer clock;
        hud.show(QStringLiteral("Ann"));
        QTest::qWait(1000);
        hud.show(QStringLiteral("James"));
        QTest::qWait(1000);
        hud.show(QStringLiteral("Mr Smith"));
        clock.start();
        QCOMPARE(hud.view()->targetPhrase(), QStringLiteral("Mr Smith"));
        QCOMPARE(hud.panel()->findChildren<CallDetectionHUDView*>().size(), 1);
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        // The first call's hide would have started 0.5 s after the third call.
        QTest::qWait(2200);
        if (clock.elapsed() < 2500) {  // a stalled machine proves nothing here
            QVERIFY(hud.panel()->isVisible());
            QVERIFY(!hud.isFadingOut());
            QCOMPARE(hidden.count(), 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(hidden.count() == 1, 3000);
        QVERIFY(!hud.panel()->isVisible());
    }

    // A call during the hide animation stops it: the notice stays for the new call's full time.
    void callDuringFadeOutGetsItsFullTime() {
        CallDetectionHUDController hud;
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        hud.show(QStringLiteral("Ann"));
        QTRY_VERIFY_WITH_TIMEOUT(hud.isFadingOut(), 4000);
        hud.show(QStringLiteral("James"));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!hud.isFadingOut());
        QVERIFY(hud.isHidePending());
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        QCOMPARE(hud.panel()->pos(), expectedOrigin(QGuiApplication::primaryScreen()));
        QTest::qWait(400);  // past the end of the stopped hide animation
        QVERIFY(hud.panel()->isVisible());
        QCOMPARE(hidden.count(), 0);
        QTest::qWait(1800);
        if (clock.elapsed() < 2500) {
            QVERIFY(hud.panel()->isVisible());
            QCOMPARE(hud.view()->targetPhrase(), QStringLiteral("James"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(hidden.count() == 1, 3000);
        QVERIFY(!hud.panel()->isVisible());
        // And the next call fades in afresh.
        hud.show(QStringLiteral("Ann"));
        QVERIFY(hud.panel()->isVisible());
        waitShown(hud);
    }
};

QTEST_MAIN(CallDetectionHUDTest)
#include "call_detection_hud_test.moc"
