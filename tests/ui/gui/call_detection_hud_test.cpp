// SPDX-License-Identifier: Apache-2.0
// The call notice: placement on one and two screens, its window, its content, and its timing on a
// clock the test moves by hand.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <vector>

#include "ui/gui/call_detection_hud.h"
#include "ui/gui/call_notice_clock.h"

using namespace std::chrono_literals;
using zelvo::ui::CallDetectionHUDController;
using zelvo::ui::CallDetectionHUDView;
using zelvo::ui::CallNoticeClock;

namespace {

// Time moves only by advance(), which runs each callback that falls due on the way at its own time.
class ManualClock final : public CallNoticeClock {
public:
    std::chrono::milliseconds now() const override { return m_now; }
    TaskId callAfter(std::chrono::milliseconds delay, Callback callback) override {
        m_tasks.emplace(++m_lastId, Task{m_now + delay, std::move(callback)});
        return m_lastId;
    }
    void cancel(TaskId id) override { m_tasks.erase(id); }

    void advance(std::chrono::milliseconds step) {
        const auto until = m_now + step;
        for (;;) {
            // The earliest due; of two due at once, the one scheduled first.
            const auto next =
                std::min_element(m_tasks.begin(), m_tasks.end(),
                                 [](const auto& a, const auto& b) { return a.second.due < b.second.due; });
            if (next == m_tasks.end() || next->second.due > until) {
                break;
            }
            m_now = next->second.due;
            const Callback callback = std::move(next->second.callback);
            m_tasks.erase(next);
            callback();
        }
        m_now = until;
    }

private:
    struct Task {
        std::chrono::milliseconds due;
        Callback callback;
    };
    std::chrono::milliseconds m_now{1000};
    TaskId m_lastId = 0;
    std::map<TaskId, Task> m_tasks;
};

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

}  // namespace

class CallDetectionHUDTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QCursor::setPos(100, 100);
        clock = std::make_shared<ManualClock>();
    }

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
        CallDetectionHUDController hud(clock);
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
        CallDetectionHUDController hud(clock);
        hud.show(QStringLiteral("James"));
        clock->advance(200ms);
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        QCOMPARE(hud.panel()->pos(), expectedOrigin(target));
        QVERIFY(target->geometry().contains(hud.panel()->geometry()));
    }

    // Slides down 8 and fades in over 0.2 s; 2.5 s after the call rises 6 and fades out over 0.2 s.
    void slidesInAndRisesOut() {
        CallDetectionHUDController hud(clock);
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        const QPoint origin = expectedOrigin(QGuiApplication::primaryScreen());
        hud.show(QStringLiteral("James"));
        // Starts 8 above its place, transparent; ends in place, opaque.
        QVERIFY(hud.panel()->isVisible());
        QCOMPARE(hud.panel()->pos(), origin - QPoint(0, 8));
        QCOMPARE(hud.panel()->windowOpacity(), 0.0);
        clock->advance(100ms);
        QVERIFY(hud.panel()->pos().y() < origin.y() && hud.panel()->pos().y() > origin.y() - 8);
        QVERIFY(hud.panel()->windowOpacity() > 0.5 && hud.panel()->windowOpacity() < 1.0);  // eases out
        clock->advance(99ms);
        QVERIFY(hud.panel()->windowOpacity() < 1.0);
        clock->advance(1ms);
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        QCOMPARE(hud.panel()->pos(), origin);
        // Shown until 2.5 s after the call.
        clock->advance(2299ms);
        QVERIFY(hud.isHidePending());
        QVERIFY(!hud.isFadingOut());
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        clock->advance(1ms);
        QVERIFY(hud.isFadingOut());
        QVERIFY(!hud.isHidePending());
        clock->advance(100ms);
        QVERIFY(hud.panel()->pos().y() < origin.y() && hud.panel()->pos().y() > origin.y() - 6);
        QVERIFY(hud.panel()->windowOpacity() > 0.5 && hud.panel()->windowOpacity() < 1.0);  // eases in
        // Fading out: it rises and ends 6 above its place before it is withdrawn, 0.2 s after it began.
        clock->advance(99ms);
        QVERIFY(hud.panel()->isVisible());
        QCOMPARE(hidden.count(), 0);
        clock->advance(1ms);
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(hud.panel()->pos(), origin - QPoint(0, 6));
        QCOMPARE(hud.panel()->windowOpacity(), 0.0);
        QVERIFY(!hud.panel()->isVisible());
        QVERIFY(!hud.isFadingOut());
    }

    void content() {
        CallDetectionHUDController hud(clock);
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

    // Another message in the same window and for the same time (the shortcut's new mode); a call
    // meanwhile takes its place.
    void aMessageShowsTheSameWay() {
        CallDetectionHUDController hud(clock);
        QSignalSpy shown(&hud, &CallDetectionHUDController::noticeShown);
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        hud.showMessage(QStringLiteral("AirPods: Transparency"), QStringLiteral("Switched with Ctrl+Alt+K"),
                        QStringLiteral("ear"));
        QVERIFY(hud.panel()->isVisible());
        QCOMPARE(hud.view()->displayedTitle(), QStringLiteral("AirPods: Transparency"));
        QCOMPARE(hud.view()->targetPhrase(), QString());
        QCOMPARE(hud.view()->accessibleName(),
                 QStringLiteral("AirPods: Transparency. Switched with Ctrl+Alt+K"));
        QCOMPARE(shown.count(), 0);  // not a call
        clock->advance(1000ms);
        hud.show(QStringLiteral("Ann"));
        QCOMPARE(hud.view()->displayedTitle(), QStringLiteral("Someone called you, Ann!"));
        clock->advance(2500ms + 200ms);
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!hud.panel()->isVisible());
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
        CallDetectionHUDController hud(clock);
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        hud.show(QStringLiteral("Ann"));
        clock->advance(1000ms);
        hud.show(QStringLiteral("James"));
        clock->advance(1000ms);
        hud.show(QStringLiteral("Mr Smith"));
        QCOMPARE(hud.view()->targetPhrase(), QStringLiteral("Mr Smith"));
        QCOMPARE(hud.panel()->findChildren<CallDetectionHUDView*>().size(), 1);
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        // The first call's hide would have started 0.5 s after the third call.
        clock->advance(2499ms);
        QVERIFY(hud.panel()->isVisible());
        QVERIFY(!hud.isFadingOut());
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        QCOMPARE(hidden.count(), 0);
        clock->advance(1ms);
        QVERIFY(hud.isFadingOut());
        clock->advance(200ms);
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!hud.panel()->isVisible());
    }

    // A call during the hide animation stops it: the notice stays for the new call's full time.
    void callDuringFadeOutGetsItsFullTime() {
        CallDetectionHUDController hud(clock);
        QSignalSpy hidden(&hud, &CallDetectionHUDController::noticeHidden);
        const QPoint origin = expectedOrigin(QGuiApplication::primaryScreen());
        hud.show(QStringLiteral("Ann"));
        clock->advance(2600ms);  // halfway through the hide
        QVERIFY(hud.isFadingOut());
        QVERIFY(hud.panel()->windowOpacity() < 1.0);
        hud.show(QStringLiteral("James"));
        QVERIFY(!hud.isFadingOut());
        QVERIFY(hud.isHidePending());
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        QCOMPARE(hud.panel()->pos(), origin);
        clock->advance(400ms);  // past the end of the stopped hide animation
        QVERIFY(hud.panel()->isVisible());
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
        QCOMPARE(hud.panel()->pos(), origin);
        QCOMPARE(hidden.count(), 0);
        clock->advance(2099ms);
        QVERIFY(hud.panel()->isVisible());
        QVERIFY(!hud.isFadingOut());
        QCOMPARE(hud.view()->targetPhrase(), QStringLiteral("James"));
        clock->advance(1ms);
        QVERIFY(hud.isFadingOut());
        clock->advance(200ms);
        QCOMPARE(hidden.count(), 1);
        QVERIFY(!hud.panel()->isVisible());
        // And the next call fades in afresh.
        hud.show(QStringLiteral("Ann"));
        QVERIFY(hud.panel()->isVisible());
        QCOMPARE(hud.panel()->windowOpacity(), 0.0);
        clock->advance(200ms);
        QCOMPARE(hud.panel()->windowOpacity(), 1.0);
    }

    // Nothing the controller scheduled runs once it is gone (the clock can outlive it).
    void destroyedControllerLeavesNothingScheduled() {
        {
            CallDetectionHUDController hud(clock);
            hud.show(QStringLiteral("Ann"));
            clock->advance(100ms);
        }
        clock->advance(5000ms);  // would crash on a dangling frame or hide
        QVERIFY(true);
    }

    // The event loop's clock, which the tray app uses: callbacks in time order, a cancelled one never.
    void eventLoopClockRunsCallbacksInTimeOrder() {
        zelvo::ui::EventLoopNoticeClock loop;
        std::vector<int> ran;
        const auto before = loop.now();
        loop.callAfter(60ms, [&] { ran.push_back(3); });
        loop.callAfter(20ms, [&] { ran.push_back(1); });
        const auto cancelled = loop.callAfter(40ms, [&] { ran.push_back(2); });
        loop.cancel(cancelled);
        loop.cancel(cancelled);  // twice is harmless
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), std::size_t{2}, 5000);
        QCOMPARE(ran, (std::vector<int>{1, 3}));
        QVERIFY(loop.now() - before >= 60ms);
        QTest::qWait(50);
        QCOMPARE(ran.size(), std::size_t{2});
    }

    // And the notice on it: the fade-in runs on real timers.
    void fadesInOnTheEventLoopClock() {
        CallDetectionHUDController hud;
        hud.show(QStringLiteral("James"));
        QVERIFY(hud.isHidePending());
        QTRY_COMPARE_WITH_TIMEOUT(hud.panel()->windowOpacity(), 1.0, 2000);
        QCOMPARE(hud.panel()->pos(), expectedOrigin(QGuiApplication::primaryScreen()));
    }

private:
    std::shared_ptr<ManualClock> clock;
};

QTEST_MAIN(CallDetectionHUDTest)
#include "call_detection_hud_test.moc"
