// SPDX-License-Identifier: Apache-2.0
// The panel's start-at-login switch against a real autostart entry in a private folder.
#include <QDir>
#include <QLabel>
#include <QTest>

#include "../../support/file_text.h"
#include "../../support/temporary_directory.h"
#include "common/texts.h"
#include "model/login_start.h"
#include "panel_doubles.h"
#include "test_artifacts.h"
#include "ui/gui/content_view.h"
#include "ui/gui/panel_widgets.h"

using namespace zelvo;
using namespace zelvo::ui;
using namespace zelvo::uitest;
namespace fs = std::filesystem;

// Drives the switch in a real ContentView and compares three things: the toggle, the model and the
// entry file on disk. Each test builds its own ModelRig, and all but the last give it a LoginStart
// that points into a temporary folder. That has to happen before build(), which hands the pointer
// to the model. The view refers to the model, so it is declared after the rig and goes first.
class LoginStartRowTest : public QObject {
    Q_OBJECT

private slots:
    // Off at first; the switch writes the entry, and removes it again; the keyboard works it too.
    void theSwitchWritesAndRemovesTheEntry() {
        const test::TemporaryDirectory dir("zelvo-login-row");
        // Only the temporary folder exists so far; nothing in the test makes the autostart folder,
        // so switching on has to.
        const fs::path entry = dir / "autostart" / "zelvo.desktop";
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.loginStart = std::make_shared<LoginStart>(entry, "/usr/bin/zelvo");
        AppModel& model = rig.build();
        ContentView view(model);
        view.resize(420, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* toggle = view.findChild<ToggleSwitch*>(QStringLiteral("loginStartSwitch"));
        QVERIFY(toggle);
        QVERIFY(toggle->isVisibleTo(&view));
        QCOMPARE(toggle->accessibleName(), QString::fromStdString(appText(TextId::startAtLogin)));
        QVERIFY(!toggle->isChecked());
        QVERIFY(!fs::exists(entry));

        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(toggle->isChecked());
        QVERIFY(model.isLoginStartEnabled());
        // To look at: the row at the foot of the panel, switched on.
        const QString artifacts = zelvo::uitest::artifactDir();
        QTest::qWait(400);  // the knob's slide
        QVERIFY(view.grab().save(artifacts + QStringLiteral("/login-start-row.png")));
        // The program's path must stand in quotes in the Exec line.
        QVERIFY(test::readFile(entry).find("Exec=\"/usr/bin/zelvo\"") != std::string::npos);

        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key_Space);
        QVERIFY(!toggle->isChecked());
        // Off means that the file is gone, not that it stays with a changed key.
        QVERIFY(!fs::exists(entry));
    }

    // Switched off in the desktop's own settings while Zelvo ran: the panel shows it off when it
    // opens again.
    void anEntryHiddenElsewhereShowsOffWhenThePanelOpens() {
        const test::TemporaryDirectory dir("zelvo-login-row");
        const fs::path entry = dir / "autostart" / "zelvo.desktop";
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.loginStart = std::make_shared<LoginStart>(entry, "/usr/bin/zelvo");
        // The result converts to true on failure, so the negation asserts that the entry was
        // written. It is there before the model is built, and the panel therefore starts with the
        // switch on.
        QVERIFY(!rig.loginStart->setEnabled(true));
        AppModel& model = rig.build();
        ContentView view(model);
        view.resize(420, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* toggle = view.findChild<ToggleSwitch*>(QStringLiteral("loginStartSwitch"));
        QVERIFY(toggle->isChecked());
        // Edits the file behind the model's back. In a desktop entry Hidden=true counts as if the
        // file were deleted, although it is still there, so looking for the file alone would not
        // be enough.
        test::writeFile(entry, test::readFile(entry) + "Hidden=true\n");
        // Nothing has told the model of the edit; hiding and showing the view is the only prompt
        // it gets to look again.
        view.hide();
        view.show();
        QTRY_VERIFY(!toggle->isChecked());
    }

    // A write that cannot happen keeps the switch off and says why on the banner.
    void aFailedWriteStaysOffWithTheReason() {
        const test::TemporaryDirectory dir("zelvo-login-row");
        // A plain file takes the folder's name, so neither the folder nor an entry in it can be
        // made. Unlike a read-only folder, this also stops a test run as root.
        test::writeFile(dir / "autostart", "a file where the folder should be");
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        rig.loginStart = std::make_shared<LoginStart>(dir / "autostart" / "zelvo.desktop", "/usr/bin/zelvo");
        AppModel& model = rig.build();
        ContentView view(model);
        view.resize(420, 640);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* toggle = view.findChild<ToggleSwitch*>(QStringLiteral("loginStartSwitch"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Checked without waiting, so the switch must be back off by the time the click returns.
        QVERIFY(!toggle->isChecked());
        QVERIFY(model.errorMessage());
        // An empty reason leaves just the fixed wording, which keeps the system's own error text
        // out of the comparison. It serves as a prefix only while the reason comes last in the
        // text.
        const QString expected = QString::fromStdString(appText(TextId::loginStartFailed, {{"reason", ""}}));
        QVERIFY2(model.errorMessage()->startsWith(expected), qPrintable(*model.errorMessage()));
    }

    // The rig's loginStart stays null here, and build() passes that on to the model. The row is
    // still created and can be found by name; it is merely hidden.
    void withoutAnEntryToManageTheRowIsHidden() {
        ModelRig rig;
        rig.setUpComplete({"Ann"});
        AppModel& model = rig.build();
        ContentView view(model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* row = view.findChild<QWidget*>(QStringLiteral("loginStartRow"));
        QVERIFY(row);
        QVERIFY(!row->isVisibleTo(&view));
    }
};

QTEST_MAIN(LoginStartRowTest)
#include "login_start_row_test.moc"
