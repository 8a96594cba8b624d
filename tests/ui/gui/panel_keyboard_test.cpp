// SPDX-License-Identifier: Apache-2.0
// The panel used from the keyboard alone: focus on opening, Tab order, the focus ring on every
// control, removal undone, the mode button keeping the focus through its helper run, Escape in the
// microphone list, Enter and Delete on a focused control, and the whole walk from opening to closing.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <initializer_list>

#include "common/app_locale.h"
#include "model/app_model.h"
#include "model/phrase_learning.h"
#include "panel_doubles.h"
#include "support/temporary_directory.h"
#include "test_artifacts.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/content_view.h"
#include "ui/gui/focus_ring.h"
#include "ui/gui/panel_widgets.h"
#include "ui/gui/undo_bar.h"

using zelvo::AppModel;
using zelvo::ListeningMode;
using zelvo::ui::ContentView;
using zelvo::ui::FocusRing;
using zelvo::ui::PanelPopover;
using zelvo::ui::SegmentButton;
using zelvo::uitest::artifactDir;
using zelvo::uitest::ModelRig;

namespace {

QString lang() {
    return zelvo::currentAppLocale() == zelvo::AppLocale::english ? QStringLiteral("en")
                                                                  : QStringLiteral("ko");
}

QString expect(const char* korean, const char* english) {
    return QString::fromUtf8(zelvo::currentAppLocale() == zelvo::AppLocale::english ? english : korean);
}

// The panel in its popup window, opened and active, as a tray click leaves it.
struct OpenPanel {
    explicit OpenPanel(AppModel& model) : popover(model) {
        popover.move(100, 100);
        popover.show();
        popover.activateWindow();
        if (!QTest::qWaitForWindowActive(&popover)) {
            qFatal("panel not active");
        }
    }
    ContentView& view() { return *popover.contentView(); }
    template <typename T>
    T* get(const char* name) {
        for (T* w : view().findChildren<T*>(QString::fromLatin1(name))) {
            if (w->isVisibleTo(&view())) {
                return w;
            }
        }
        qFatal("no visible %s", name);
    }
    QWidget* focused() const { return QApplication::focusWidget(); }
    // A key as the user presses it: to whatever has the focus.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = focused() ? focused() : &popover;
        QTest::keyClick(target, key, modifiers);
    }
    void type(const QString& text) {
        for (const QChar ch : text) {
            QTest::sendKeyEvent(QTest::Click, focused(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    // Tab until `done` holds for the focused widget; false after a full round without it.
    bool tabTo(const std::function<bool(QWidget*)>& done) {
        for (int i = 0; i < 40; ++i) {
            if (focused() && done(focused())) {
                return true;
            }
            press(Qt::Key_Tab);
        }
        return false;
    }
    bool tabTo(QWidget* target) {
        return tabTo([target](QWidget* w) { return w == target; });
    }
    // The ring drawn around the focused control, when one is shown.
    FocusRing* shownRing() {
        for (FocusRing* ring : view().findChildren<FocusRing*>()) {
            if (ring->isVisible()) {
                return ring;
            }
        }
        return nullptr;
    }
    PanelPopover popover;
};

QStringList list(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) {
        out << QString::fromUtf8(t);
    }
    return out;
}

QRect inView(QWidget* w, QWidget* view) {
    return QRect(w->mapTo(view, QPoint(0, 0)), w->size());
}

// Ctrl+Alt+K as X11 delivers it (key code 45, keysym k).
void pressCtrlAltK(QWidget* target) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 45, 0x6b, 0,
                    QStringLiteral("\x0b"));
    QApplication::sendEvent(target, &press);
}

void setShortcut(ModelRig& rig) {
    rig.store->values["hotKeyKeyCode"] = std::uint32_t{45};
    rig.store->values["hotKeyModifiers"] = std::uint32_t{0x1000 | 0x800};
    rig.store->values["hotKeyDisplayKey"] = std::string("K");
}

}  // namespace

class PanelKeyboardTest : public QObject {
    Q_OBJECT

private slots:
    // Typing right after the panel opens goes into the phrase field: with the setup done, and at
    // the first start once the setup completes in the open panel.
    void phraseFieldHasFocusOnOpening() {
        for (const bool firstStart : {false, true}) {
            ModelRig rig;
            if (!firstStart) {
                rig.setUpComplete();
            }
            AppModel& model = rig.build();
            OpenPanel panel(model);
            if (firstStart) {
                QCOMPARE(panel.focused(), panel.get<QPushButton>("setupButton"));
                QVERIFY(panel.shownRing());  // the setup screen's button shows its focus too
                QCOMPARE(panel.shownRing()->target(), panel.focused());
                panel.press(Qt::Key_Space);
                QTRY_VERIFY(model.isPermissionSetupComplete());
            }
            QTRY_COMPARE(panel.focused(), panel.get<QLineEdit>("phraseField"));
            panel.type(QStringLiteral("Alex"));
            QCOMPARE(model.wakePhraseDraft(), QStringLiteral("Alex"));

            // And again on every opening, wherever the focus was left.
            panel.tabTo([](QWidget* w) { return w->objectName() == QLatin1String("modeSegment_anc"); });
            panel.popover.hide();
            panel.popover.show();
            panel.popover.activateWindow();
            // The offscreen platform keeps a hidden window as its focus window and so never
            // activates it again; a display does, as here.
            QApplication::setActiveWindow(&panel.popover);
            QTRY_COMPARE(panel.focused(), panel.get<QLineEdit>("phraseField"));
        }
    }

    // Tab visits every control once, from the top of the panel to its bottom (left to right in a
    // row), the phrase rows in their place and not after the shortcut; each shows the focus ring
    // around it.
    void tabOrderIsTopToBottomWithARing() {
        ModelRig rig;
        rig.setUpComplete({"Alex", "Ann"});
        setShortcut(rig);
        AppModel& model = rig.build();
        OpenPanel panel(model);
        model.setWakePhraseDraft(QStringLiteral("Sam"));  // the add button is enabled
        QWidget* start = panel.get<QToolButton>("quitButton");
        start->setFocus(Qt::TabFocusReason);
        QList<QWidget*> visited;
        do {
            visited << panel.focused();
            panel.press(Qt::Key_Tab);
        } while (panel.focused() != start && visited.size() < 40);

        QStringList names;
        for (QWidget* w : visited) {
            names << w->objectName();
        }
        const QStringList expected =
            list({"quitButton", "detectionSwitch", "microphonePicker", "phraseField", "addPhraseButton",
                  "removePhraseButton", "removePhraseButton", "modeSegment_anc", "modeSegment_transparency",
                  "modeSegment_normal", "shortcutDisplay", "recordShortcutButton", "clearShortcutButton",
                  "callNotificationsSwitch"});
        QCOMPARE(names.join(QLatin1Char(' ')), expected.join(QLatin1Char(' ')));
        // Top to bottom: never back up to an earlier row.
        for (qsizetype i = 1; i < visited.size(); ++i) {
            const QRect previous = inView(visited[i - 1], &panel.view());
            const QRect next = inView(visited[i], &panel.view());
            QVERIFY2(next.top() >= previous.top() - previous.height() / 2 ||
                         next.center().y() > previous.center().y(),
                     qPrintable(names[i - 1] + QStringLiteral(" then ") + names[i]));
        }

        // The ring goes with the focus and surrounds the control.
        for (QWidget* w : visited) {
            w->setFocus(Qt::TabFocusReason);
            FocusRing* ring = panel.shownRing();
            QVERIFY2(ring, qPrintable(w->objectName()));
            QCOMPARE(ring->target(), w);
            const QRect around = inView(ring, &panel.view());
            QVERIFY2(around.contains(inView(w, &panel.view())), qPrintable(w->objectName()));
            QCOMPARE(around.width(), w->width() + 2 * FocusRing::outset);
        }
        // A click gives focus without a ring: the pointer shows where the user is.
        QTest::mouseClick(panel.get<QLineEdit>("phraseField"), Qt::LeftButton);
        QVERIFY(!panel.shownRing());

        // What a person sees on the focused remove button.
        QToolButton* remove =
            panel.view().findChildren<QToolButton*>(QStringLiteral("removePhraseButton"))[0];
        remove->setFocus(Qt::TabFocusReason);
        QVERIFY(panel.shownRing());
        QWidget* list = panel.get<QWidget>("phraseList");
        const QRect area = inView(list, &panel.view()).adjusted(-8, -8, 8, 8);
        QVERIFY(panel.view().grab(area).save(artifactDir() + QStringLiteral("/focus-remove-button-") +
                                             lang() + QStringLiteral(".png")));
    }

    // A phrase removed from the keyboard comes back in its place, by the Undo button (which the
    // focus moves to, so a second Space does not remove the next phrase) or by Ctrl+Z; left alone,
    // the offer goes after a few seconds and the phrase stays removed.
    void removalIsUndoable() {
        enum class Undo { button, ctrlZ, none };
        const struct {
            const char* name;
            Undo undo;
        } cases[] = {{"Undo button", Undo::button}, {"Ctrl+Z", Undo::ctrlZ}, {"left alone", Undo::none}};
        for (const auto& c : cases) {
            ModelRig rig;
            rig.setUpComplete({"Ann", "Alex", "Sam"});
            AppModel& model = rig.build();
            OpenPanel panel(model);
            panel.view().undoBar()->setShownFor(
                std::chrono::milliseconds(c.undo == Undo::none ? 300 : 60000));
            QVERIFY(panel.tabTo(
                [](QWidget* w) { return w->property("phrase").toString() == QLatin1String("Alex"); }));
            panel.press(Qt::Key_Space);
            QCOMPARE(model.activeWakePhrases(), list({"Ann", "Sam"}));
            auto* undo = panel.get<QPushButton>("undoRemovalButton");
            QVERIFY2(undo->isVisible(), c.name);
            QCOMPARE(panel.get<QLabel>("undoText")->text(),
                     expect("“Alex”을(를) 삭제했습니다", "Removed “Alex”"));
            QCOMPARE(undo->text(), expect("되돌리기", "Undo"));
            QCOMPARE(panel.focused(), undo);
            QVERIFY(panel.shownRing());
            QCOMPARE(panel.shownRing()->target(), undo);
            QCOMPARE(rig.store->values[std::string(zelvo::settingsKey::wakePhrases)],
                     zelvo::SettingValue(std::vector<std::string>{"Ann", "Sam"}));
            if (c.undo == Undo::button) {
                const QRect area = inView(panel.get<QWidget>("undoBar"), &panel.view())
                                       .united(inView(panel.get<QWidget>("phraseList"), &panel.view()))
                                       .adjusted(-8, -8, 8, 8);
                QVERIFY(panel.view().grab(area).save(artifactDir() + QStringLiteral("/undo-removal-") +
                                                     lang() + QStringLiteral(".png")));
            }

            switch (c.undo) {
                case Undo::button:
                    panel.press(Qt::Key_Space);
                    break;
                case Undo::ctrlZ:
                    panel.get<QToolButton>("removePhraseButton")->setFocus(Qt::TabFocusReason);
                    panel.press(Qt::Key_Z, Qt::ControlModifier);
                    break;
                case Undo::none:
                    QTRY_VERIFY(!undo->isVisible());
                    QCOMPARE(panel.focused(), panel.get<QLineEdit>("phraseField"));
                    panel.press(Qt::Key_Z, Qt::ControlModifier);  // the offer is gone
                    QCOMPARE(model.activeWakePhrases(), list({"Ann", "Sam"}));
                    continue;
            }
            QCOMPARE(model.activeWakePhrases(), list({"Ann", "Alex", "Sam"}));
            QCOMPARE(rig.store->values[std::string(zelvo::settingsKey::wakePhrases)],
                     zelvo::SettingValue(std::vector<std::string>{"Ann", "Alex", "Sam"}));
            QVERIFY(!undo->isVisible());
            QCOMPARE(panel.focused()->property("phrase").toString(), QStringLiteral("Alex"));
        }
    }

    // What a screen reader finds on each control Tab reaches: a name in the build's language (the
    // microphone list by its label, not its value; the shortcut with its keys), the modes as radio
    // buttons with the current one checked, and a description where the name alone says too little.
    void everyControlIsNamedForAScreenReader() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        setShortcut(rig);
        AppModel& model = rig.build();
        OpenPanel panel(model);
        QTRY_VERIFY(!model.isCommandRunning());
        QWidget* start = panel.get<QToolButton>("quitButton");
        start->setFocus(Qt::TabFocusReason);
        QMap<QString, QAccessibleInterface*> seen;
        do {
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(panel.focused());
            QVERIFY(a);
            const QString name = panel.focused()->objectName();
            QVERIFY2(!a->text(QAccessible::Name).isEmpty(), qPrintable(name));
            seen.insert(name, a);
            panel.press(Qt::Key_Tab);
        } while (panel.focused() != start && seen.size() < 40);

        const auto named = [&](const char* control) {
            return seen.value(QLatin1String(control))->text(QAccessible::Name);
        };
        const auto described = [&](const char* control) {
            return seen.value(QLatin1String(control))->text(QAccessible::Description);
        };
        QCOMPARE(named("microphonePicker"), expect("마이크", "Microphone"));
        QCOMPARE(seen.value(QStringLiteral("microphonePicker"))->text(QAccessible::Value),
                 panel.get<QComboBox>("microphonePicker")->currentText());
        QCOMPARE(named("detectionSwitch"), expect("호출 감지", "Call Detection"));
        QCOMPARE(named("phraseField"), expect("호출어", "Call Phrases"));
        QCOMPARE(named("shortcutDisplay"), expect("단축키: Ctrl+Alt+K", "Shortcut: Ctrl+Alt+K"));
        QCOMPARE(named("removePhraseButton"), expect("호출어 삭제: Ann", "Remove call phrase: Ann"));
        for (const char* control :
             {"quitButton", "detectionSwitch", "microphonePicker", "phraseField", "removePhraseButton",
              "modeSegment_anc", "shortcutDisplay", "recordShortcutButton", "clearShortcutButton"}) {
            QVERIFY2(!described(control).isEmpty(), control);
        }
        QCOMPARE(described("modeSegment_anc"), expect("액티브 노이즈 캔슬링", "Active Noise Cancellation"));
        for (const char* segment : {"modeSegment_anc", "modeSegment_transparency", "modeSegment_normal"}) {
            QAccessibleInterface* a = seen.value(QLatin1String(segment));
            QVERIFY2(a, segment);
            QCOMPARE(a->role(), QAccessible::RadioButton);
            QVERIFY(a->state().checkable);
            QCOMPARE(bool(a->state().checked),
                     model.selectedMode() == ListeningMode::anc && QByteArray(segment) == "modeSegment_anc");
        }
        QCOMPARE(named("modeSegment_transparency"), expect("주변음", "Transparency"));
        // The radio button's press picks the mode, as a click does.
        seen.value(QStringLiteral("modeSegment_normal"))
            ->actionInterface()
            ->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(model.selectedMode(), ListeningMode::normal);
        QTRY_VERIFY(bool(seen.value(QStringLiteral("modeSegment_normal"))->state().checked));
        // The group is named by its heading.
        QCOMPARE(
            QAccessible::queryAccessibleInterface(panel.get<QWidget>("modePicker"))->text(QAccessible::Name),
            expect("AirPods 모드", "AirPods Mode"));
    }

    // Enter and keypad Enter press the focused button, switch or segment; Delete and BackSpace on
    // a phrase's remove button remove the phrase, with the Undo offer.
    void enterAndDeleteActOnTheFocusedControl() {
        const struct {
            const char* control;
            Qt::Key key;
        } cases[] = {
            {"detectionSwitch", Qt::Key_Return},       {"detectionSwitch", Qt::Key_Enter},
            {"modeSegment_normal", Qt::Key_Return},    {"modeSegment_transparency", Qt::Key_Enter},
            {"recordShortcutButton", Qt::Key_Enter},   {"removePhraseButton", Qt::Key_Delete},
            {"removePhraseButton", Qt::Key_Backspace}, {"removePhraseButton", Qt::Key_Return},
        };
        for (const auto& c : cases) {
            const QByteArray name = QByteArray(c.control) + " " + QByteArray::number(c.key, 16);
            ModelRig rig;
            rig.setUpComplete({"Ann", "Alex"});
            AppModel& model = rig.build();
            OpenPanel panel(model);
            QTRY_VERIFY(!model.isCommandRunning());
            QVERIFY2(panel.tabTo([&](QWidget* w) { return w->objectName() == QLatin1String(c.control); }),
                     name);
            const Qt::KeyboardModifiers keypad = c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
            panel.press(c.key, keypad);
            const QString control = QString::fromLatin1(c.control);
            if (control == QLatin1String("detectionSwitch")) {
                QVERIFY2(model.isDetectionEnabled(), name);
            } else if (control == QLatin1String("modeSegment_normal")) {
                QTRY_COMPARE(model.selectedMode(), ListeningMode::normal);
            } else if (control == QLatin1String("modeSegment_transparency")) {
                QTRY_COMPARE(model.selectedMode(), ListeningMode::transparency);
            } else if (control == QLatin1String("recordShortcutButton")) {
                QVERIFY2(model.isRecordingShortcut(), name);
                model.cancelShortcutRecording();
            } else {
                QCOMPARE(model.activeWakePhrases(), list({"Alex"}));
                QCOMPARE(panel.focused(), panel.get<QPushButton>("undoRemovalButton"));
            }
        }
        // Not on the phrase field: Return there adds the draft, and Delete edits it.
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        OpenPanel panel(model);
        QTRY_COMPARE(panel.focused(), panel.get<QLineEdit>("phraseField"));
        panel.type(QStringLiteral("Sam"));
        panel.press(Qt::Key_Backspace);
        panel.press(Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(model.activeWakePhrases(), list({"Ann", "Sa"}));
    }

    // After a removal by mouse the focus is still in the phrase field: Ctrl+Z there brings the
    // phrase back when the field has no typing to undo, and undoes the typing first when it has.
    void ctrlZInThePhraseFieldUndoesAMouseRemoval() {
        for (const bool typed : {false, true}) {
            ModelRig rig;
            rig.setUpComplete({"Ann", "Alex"});
            AppModel& model = rig.build();
            OpenPanel panel(model);
            panel.view().undoBar()->setShownFor(std::chrono::milliseconds(60000));
            auto* field = panel.get<QLineEdit>("phraseField");
            QTRY_COMPARE(panel.focused(), field);
            if (typed) {
                panel.type(QStringLiteral("Sa"));
            }
            QTest::mouseClick(
                panel.view().findChildren<QToolButton*>(QStringLiteral("removePhraseButton"))[1],
                Qt::LeftButton);
            QCOMPARE(model.activeWakePhrases(), list({"Ann"}));
            QCOMPARE(panel.focused(), field);
            panel.press(Qt::Key_Z, Qt::ControlModifier);
            if (typed) {
                QCOMPARE(field->text(), QString());  // the typing went first
                QCOMPARE(model.activeWakePhrases(), list({"Ann"}));
                panel.press(Qt::Key_Z, Qt::ControlModifier);
            }
            QCOMPARE(model.activeWakePhrases(), list({"Ann", "Alex"}));
        }
    }

    // A Korean phrase's learned head stays while its removal can be undone, so Undo costs no new
    // learning; when the offer runs out the head goes. A second removal ends the first one's offer.
    void undoableRemovalKeepsTheLearnedHead() {
        zelvo::test::TemporaryDirectory folder("zelvo-panel-heads");
        const zelvo::spotting::SpotterCache cache(folder.path(), "m");
        for (const char* phrase : {"민수", "지훈", "서연"}) {
            cache.storeHead(
                zelvo::spotting::SpotterHead(phrase, {phrase}, zelvo::spotting::kStackedInputSize, 2));
        }
        ModelRig rig;
        rig.setUpComplete({"민수", "지훈", "서연"});
        AppModel& model = rig.build();
        auto* learning = new zelvo::PhraseLearning(true, {}, cache, {}, &model);
        learning->watch(model);
        OpenPanel panel(model);
        panel.view().undoBar()->setShownFor(std::chrono::milliseconds(60000));
        const auto remove = [&](const char* phrase) {
            QToolButton* button = panel.view()
                                      .findChildren<QToolButton*>(QStringLiteral("removePhraseButton"))
                                      .value(model.activeWakePhrases().indexOf(QString::fromUtf8(phrase)));
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
        };
        remove("민수");
        QCOMPARE(model.activeWakePhrases(), list({"지훈", "서연"}));
        QVERIFY(cache.loadHead("민수").has_value());
        panel.get<QPushButton>("undoRemovalButton")->click();
        QCOMPARE(model.activeWakePhrases(), list({"민수", "지훈", "서연"}));
        QVERIFY(cache.loadHead("민수").has_value());

        remove("지훈");
        remove("서연");  // replaces the offer: 지훈 can no longer come back
        QVERIFY(!cache.loadHead("지훈").has_value());
        QVERIFY(cache.loadHead("서연").has_value());
        panel.view().undoBar()->setShownFor(std::chrono::milliseconds(50));
        remove("민수");
        QVERIFY(!cache.loadHead("서연").has_value());
        QVERIFY(cache.loadHead("민수").has_value());
        QTRY_VERIFY(!panel.view().undoBar()->isOffered());
        QVERIFY(!cache.loadHead("민수").has_value());
    }

    // Space on a mode segment runs the helper; the segment keeps the focus (and its ring) through
    // the run, while the controls are disabled, instead of losing it to the next control.
    void modeButtonKeepsTheFocus() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        OpenPanel panel(model);
        QTRY_COMPARE(rig.airPods->currentModeCalls(), 1);  // the read on opening is back
        QTest::qWait(50);
        auto* transparency = panel.get<SegmentButton>("modeSegment_transparency");
        QVERIFY(panel.tabTo(transparency));
        rig.airPods->hold();
        panel.press(Qt::Key_Space);
        QTRY_VERIFY(model.isCommandRunning());
        QVERIFY(!transparency->isEnabled());
        panel.press(Qt::Key_Space);  // nothing else is pressed meanwhile
        QTRY_COMPARE(rig.airPods->waiting(), 1);
        rig.airPods->release();
        QTRY_VERIFY(!model.isCommandRunning());
        QCOMPARE(model.selectedMode(), ListeningMode::transparency);
        QCOMPARE(panel.focused(), transparency);
        QVERIFY(panel.shownRing());
        QCOMPARE(panel.shownRing()->target(), transparency);
    }

    // Escape in the open microphone list closes the list only; the next one closes the panel.
    void escapeClosesTheInnermostPopupFirst() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.microphones->set({{"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone"}});
        AppModel& model = rig.build();
        OpenPanel panel(model);
        auto* picker = panel.get<QComboBox>("microphonePicker");
        QTRY_COMPARE(picker->count(), 2);
        QVERIFY(panel.tabTo(picker));
        panel.press(Qt::Key_Down, Qt::AltModifier);  // opens the list
        QWidget* list = picker->view()->window();
        QTRY_VERIFY(list->isVisible());
        // As the X server delivers it: to the panel's window, which holds the keyboard grab.
        QTest::keyClick(panel.popover.windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!list->isVisible());
        QTest::qWait(50);
        QVERIFY(panel.popover.isVisible());
        QCOMPARE(picker->currentIndex(), 0);
        QTest::keyClick(panel.popover.windowHandle(), Qt::Key_Escape);
        QTRY_VERIFY(!panel.popover.isVisible());
    }

    // The keyboard-only walk: open the panel, add a phrase, remove it and undo, change the mode,
    // record a shortcut, close the panel; no mouse at all.
    void keyboardOnlyWalk() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        OpenPanel panel(model);
        QTRY_COMPARE(rig.airPods->currentModeCalls(), 1);
        QTest::qWait(50);

        QTRY_COMPARE(panel.focused(), panel.get<QLineEdit>("phraseField"));
        panel.type(QStringLiteral("Alex"));
        panel.press(Qt::Key_Return);
        QCOMPARE(model.activeWakePhrases(), list({"Ann", "Alex"}));

        QVERIFY(panel.tabTo(
            [](QWidget* w) { return w->property("phrase").toString() == QLatin1String("Alex"); }));
        panel.press(Qt::Key_Space);
        QCOMPARE(model.activeWakePhrases(), list({"Ann"}));
        panel.press(Qt::Key_Space);  // the focus is on Undo now
        QCOMPARE(model.activeWakePhrases(), list({"Ann", "Alex"}));

        QVERIFY(panel.tabTo(panel.get<SegmentButton>("modeSegment_normal")));
        panel.press(Qt::Key_Space);
        QTRY_COMPARE(model.selectedMode(), ListeningMode::normal);
        QTRY_VERIFY(!model.isCommandRunning());
        QCOMPARE(panel.focused()->objectName(), QStringLiteral("modeSegment_normal"));

        auto* record = panel.get<QPushButton>("recordShortcutButton");
        QVERIFY(panel.tabTo(record));
        panel.press(Qt::Key_Space);
        QVERIFY(model.isRecordingShortcut());
        pressCtrlAltK(panel.focused());
        QVERIFY(!model.isRecordingShortcut());
        QCOMPARE(panel.get<QLabel>("shortcutDisplay")->text(), QStringLiteral("Ctrl+Alt+K"));
        QVERIFY(rig.hotKeys->registered.has_value());

        panel.press(Qt::Key_Escape);
        QTRY_VERIFY(!panel.popover.isVisible());
        QCOMPARE(model.activeWakePhrases(), list({"Ann", "Alex"}));
    }
};

QTEST_MAIN(PanelKeyboardTest)
#include "panel_keyboard_test.moc"
