// SPDX-License-Identifier: Apache-2.0
// The panel's line about Korean detection: shown with the experimental mark in a Korean build, with
// learning's progress under it; absent in an English build and for a model without phrase learning.
#include <QApplication>
#include <QTest>

#include "model/phrase_learning.h"
#include "support/temporary_directory.h"
#include "ui/gui/panel_doubles.h"
#include "ui/gui/spotter_status.h"

using zelvo::PhraseLearning;
using zelvo::ui::SpotterStatus;

class SpotterStatusTest : public QObject {
    Q_OBJECT
private slots:
    void showsTheMarkAndTheProgress() {
        zelvo::test::TemporaryDirectory folder("zelvo-status");
        zelvo::uitest::ModelRig rig;
        rig.setUpComplete({"민수"});
        zelvo::AppModel& model = rig.build();
        auto* learning =
            new PhraseLearning(true, {}, zelvo::spotting::SpotterCache(folder.path(), "m"), {}, &model);
        SpotterStatus status(model);
        QVERIFY(!status.isHidden());
        const QString mark = QStringLiteral(
            "Korean call detection is experimental: each call phrase is learned on this computer from "
            "synthesized "
            "speech, and real voices may be missed.");
        QCOMPARE(status.text(), mark);
        // The learning line's room is kept: what is below does not move when learning comes and goes.
        const int height = status.heightForWidth(384);
        learning->observer()({"민수", 0.4, false, ""});
        QTRY_COMPARE(status.text(), mark + QStringLiteral("\nLearning «민수»… 40 %"));
        QCOMPARE(status.heightForWidth(384), height);
        learning->observer()({"민수", 1.0, true, ""});
        QTRY_COMPARE(status.text(), mark);
        QCOMPARE(status.heightForWidth(384), height);
    }

    void hiddenOutsideKorean() {
        zelvo::test::TemporaryDirectory folder("zelvo-status");
        zelvo::uitest::ModelRig english;
        zelvo::AppModel& model = english.build();
        new PhraseLearning(false, {}, zelvo::spotting::SpotterCache(folder.path(), "m"), {}, &model);
        QVERIFY(SpotterStatus(model).isHidden());
        zelvo::uitest::ModelRig none;
        QVERIFY(SpotterStatus(none.build()).isHidden());
    }
};

QTEST_MAIN(SpotterStatusTest)
#include "spotter_status_test.moc"
