// SPDX-License-Identifier: Apache-2.0
// The panel driven against a real AppModel with doubles: both screens, enabled conditions,
// the phrase form, the mode picker and the shortcut display, in the build's language.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <xkbcommon/xkbcommon-keysyms.h>

#include "common/app_error.h"
#include "common/app_locale.h"
#include "common/texts.h"
#include "model/app_model.h"
#include "model/phrase_learning.h"
#include "model/settings_store.h"
#include "panel_doubles.h"
#include "support/expected_language.h"
#include "support/temporary_directory.h"
#include "test_artifacts.h"
#include "ui/gui/content_view.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"

using zelvo::AppModel;
using zelvo::ListeningMode;
using zelvo::ui::ContentView;
using zelvo::ui::ElidedLabel;
using zelvo::ui::SegmentButton;
using zelvo::ui::SegmentedControl;
using zelvo::ui::ToggleSwitch;
using zelvo::uitest::artifactDir;
using zelvo::uitest::ModelRig;

namespace {

bool english() {
    return zelvo::currentAppLocale() == zelvo::AppLocale::english;
}

// The text this build must show.
QString expect(const char* korean, const char* english_) {
    return QString::fromUtf8(english() ? english_ : korean);
}

template <typename T>
T* child(QWidget& root, const char* name) {
    T* w = root.findChild<T*>(QString::fromLatin1(name));
    if (!w) {
        qFatal("no child %s", name);
    }
    return w;
}

// A panel on screen for a model built from the rig.
struct Panel {
    explicit Panel(AppModel& model) : view(model) {
        view.resize(420, 560);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) {
            qFatal("panel not exposed");
        }
    }
    template <typename T>
    T* get(const char* name) {
        return child<T>(view, name);
    }
    // The visible instance among the two screens' copies (header, banner).
    template <typename T>
    T* visible(const char* name) {
        for (T* w : view.findChildren<T*>(QString::fromLatin1(name))) {
            if (w->isVisibleTo(&view)) {
                return w;
            }
        }
        return nullptr;
    }
    void type(const QString& text) {
        auto* field = get<QLineEdit>("phraseField");
        for (const QChar ch : text) {  // keyClicks cannot type Korean
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
    }
    ContentView view;
};

void clickSegment(Panel& panel, ListeningMode mode) {
    const char* name = mode == ListeningMode::anc            ? "modeSegment_anc"
                       : mode == ListeningMode::transparency ? "modeSegment_transparency"
                                                             : "modeSegment_normal";
    QTest::mouseClick(panel.get<SegmentButton>(name), Qt::LeftButton);
}

int selectedSegment(Panel& panel) {
    return panel.get<SegmentedControl>("modePicker")->selectedIndex();
}

}  // namespace

class ContentViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(english(), zelvo::test::expectEnglish()); }

    // Before the setup: only the header, the two texts and the setup button. While it runs the
    // button is disabled and follows the model's status; when it completes the main controls
    // replace the setup screen in place.
    void setupScreenSwitchesToMainControls() {
        ModelRig rig;
        AppModel& model = rig.build();
        Panel panel(model);
        auto* setup = panel.get<QWidget>("setupScreen");
        QVERIFY(setup->isVisible());
        QVERIFY(!panel.get<QWidget>("mainScroll")->isVisible());
        QCOMPARE(panel.get<QLabel>("setupHeading")->text(),
                 expect("처음 한 번 준비 상태를 확인합니다.", "Check the setup once."));
        QCOMPARE(
            panel.get<QLabel>("setupBody")->text(),
            expect(
                "Bluetooth(BlueZ)와 AirPods 도우미를 한 번 확인합니다. 마이크와 음성 인식 모델은 감지를 켤 "
                "때마다 확인합니다.",
                "Zelvo checks Bluetooth (BlueZ) and its AirPods helper once; the microphone and the "
                "speech model are checked each time detection starts."));
        auto* button = panel.get<QPushButton>("setupButton");
        QCOMPARE(button->text(), expect("준비 확인", "Check Setup"));
        QVERIFY(button->isEnabled());
        QVERIFY(button->width() >= 140);
        QVERIFY(!panel.visible<QLabel>("errorBanner"));

        rig.airPods->hold();  // the Bluetooth stage stays in flight
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_VERIFY(model.isCommandRunning());
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->text(), model.permissionStatusText());
        QVERIFY(!button->text().isEmpty());

        rig.airPods->release();
        QTRY_VERIFY(model.isPermissionSetupComplete());
        QVERIFY(!setup->isVisible());
        QVERIFY(panel.get<QWidget>("mainScroll")->isVisible());
        QVERIFY(panel.visible<QToolButton>("quitButton"));
    }

    // While a helper command runs everything but the phrase field and Quit is disabled.
    void busyDisablesAllButPhraseFieldAndQuit() {
        ModelRig rig;
        rig.setUpComplete({"James"});
        rig.store->values["hotKeyKeyCode"] = std::uint32_t{45};
        rig.store->values["hotKeyModifiers"] = std::uint32_t{0x1000 | 0x800};
        rig.store->values["hotKeyDisplayKey"] = std::string("K");
        AppModel& model = rig.build();
        Panel panel(model);
        panel.type(QStringLiteral("Ann"));
        auto controls = [&] {
            return QList<QWidget*>{panel.get<ToggleSwitch>("detectionSwitch"),
                                   panel.get<QPushButton>("addPhraseButton"),
                                   panel.get<QToolButton>("removePhraseButton"),
                                   panel.get<SegmentButton>("modeSegment_anc"),
                                   panel.get<SegmentButton>("modeSegment_transparency"),
                                   panel.get<SegmentButton>("modeSegment_normal"),
                                   panel.get<QPushButton>("recordShortcutButton"),
                                   panel.get<QPushButton>("clearShortcutButton")};
        };
        for (QWidget* w : controls()) {
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }
        rig.airPods->hold();
        clickSegment(panel, ListeningMode::transparency);
        QTRY_VERIFY(model.isCommandRunning());
        for (QWidget* w : controls()) {
            QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
        }
        QVERIFY(panel.get<QLineEdit>("phraseField")->isEnabled());
        QVERIFY(panel.visible<QToolButton>("quitButton")->isEnabled());
        panel.type(QStringLiteral("x"));  // still editable
        QCOMPARE(model.wakePhraseDraft(), QStringLiteral("Annx"));

        rig.airPods->release();
        QTRY_VERIFY(!model.isCommandRunning());
        for (QWidget* w : controls()) {
            QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
        }
    }

    // Return adds and keeps the focus; the plus button adds and takes the focus away.
    void returnKeepsFocusPlusTakesIt() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        auto* field = panel.get<QLineEdit>("phraseField");
        auto* plus = panel.get<QPushButton>("addPhraseButton");
        QCOMPARE(field->placeholderText(), expect("이름, 팀장님, 대표님", "Ann, James, Mr Smith"));
        QCOMPARE(plus->toolTip(), expect("호출어 추가", "Add call phrase"));

        panel.view.activateWindow();
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(!plus->isEnabled());  // empty draft
        panel.type(expect("민수", "Ann"));
        QVERIFY(plus->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(model.activeWakePhrases(), QStringList{expect("민수", "Ann")});
        QCOMPARE(field->text(), QString());
        QVERIFY(field->hasFocus());

        panel.type(expect("팀장님", "James"));
        QTest::mouseClick(plus, Qt::LeftButton);
        QCOMPARE(model.activeWakePhrases(), (QStringList{expect("민수", "Ann"), expect("팀장님", "James")}));
        QVERIFY(!field->hasFocus());

        // A phrase already in the list cannot be added with the button.
        field->setFocus();
        panel.type(expect("민수", "Ann"));
        QVERIFY(!plus->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);  // Return still asks the model, which keeps one copy
        QCOMPARE(model.activeWakePhrases().count(expect("민수", "Ann")), 1);
        // ... and says so next to the field, leaving the draft in it; the banner stays empty.
        auto* refusal = panel.visible<QLabel>("phraseRefusal");
        QVERIFY(refusal);
        QCOMPARE(refusal->text(),
                 expect("이미 목록에 있는 호출어입니다: 민수", "Already a call phrase: Ann"));
        QVERIFY(!panel.visible<QLabel>("errorBanner"));
        QCOMPARE(field->text(), expect("민수", "Ann"));
        // Mending the draft takes it away.
        panel.type(QStringLiteral("x"));
        QVERIFY(!panel.visible<QLabel>("phraseRefusal"));
    }

    // Typed past the longest call, the field says so under it at once and the plus button goes grey;
    // shortened, both come back.
    void aDraftLongerThanACallIsSaidUnderTheField() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        auto* note = panel.get<QLabel>("phraseTooLong");
        auto* plus = panel.get<QPushButton>("addPhraseButton");
        QVERIFY(!note->isVisible());
        panel.type(QString(32, QChar(0xAC00)));
        QVERIFY(!note->isVisible());
        QVERIFY(plus->isEnabled());
        panel.type(QStringLiteral("가"));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), expect("호출어는 32자까지 쓸 수 있습니다.",
                                      "A call phrase can have at most 32 characters."));
        QVERIFY(!plus->isEnabled());
        QTest::keyClick(panel.get<QLineEdit>("phraseField"), Qt::Key_Return);
        QVERIFY(model.activeWakePhrases().isEmpty());
        QTest::keyClick(panel.get<QLineEdit>("phraseField"), Qt::Key_Backspace);
        QVERIFY(!note->isVisible());
        QVERIFY(plus->isEnabled());
    }

    void countAndHint() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        auto* count = panel.get<QLabel>("phraseCount");
        auto* hint = panel.get<QLabel>("phraseHint");
        QCOMPARE(count->text(), expect("적용 중: 0개", "Active: 0"));
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(), expect("호출어를 추가하면 감지를 시작할 수 있습니다.",
                                      "Add a call phrase to start detection."));
        QVERIFY(!panel.get<QWidget>("phraseList")->isVisible());

        for (const char* p : {"Ann", "James", "Mr Smith"}) {
            model.setWakePhraseDraft(QString::fromLatin1(p));
            model.addWakePhraseFromDraft();
        }
        QCOMPARE(count->text(), expect("적용 중: 3개", "Active: 3"));
        QVERIFY(!hint->isVisible());
        const auto rows = panel.view.findChildren<QWidget*>(QStringLiteral("phraseRow"));
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[1]->property("phrase").toString(), QStringLiteral("James"));

        // Removing the middle row removes exactly that phrase.
        auto* remove = rows[1]->findChild<QToolButton*>(QStringLiteral("removePhraseButton"));
        QCOMPARE(remove->toolTip(), expect("호출어 삭제", "Remove call phrase"));
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(model.activeWakePhrases(), (QStringList{QStringLiteral("Ann"), QStringLiteral("Mr Smith")}));
        QCOMPARE(count->text(), expect("적용 중: 2개", "Active: 2"));
    }

    void longPhraseIsElidedAndRemovable() {
        const std::string longPhrase(200, 'W');
        ModelRig rig;
        rig.setUpComplete({longPhrase, "Ann"});
        AppModel& model = rig.build();
        Panel panel(model);
        const auto rows = panel.view.findChildren<QWidget*>(QStringLiteral("phraseRow"));
        QCOMPARE(rows.size(), 2);
        QWidget* row = rows[0];
        auto* text = row->findChild<ElidedLabel*>(QStringLiteral("phraseText"));
        auto* remove = row->findChild<QToolButton*>(QStringLiteral("removePhraseButton"));
        QVERIFY(text->isElided());
        QVERIFY(text->text().endsWith(QChar(0x2026)));
        QCOMPARE(text->fullText(), QString::fromStdString(longPhrase));
        QVERIFY(remove->isVisible());
        QVERIFY(row->rect().contains(remove->geometry()));
        QVERIFY(text->geometry().right() < remove->geometry().left());
        // The row stays inside the panel: nothing scrolls sideways.
        QVERIFY(row->width() <= 420 - 2 * ContentView::padding);
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(model.activeWakePhrases(), QStringList{QStringLiteral("Ann")});
    }

    // A phrase that is one short syllable or a common word says so under its row, in the build's
    // language; the advice goes with its phrase.
    void phraseAdviceShowsUnderShortAndCommonPhrases() {
        ModelRig rig;
        rig.setUpComplete({"Ann", "Minsu", "Dan"});
        AppModel& model = rig.build();
        Panel panel(model);
        const QString common =
            expect("자주 쓰는 단어는 부르지 않을 때도 들립니다. 이름 전체가 더 좋습니다.",
                   "Common words are heard when nobody is calling you — a full name works better.");
        const QString shortText = expect("짧은 호출어는 잘못 알아듣기 쉽습니다. 이름 전체가 더 좋습니다.",
                                         "Short phrases are easily misheard — a full name works better.");
        auto notes = [&] {
            QStringList out;
            for (auto* note : panel.view.findChildren<QLabel*>(QStringLiteral("phraseAdvice"))) {
                out << note->property("phrase").toString() + QStringLiteral(": ") + note->text();
            }
            return out;
        };
        QCOMPARE(notes(),
                 (QStringList{QStringLiteral("Ann: ") + common, QStringLiteral("Dan: ") + shortText}));
        auto* layout = panel.get<QWidget>("phraseList")->layout();
        QCOMPARE(layout->count(), 5);
        QCOMPARE(layout->itemAt(0)->widget()->property("phrase").toString(), QStringLiteral("Ann"));
        QCOMPARE(layout->itemAt(1)->widget()->objectName(), QStringLiteral("phraseAdvice"));
        QCOMPARE(layout->itemAt(2)->widget()->property("phrase").toString(), QStringLiteral("Minsu"));
        QCOMPARE(layout->itemAt(3)->widget()->objectName(), QStringLiteral("phraseRow"));
        QVERIFY(panel.view.findChildren<QLabel*>(QStringLiteral("phraseAdvice")).front()->isVisible());

        model.removeWakePhrase(QStringLiteral("Ann"));
        QCOMPARE(notes(), (QStringList{QStringLiteral("Dan: ") + shortText}));
    }

    // Active counts only what detection can hear: not a phrase it cannot (the line under it says
    // why, in place of the advice), nor one still being learned.
    void phrasesThatCannotBeHeardAreNotActive() {
        zelvo::test::TemporaryDirectory folder("zelvo-hearing");
        const auto notes = [](Panel& panel) {
            QStringList out;
            for (auto* note : panel.view.findChildren<QLabel*>(QStringLiteral("phraseCannotHear"))) {
                out << note->property("phrase").toString() + QStringLiteral(": ") + note->text();
            }
            return out;
        };
        {
            // An English build's check: here, anything but ASCII letters cannot be said.
            ModelRig rig;
            rig.setUpComplete({"Olivia", "민수", "Dan"});
            AppModel& model = rig.build();
            auto* learning = new zelvo::PhraseLearning(
                false, {}, zelvo::spotting::SpotterCache(folder.path(), "m"), {}, &model);
            learning->setHearingCheck([](const std::string& phrase) {
                return phrase == "민수" ? std::string("cannot say it") : std::string();
            });
            Panel panel(model);
            QCOMPARE(panel.get<QLabel>("phraseCount")->text(), expect("적용 중: 2개", "Active: 2"));
            QCOMPARE(notes(panel), QStringList{QStringLiteral("민수: cannot say it")});
            QCOMPARE(panel.view.findChildren<QLabel*>(QStringLiteral("phraseAdvice")).size(), 1);  // «Dan»
        }
        {
            // A Korean build's: heard once learned; one that failed says why; one learning waits.
            ModelRig rig;
            rig.setUpComplete({"민수", "지훈", "서연"});
            AppModel& model = rig.build();
            auto* learning = new zelvo::PhraseLearning(
                true, {}, zelvo::spotting::SpotterCache(folder.path(), "m"), {}, &model);
            learning->watch(model);
            Panel panel(model);
            auto* count = panel.get<QLabel>("phraseCount");
            QCOMPARE(count->text(), expect("적용 중: 0개", "Active: 0"));
            learning->observer()({"민수", 1.0, true, ""});
            learning->observer()({"지훈", 1.0, true, "too long"});
            learning->observer()({"서연", 0.5, false, ""});
            QTRY_COMPARE(count->text(), expect("적용 중: 1개", "Active: 1"));
            QTRY_COMPARE(notes(panel), QStringList{QStringLiteral("지훈: ") +
                                                   expect("이 호출어는 들을 수 없습니다: too long",
                                                          "This phrase cannot be heard: too long")});
            model.removeWakePhrase(QStringLiteral("민수"));
            QTRY_COMPARE(count->text(), expect("적용 중: 0개", "Active: 0"));
        }
    }

    // The picker shows what the model publishes: nothing moves until the helper reports
    // success, and a failure leaves the previous mode with the message in the banner.
    void pickerFollowsTheModel() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.store->values["selectedMode"] = std::string("anc");
        AppModel& model = rig.build();
        Panel panel(model);
        QCOMPARE(panel.get<SegmentButton>("modeSegment_anc")->text(), expect("노캔", "ANC"));
        QCOMPARE(panel.get<SegmentButton>("modeSegment_transparency")->text(),
                 expect("주변음", "Transparency"));
        QCOMPARE(panel.get<SegmentButton>("modeSegment_normal")->text(), expect("끔", "Off"));
        QCOMPARE(selectedSegment(panel), 0);

        rig.airPods->hold();
        clickSegment(panel, ListeningMode::transparency);
        QTRY_VERIFY(model.isCommandRunning());
        QCOMPARE(selectedSegment(panel), 0);
        rig.airPods->release();
        QTRY_COMPARE(selectedSegment(panel), 1);

        // Another failure keeps the mode the AirPods last reported.
        rig.airPods->failWith(zelvo::AppError::helperFailed("Peer refused the mode."));
        clickSegment(panel, ListeningMode::anc);
        QTRY_VERIFY(model.errorMessage().has_value());
        QTRY_VERIFY(!model.isCommandRunning());
        QCOMPARE(selectedSegment(panel), 1);

        // AirPods that cannot be reached: no mode is selected, and the row says why.
        rig.airPods->failWith(zelvo::AppError::airPodsNotConnected());
        rig.airPods->report(std::nullopt);
        clickSegment(panel, ListeningMode::normal);
        QTRY_VERIFY(!model.isCommandRunning());
        QTRY_COMPARE(selectedSegment(panel), -1);
        QLabel* banner = panel.visible<QLabel>("errorBanner");
        QVERIFY(banner);
        QCOMPARE(banner->text(),
                 QString::fromStdString(zelvo::AppError::airPodsNotConnected().errorDescription()));
        QCOMPARE(panel.visible<QLabel>("airPodsState")->text(),
                 expect("AirPods 연결 안 됨", "AirPods not connected"));
    }

    // What the AirPods row says for each way the headset cannot be reached, and that it follows the
    // headset when it appears (the row re-reads while the panel is open).
    void airPodsRowTellsTheHeadsetsState_data() {
        QTest::addColumn<int>("exitKind");  // 0 not paired, 1 not connected, 2 no Bluetooth
        QTest::addColumn<QString>("text");
        QTest::newRow("not paired") << 0 << expect("페어링된 AirPods 없음", "No AirPods paired");
        QTest::newRow("not connected") << 1 << expect("AirPods 연결 안 됨", "AirPods not connected");
        QTest::newRow("no Bluetooth")
            << 2 << expect("Bluetooth를 사용할 수 없음", "Bluetooth is unavailable");
    }
    void airPodsRowTellsTheHeadsetsState() {
        QFETCH(int, exitKind);
        QFETCH(QString, text);
        ModelRig rig;
        rig.airPods->onPrepare([exitKind]() -> ListeningMode {
            throw exitKind == 0 ? zelvo::AppError::airPodsNotPaired()
            : exitKind == 1     ? zelvo::AppError::airPodsNotConnected()
                                : zelvo::AppError::bluetoothUnavailable("BlueZ is not running.");
        });
        rig.airPods->onCurrentMode([exitKind]() -> ListeningMode {
            throw exitKind == 0 ? zelvo::AppError::airPodsNotPaired()
                                : zelvo::AppError::airPodsNotConnected();
        });
        AppModel& model = rig.build();
        Panel panel(model);
        panel.view.setModeRefreshInterval(std::chrono::milliseconds(50));
        model.preparePermissions();
        QTRY_VERIFY(model.isPermissionSetupComplete());
        QVERIFY2(!panel.visible<QLabel>("errorBanner"), "the setup completes without a word");
        QTRY_VERIFY(panel.visible<QLabel>("airPodsState"));
        if (exitKind != 2) {
            QCOMPARE(panel.visible<QLabel>("airPodsState")->text(), text);
        }
        QCOMPARE(selectedSegment(panel), -1);
        panel.view.grab().save(artifactDir() +
                               QStringLiteral("/airpods-row-%1-%2.png")
                                   .arg(exitKind)
                                   .arg(english() ? QStringLiteral("en") : QStringLiteral("ko")));

        rig.airPods->report(ListeningMode::transparency);  // paired and connected meanwhile
        QTRY_COMPARE(selectedSegment(panel), 1);
        QVERIFY(!panel.visible<QLabel>("airPodsState"));
    }

    // A helper failure on the setup screen: the user's sentence on the banner, the helper's lines
    // behind "Details", and the setup button still there to try again.
    void aFailedSetupSpeaksToTheUser() {
        ModelRig rig;
        const std::string raw =
            "Could not resolve classic peer for target.\nDevice: AirPods Pro [AA:BB:CC:DD:EE:01] "
            "connected=yes "
            "anc=yes peer=(nil) peerMode=selector-missing";
        rig.airPods->onPrepare([raw]() -> ListeningMode { throw zelvo::AppError::helperFailed(raw); });
        AppModel& model = rig.build();
        Panel panel(model);
        model.preparePermissions();
        QTRY_VERIFY(!model.isCommandRunning());
        QLabel* banner = panel.visible<QLabel>("errorBanner");
        QVERIFY(banner);
        QCOMPARE(banner->text(), QString::fromStdString(zelvo::appText(zelvo::TextId::helperFailedSummary)));
        QVERIFY(!banner->text().contains(QStringLiteral("peer")));
        auto* toggle = panel.visible<QToolButton>("errorDetailsToggle");
        QVERIFY(toggle);
        QCOMPARE(toggle->text(), expect("자세히", "Details"));
        QVERIFY(!panel.visible<QLabel>("errorDetailsText"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QLabel* details = panel.visible<QLabel>("errorDetailsText");
        QVERIFY(details);
        QCOMPARE(details->text(), QString::fromStdString(raw));
        QVERIFY(panel.get<QPushButton>("setupButton")->isEnabled());
        panel.view.grab().save(artifactDir() +
                               QStringLiteral("/setup-failed-details-%1.png")
                                   .arg(english() ? QStringLiteral("en") : QStringLiteral("ko")));

        rig.airPods->onPrepare([] { return ListeningMode::anc; });
        QTest::mouseClick(panel.get<QPushButton>("setupButton"), Qt::LeftButton);
        QTRY_VERIFY(model.isPermissionSetupComplete());
        QVERIFY(!panel.visible<QToolButton>("errorDetailsToggle"));
    }

    // Off is said under the switch on one line, and listening on the same line.
    void detectionOffIsSaid() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        Panel panel(model);
        auto* line = panel.visible<QLabel>("detectionStateLine");
        QVERIFY(line);
        QCOMPARE(line->text(), expect("듣고 있지 않습니다. 호출 감지를 켜야 호출어를 듣습니다.",
                                      "Not listening. Switch Call Detection on to hear your call phrases."));
        const int height = line->height();
        QTest::mouseClick(panel.get<ToggleSwitch>("detectionSwitch"), Qt::LeftButton);
        QTRY_VERIFY(model.isDetectionEnabled());
        QCOMPARE(line->text(), expect("호출어를 듣고 있습니다.", "Listening for your call phrases."));
        QCOMPARE(line->height(), height);  // nothing below it moves
    }

    // The calls heard since the start, newest first, and the notification switch, off until
    // switched on and stored.
    void recentCallsAndTheNotificationSwitch() {
        ModelRig rig;
        rig.setUpComplete({"Olivia"});
        AppModel& model = rig.build();
        Panel panel(model);
        QVERIFY(panel.visible<QLabel>("recentCallsNone"));
        auto* notify = panel.get<ToggleSwitch>("callNotificationsSwitch");
        QVERIFY(!notify->isChecked());
        QTest::mouseClick(notify, Qt::LeftButton);
        QVERIFY(notify->isChecked());
        QCOMPARE(rig.store->values[std::string(zelvo::settingsKey::callNotifications)],
                 zelvo::SettingValue(true));
    }

    // In a dark palette the selected mode stands out: its plate against the track next to it at
    // 3:1 or more (as painted), and its label against the plate at 4.5:1 or more. Palettes of
    // common dark themes, one with a dim text colour.
    void selectedModeContrastsInADarkPalette() {
        const struct {
            const char* name;
            QColor window, text, highlight;
        } palettes[] = {
            {"neutral dark", QColor(0x1e, 0x1e, 0x1e), QColor(0xe6, 0xe6, 0xe6), QColor(0x0a, 0x84, 0xff)},
            {"Breeze Dark", QColor(0x31, 0x36, 0x3b), QColor(0xef, 0xf0, 0xf1), QColor(0x3d, 0xae, 0xe9)},
            {"Adwaita dark", QColor(0x24, 0x24, 0x24), QColor(0xff, 0xff, 0xff), QColor(0x35, 0x84, 0xe4)},
            {"dim text", QColor(0x2b, 0x2b, 0x2b), QColor(0x9a, 0x9a, 0x9a), QColor(0x2a, 0x5a, 0x8a)},
        };
        for (const auto& c : palettes) {
            ModelRig rig;
            rig.setUpComplete({"Ann"});
            rig.store->values["selectedMode"] = std::string("transparency");
            AppModel& model = rig.build();
            Panel panel(model);
            QPalette dark = panel.view.palette();
            dark.setColor(QPalette::Window, c.window);
            dark.setColor(QPalette::WindowText, c.text);
            dark.setColor(QPalette::Base, c.window.lighter(115));
            dark.setColor(QPalette::Highlight, c.highlight);
            panel.view.setPalette(dark);
            auto* picker = panel.get<SegmentedControl>("modePicker");
            auto* selected = panel.get<SegmentButton>("modeSegment_transparency");
            auto* other = panel.get<SegmentButton>("modeSegment_anc");
            const QImage image = picker->grab().toImage();
            const qreal dpr = image.devicePixelRatio();
            const auto at = [&](SegmentButton* segment) {
                const QPoint p = segment->geometry().topLeft() + QPoint(6, segment->height() / 2);
                return image.pixelColor(qRound(p.x() * dpr), qRound(p.y() * dpr));
            };
            const double plateToTrack = zelvo::ui::style::contrastRatio(at(selected), at(other));
            QVERIFY2(plateToTrack >= 3.0,
                     qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.name)).arg(plateToTrack)));
            const double label = zelvo::ui::style::contrastRatio(
                zelvo::ui::style::selectedSegmentText(dark), zelvo::ui::style::selectedSegmentPlate(dark));
            QVERIFY2(label >= 4.5,
                     qPrintable(QStringLiteral("%1: label %2").arg(QLatin1String(c.name)).arg(label)));
            if (QByteArray(c.name) == "neutral dark") {
                QVERIFY(picker->grab().save(artifactDir() + QStringLiteral("/mode-picker-dark-") +
                                            (english() ? QStringLiteral("en") : QStringLiteral("ko")) +
                                            QStringLiteral(".png")));
            }
        }
    }

    // A failure with a huge text (a helper's whole output) shows a few bounded lines.
    void longErrorIsShortInTheBanner() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        Panel panel(model);
        std::string text;
        for (int i = 0; i < 20000; ++i) {
            text += "progress line " + std::to_string(i) + " of a helper that talks a lot\n";
        }
        rig.airPods->failWith(zelvo::AppError::helperFailed(text));
        clickSegment(panel, ListeningMode::transparency);
        QTRY_VERIFY(model.errorMessage().has_value());
        QTRY_VERIFY(!model.isCommandRunning());
        // The banner says it in a sentence; the helper's lines are the details.
        QVERIFY(panel.visible<QLabel>("errorBanner"));
        QTest::mouseClick(panel.visible<QToolButton>("errorDetailsToggle"), Qt::LeftButton);
        QLabel* banner = panel.visible<QLabel>("errorDetailsText");
        QVERIFY(banner);
        QVERIFY(banner->text().size() <= 801);
        QVERIFY(banner->text().count(QLatin1Char('\n')) <= 7);
        QVERIFY(banner->text().startsWith(QStringLiteral("progress line 0 of")));
        QVERIFY(banner->text().endsWith(QChar(0x2026)));
        QVERIFY(banner->sizeHint().height() < 400);
    }

    void detectionSwitchFollowsTheModel() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        Panel panel(model);
        auto* toggle = panel.get<ToggleSwitch>("detectionSwitch");
        auto* icon = panel.get<QLabel>("detectionIcon");
        QCOMPARE(panel.get<QLabel>("detectionLabel")->text(), expect("호출 감지", "Call Detection"));
        QVERIFY(!toggle->isChecked());
        QCOMPARE(icon->property("symbol").toString(), QStringLiteral("mic"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(model.isDetectionEnabled());
        QVERIFY(toggle->isChecked());
        QCOMPARE(icon->property("symbol").toString(), QStringLiteral("mic.fill"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(!model.isDetectionEnabled());
        QVERIFY(!toggle->isChecked());
    }

    // None, Recording while recording, the recorded combination, and None after Clear. Key
    // presses reach the model while it records.
    void shortcutDisplay() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        auto* display = panel.get<QLabel>("shortcutDisplay");
        auto* record = panel.get<QPushButton>("recordShortcutButton");
        auto* clear = panel.get<QPushButton>("clearShortcutButton");
        QCOMPARE(display->text(), expect("없음", "None"));
        QCOMPARE(record->text(), expect("기록", "Record"));
        QCOMPARE(clear->text(), expect("지우기", "Clear"));
        QVERIFY(!clear->isEnabled());

        QTest::mouseClick(record, Qt::LeftButton);
        QVERIFY(model.isRecordingShortcut());
        QCOMPARE(display->text(), expect("입력 중", "Recording"));
        QCOMPARE(record->text(), expect("취소", "Cancel"));

        // Control+Option+K as X11 delivers it: key code 45.
        QWidget* target = panel.get<QLineEdit>("phraseField");
        QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, 45, 0x6b, 0,
                        QStringLiteral("\x0b"));
        QApplication::sendEvent(target, &press);
        QVERIFY(!model.isRecordingShortcut());
        QVERIFY(model.hotKeySetting().has_value());
        QCOMPARE(display->text(), QStringLiteral("Ctrl+Alt+K"));
        QCOMPARE(model.wakePhraseDraft(), QString());  // the field never saw the press
        QVERIFY(clear->isEnabled());

        // Escape during a new recording brings the previous shortcut back.
        QTest::mouseClick(record, Qt::LeftButton);
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0xff1b, 0);
        QApplication::sendEvent(target, &escape);
        QVERIFY(!model.isRecordingShortcut());
        QCOMPARE(display->text(), QStringLiteral("Ctrl+Alt+K"));

        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(display->text(), expect("없음", "None"));
        QVERIFY(!clear->isEnabled());
    }

    // Stored shortcuts are shown as GNOME and KDE show them, the same in both interface
    // languages; files of the first version, which stored "←" or "Delete" for Backspace, too.
    void shortcutDisplayTable() {
        const struct {
            std::uint32_t keyCode;
            std::uint32_t modifiers;
            const char* key;
            const char* shown;
        } cases[] = {
            {45, 0x1800, "K", "Ctrl+Alt+K"},
            {71, 0x300, "F5", "Shift+Super+F5"},
            {45, 0x1B00, "K", "Shift+Ctrl+Alt+Super+K"},
            {113, 0x1000, "←", "Ctrl+Left"},
            {22, 0x800, "Delete", "Alt+Backspace"},
            {86, 0x1000, "KP Add", "Ctrl+KP Add"},
            {112, 0x200, "Page Up", "Shift+Page Up"},
            {46, 0x1000, "ㅏ", "Ctrl+ㅏ"},
        };
        for (const auto& c : cases) {
            ModelRig rig;
            rig.setUpComplete();
            rig.store->values["hotKeyKeyCode"] = c.keyCode;
            rig.store->values["hotKeyModifiers"] = c.modifiers;
            rig.store->values["hotKeyDisplayKey"] = std::string(c.key);
            AppModel& model = rig.build();
            Panel panel(model);
            auto* display = panel.get<zelvo::ui::PlateLabel>("shortcutDisplay");
            QCOMPARE(display->text(), QString::fromUtf8(c.shown));
            QVERIFY(display->width() >= 112);
            // Never cut off: the plate grows with the text, and a text longer than the row has room
            // for is drawn smaller.
            QTRY_VERIFY2(QFontMetrics(display->fittedFont()).horizontalAdvance(display->text()) <=
                             display->contentsRect().width(),
                         c.shown);
            QCOMPARE(display->height(), 28);
        }
    }

    // Keys without a character are recorded with a modifier (X11 key codes and keysyms as xcb
    // delivers them); alone they are still refused.
    void recordsFunctionAndKeypadKeys() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        auto* display = panel.get<QLabel>("shortcutDisplay");
        auto* record = panel.get<QPushButton>("recordShortcutButton");
        QWidget* target = panel.get<QLineEdit>("phraseField");
        const QString hint = expect("Shift, Ctrl, Alt, Super 중 하나와 함께 키를 눌러주세요.",
                                    "Press a key together with Shift, Ctrl, Alt or Super.");

        QTest::mouseClick(record, Qt::LeftButton);
        QKeyEvent alone(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, 71, XKB_KEY_F5, 0);
        QApplication::sendEvent(target, &alone);
        QVERIFY(model.isRecordingShortcut());
        QCOMPARE(panel.visible<QLabel>("shortcutRefusal")->text(), hint);
        QVERIFY(!panel.visible<QLabel>("errorBanner"));

        QKeyEvent ctrlF5(QEvent::KeyPress, Qt::Key_F5, Qt::ControlModifier, 71, XKB_KEY_F5, 0);
        QApplication::sendEvent(target, &ctrlF5);
        QVERIFY(!model.isRecordingShortcut());
        QCOMPARE(display->text(), QStringLiteral("Ctrl+F5"));
        QCOMPARE(rig.hotKeys->registered->keyCode, 71u);
        QVERIFY(!panel.visible<QLabel>("shortcutRefusal"));

        QTest::mouseClick(record, Qt::LeftButton);
        QKeyEvent keypad(QEvent::KeyPress, Qt::Key_5, Qt::ControlModifier | Qt::KeypadModifier, 84,
                         XKB_KEY_KP_5, 0, QStringLiteral("5"));
        QApplication::sendEvent(target, &keypad);
        QCOMPARE(display->text(), QStringLiteral("Ctrl+KP 5"));

        QTest::mouseClick(record, Qt::LeftButton);
        QKeyEvent shiftSuperF5(QEvent::KeyPress, Qt::Key_F5, Qt::ShiftModifier | Qt::MetaModifier, 71,
                               XKB_KEY_F5, 0);
        QApplication::sendEvent(target, &shiftSuperF5);
        QCOMPARE(display->text(), QStringLiteral("Shift+Super+F5"));
        QCOMPARE(rig.store->values["hotKeyDisplayKey"], zelvo::SettingValue(std::string("F5")));
        QCOMPARE(rig.store->values["hotKeyModifiers"], zelvo::SettingValue(std::uint32_t{0x300}));

        // The shortcut row, for the artefacts, once the plate has grown to its text.
        QTRY_VERIFY(display->width() >= display->sizeHint().width());
        QCOMPARE(static_cast<zelvo::ui::PlateLabel*>(display)->fittedFont(), display->font());
        QWidget* row = display->parentWidget();
        const QRect area =
            display->geometry().united(panel.get<QPushButton>("clearShortcutButton")->geometry());
        QVERIFY(row->grab(area.adjusted(-6, -6, 6, 6))
                    .save(artifactDir() + QStringLiteral("/shortcut-display-") +
                          (english() ? QStringLiteral("en") : QStringLiteral("ko")) +
                          QStringLiteral(".png")));
    }

    // Pictures of both screens for a person to look at.
    void savesPictures() {
        const QString dir = artifactDir();
        const QString lang = english() ? QStringLiteral("en") : QStringLiteral("ko");
        {
            ModelRig rig;
            Panel panel(rig.build());
            QVERIFY(panel.view.grab().save(dir + QStringLiteral("/panel-setup-") + lang +
                                           QStringLiteral(".png")));
        }
        ModelRig rig;
        rig.setUpComplete({english() ? "James" : "민수", english() ? "Mr Smith" : "팀장님",
                           "A very long call phrase that does not fit on one line of the panel at all"});
        rig.store->values["hotKeyKeyCode"] = std::uint32_t{45};
        rig.store->values["hotKeyModifiers"] = std::uint32_t{0x1000 | 0x800};
        rig.store->values["hotKeyDisplayKey"] = std::string("K");
        AppModel& model = rig.build();
        Panel panel(model);
        model.setDetectionEnabled(true);
        QTest::qWait(300);  // the switch's knob animation
        QVERIFY(panel.view.grab().save(dir + QStringLiteral("/panel-main-") + lang + QStringLiteral(".png")));
    }

    // Opening the panel reads the AirPods' mode in the background; the picker follows when the
    // AirPods were changed elsewhere, and nothing turns busy or flickers when they were not.
    void pickerRefreshOnOpen() {
        struct Case {
            const char* name;
            std::optional<ListeningMode> reported;  // absent: the AirPods cannot be read
            int segment;
            const char* stored;
        };
        const Case cases[] = {
            {"changed", ListeningMode::transparency, 1, "transparency"},
            {"unchanged", ListeningMode::anc, 0, "anc"},
            {"not connected", std::nullopt, -1, "anc"},  // no mode selected: the row says why
        };
        for (const Case& c : cases) {
            ModelRig rig;
            rig.setUpComplete();
            rig.store->values[std::string(zelvo::settingsKey::selectedMode)] = std::string("anc");
            rig.airPods->report(c.reported);
            AppModel& model = rig.build();
            QSignalSpy busy(&model, &AppModel::isCommandRunningChanged);
            QSignalSpy mode(&model, &AppModel::selectedModeChanged);
            QSignalSpy banner(&model, &AppModel::errorMessageChanged);
            Panel panel(model);
            QTRY_COMPARE_WITH_TIMEOUT(rig.airPods->currentModeCalls(), 1, 5000);
            QTest::qWait(50);  // the result's hop back to the GUI thread
            QTRY_COMPARE(selectedSegment(panel), c.segment);
            QCOMPARE(mode.count(), c.segment == 1 ? 1 : 0);
            QCOMPARE(busy.count(), 0);
            QCOMPARE(banner.count(), 0);
            QVERIFY(panel.get<SegmentButton>("modeSegment_anc")->isEnabled());
            QCOMPARE(rig.store->values[std::string(zelvo::settingsKey::selectedMode)],
                     zelvo::SettingValue(std::string(c.stored)));
        }
    }

    // Every opening reads again; a mode picked while a read is queued decides.
    void pickerRefreshEachOpening() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        QTRY_COMPARE(rig.airPods->currentModeCalls(), 1);
        QTest::qWait(50);  // the result's hop back: a read still in flight is not started twice
        panel.view.hide();
        rig.airPods->report(ListeningMode::normal);
        panel.view.show();
        QTRY_COMPARE(rig.airPods->currentModeCalls(), 2);
        QTRY_COMPARE(selectedSegment(panel), 2);
        QTest::qWait(50);

        panel.view.hide();
        rig.airPods->hold();
        rig.airPods->onCurrentMode({});                    // the mode last set: ANC until the pick has run
        panel.view.show();                                 // the read waits in the helper ...
        clickSegment(panel, ListeningMode::transparency);  // ... and the pick queues behind it
        QVERIFY(model.isCommandRunning());
        rig.airPods->release();
        QTRY_VERIFY(!model.isCommandRunning());
        QTest::qWait(50);
        QCOMPARE(model.selectedMode(), ListeningMode::transparency);
        QCOMPARE(selectedSegment(panel), 1);
    }

    // While the panel stays open the mode is read again at an interval and after every helper run,
    // one read at a time however often the interval passes; closed, it is not read.
    void pickerRefreshWhileOpen() {
        ModelRig rig;
        rig.setUpComplete();
        rig.store->values[std::string(zelvo::settingsKey::selectedMode)] = std::string("anc");
        AppModel& model = rig.build();
        Panel panel(model);
        QTRY_COMPARE(rig.airPods->currentModeCalls(), 1);
        QTest::qWait(50);
        panel.view.setModeRefreshInterval(std::chrono::milliseconds(40));
        panel.view.hide();
        panel.view.show();
        // Read on opening and again at the interval, which on a busy machine can pass between two
        // looks here.
        QTRY_VERIFY(rig.airPods->currentModeCalls() >= 2);

        // Changed with the AirPods' own controls: the picker follows without the panel reopening.
        rig.airPods->report(ListeningMode::transparency);
        QTRY_COMPARE(selectedSegment(panel), 1);

        // A read that hangs in the helper is not joined by a second one.
        rig.airPods->hold();
        QTRY_COMPARE(rig.airPods->waiting(), 1);
        QTest::qWait(300);  // several intervals
        QCOMPARE(rig.airPods->waiting(), 1);
        rig.airPods->release();

        // After a helper run, one read at once (the interval is long now).
        QTest::qWait(50);
        panel.view.setModeRefreshInterval(std::chrono::hours(1));
        panel.view.hide();
        panel.view.show();
        QTest::qWait(50);
        const int before = rig.airPods->currentModeCalls();
        rig.airPods->onCurrentMode({});  // the mode last set
        clickSegment(panel, ListeningMode::normal);
        QTRY_VERIFY(!model.isCommandRunning());
        QTRY_COMPARE(rig.airPods->currentModeCalls(), before + 1);
        QTest::qWait(50);
        QCOMPARE(selectedSegment(panel), 2);

        // Closed: no reads.
        panel.view.setModeRefreshInterval(std::chrono::milliseconds(40));
        panel.view.hide();
        const int closed = rig.airPods->currentModeCalls();
        QTest::qWait(200);
        QCOMPARE(rig.airPods->currentModeCalls(), closed);
    }

    // The microphone row: the automatic built-in microphone first, then the sources the server
    // offers but headsets (and the built-in one itself); a pick is stored by the source's name.
    void microphoneRowListsAndStores() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.microphones->set(
            {{"bluez_source.00_1B_66_AA_BB_CC.handsfree_head_unit", "AirPods Pro", false, true},
             {"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", true},
             {"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone"},
             {"alsa_input.usb-046d_HD_Webcam_C615-02.analog-stereo", "HD Webcam C615"}});
        AppModel& model = rig.build();
        Panel panel(model);
        auto* picker = panel.get<QComboBox>("microphonePicker");
        QTRY_COMPARE(picker->count(), 3);
        QCOMPARE(picker->itemText(0), expect("내장 마이크 (자동)", "Built-in microphone (automatic)"));
        QCOMPARE(picker->itemText(1), QStringLiteral("Yeti Stereo Microphone"));
        QCOMPARE(picker->itemText(2), QStringLiteral("HD Webcam C615"));
        QCOMPARE(picker->currentIndex(), 0);
        QCOMPARE(panel.get<QLabel>("microphoneLabel")->text(), expect("마이크", "Microphone"));
        QVERIFY(!rig.store->contains(zelvo::settingsKey::microphoneSource));

        model.setDetectionEnabled(true);
        picker->setCurrentIndex(2);
        emit picker->activated(2);  // what a pick in the list sends
        QCOMPARE(model.microphoneChoice(),
                 QStringLiteral("alsa_input.usb-046d_HD_Webcam_C615-02.analog-stereo"));
        QCOMPARE(rig.store->values[std::string(zelvo::settingsKey::microphoneSource)],
                 zelvo::SettingValue(std::string("alsa_input.usb-046d_HD_Webcam_C615-02.analog-stereo")));
        QVERIFY(model.isDetectionEnabled());

        QWidget* row = picker->parentWidget();
        const QRect area = panel.get<QLabel>("microphoneLabel")->geometry().united(picker->geometry());
        QVERIFY(row->grab(area.adjusted(-6, -6, 6, 6))
                    .save(artifactDir() + QStringLiteral("/microphone-row-") +
                          (english() ? QStringLiteral("en") : QStringLiteral("ko")) +
                          QStringLiteral(".png")));

        picker->setCurrentIndex(0);
        emit picker->activated(0);
        QVERIFY(!rig.store->contains(zelvo::settingsKey::microphoneSource));
    }

    // A chosen source that has gone (unplugged) is kept, shown by its name until it is back, while
    // the automatic one listens; a one-line banner says so.
    void microphoneRowVanishedSource() {
        ModelRig rig;
        rig.setUpComplete();
        rig.store->values[std::string(zelvo::settingsKey::microphoneSource)] =
            std::string("alsa_input.usb-Blue_Yeti-00.analog-stereo");
        rig.microphones->set(
            {{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo", true}});
        AppModel& model = rig.build();
        Panel panel(model);
        auto* picker = panel.get<QComboBox>("microphonePicker");
        QTRY_VERIFY(panel.visible<QLabel>("errorBanner"));
        QCOMPARE(model.microphoneChoice(), QStringLiteral("alsa_input.usb-Blue_Yeti-00.analog-stereo"));
        QCOMPARE(picker->count(), 2);
        QCOMPARE(picker->currentIndex(), 1);
        QVERIFY(rig.store->contains(zelvo::settingsKey::microphoneSource));
        auto* banner = panel.visible<QLabel>("errorBanner");
        QCOMPARE(
            banner->text(),
            expect("마이크 alsa_input.usb-Blue_Yeti-00.analog-stereo을(를) 찾을 수 없어 내장 마이크(자동)를 "
                   "사용합니다.",
                   "The microphone alsa_input.usb-Blue_Yeti-00.analog-stereo is gone; using the built-in "
                   "microphone (automatic)."));
        QVERIFY(!banner->text().contains(QLatin1Char('\n')));
        QCOMPARE(picker->itemText(1), expect("alsa_input.usb-Blue_Yeti-00.analog-stereo (연결 끊김)",
                                             "alsa_input.usb-Blue_Yeti-00.analog-stereo (unplugged)"));
    }

    // Chosen while it was listed: unplugged, it is shown by its description, marked unplugged.
    void microphoneRowUnpluggedChoiceByItsDescription() {
        ModelRig rig;
        rig.setUpComplete();
        const zelvo::MicrophoneDevice builtIn{"alsa_input.pci-0000_00_1f.3.analog-stereo",
                                              "Built-in Audio Analog Stereo", true};
        const zelvo::MicrophoneDevice usb{"alsa_input.usb-Blue_Yeti-00.analog-stereo",
                                          "Yeti Stereo Microphone"};
        rig.microphones->set({builtIn, usb});
        AppModel& model = rig.build();
        Panel panel(model);
        auto* picker = panel.get<QComboBox>("microphonePicker");
        QTRY_COMPARE(picker->count(), 2);
        model.chooseMicrophone(QString::fromStdString(usb.uniqueID));
        rig.microphones->set({builtIn});
        model.refreshMicrophones();
        QTRY_COMPARE(picker->itemText(1),
                     expect("Yeti Stereo Microphone (연결 끊김)", "Yeti Stereo Microphone (unplugged)"));
        QCOMPARE(picker->currentIndex(), 1);
    }

    // Detection that was on when Zelvo last ended is on when the panel first opens.
    void detectionRestoredAtStart() {
        for (const bool wasOn : {false, true}) {
            ModelRig rig;
            rig.setUpComplete({"Ann"});
            rig.store->values[std::string(zelvo::settingsKey::detectionEnabled)] = wasOn;
            AppModel& model = rig.build();
            Panel panel(model);
            QCOMPARE(model.isDetectionEnabled(), wasOn);
            QCOMPARE(panel.get<ToggleSwitch>("detectionSwitch")->isChecked(), wasOn);
            QCOMPARE(panel.get<QLabel>("detectionIcon")->property("symbol").toString(),
                     wasOn ? QStringLiteral("mic.fill") : QStringLiteral("mic"));
        }
    }

    // Nothing on either screen speaks of a Mac: not its name, its keys or their symbols.
    void noTextSpeaksMac() {
        for (const bool complete : {false, true}) {
            ModelRig rig;
            if (complete) {
                rig.setUpComplete({"Ann"});
            }
            AppModel& model = rig.build();
            Panel panel(model);
            QStringList texts;
            for (auto* label : panel.view.findChildren<QLabel*>()) {
                texts << label->text() << label->toolTip();
            }
            for (auto* button : panel.view.findChildren<QAbstractButton*>()) {
                texts << button->text() << button->toolTip() << button->accessibleName();
            }
            texts << panel.get<QLineEdit>("phraseField")->placeholderText();
            texts << QString::fromStdString(zelvo::AppError::microphoneMissing().errorDescription());
            for (const QString& text : texts) {
                for (const char* mac : {"Mac", "⌘", "⌥", "⌃", "⇧", "Option", "Command"}) {
                    QVERIFY2(!text.contains(QString::fromUtf8(mac)), qPrintable(text));
                }
            }
        }
    }

    void quitAndHeader() {
        ModelRig rig;
        rig.setUpComplete();
        AppModel& model = rig.build();
        Panel panel(model);
        QSignalSpy quit(&panel.view, &ContentView::quitRequested);
        auto* button = panel.visible<QToolButton>("quitButton");
        QCOMPARE(button->toolTip(), expect("종료", "Quit"));
        QCOMPARE(panel.visible<QLabel>("title")->text(), QStringLiteral("Zelvo"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(quit.count(), 1);
    }
};

QTEST_MAIN(ContentViewTest)
#include "content_view_test.moc"
