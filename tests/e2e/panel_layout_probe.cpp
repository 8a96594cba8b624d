// SPDX-License-Identifier: Apache-2.0
// Prints where the panel's controls sit inside the panel window, as JSON, for the end-to-end
// test to click them. Built with the same locale and run on the same display as the app under
// test, so fonts and therefore the layout are the same.
#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <cstdio>

#include "../ui/gui/panel_doubles.h"
#include "ui/gui/app_delegate.h"

namespace {

// setupFailed: the setup screen after a helper failure, with its banner and "Details".
QJsonObject layoutOf(bool setupComplete, const QStringList& names, bool setupFailed = false) {
    zelvo::uitest::ModelRig rig;
    if (setupComplete) {
        rig.setUpComplete({"James"});
    }
    if (setupFailed) {
        rig.airPods->onPrepare([]() -> zelvo::ListeningMode {
            throw zelvo::AppError::helperFailed("Could not resolve classic peer for target.");
        });
    }
    zelvo::AppModel& model = rig.build();
    zelvo::ui::PanelPopover popover(model);
    popover.setAttribute(Qt::WA_DontShowOnScreen);
    popover.show();
    if (setupFailed) {
        model.preparePermissions();
        QDeadlineTimer deadline(5000);
        while (!model.errorMessage() && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        QCoreApplication::processEvents();
    }
    QJsonObject out;
    for (const QString& name : names) {
        for (QWidget* w : popover.findChildren<QWidget*>(name)) {
            if (!w->isVisibleTo(&popover)) {
                continue;
            }
            const QPoint topLeft = w->mapTo(&popover, QPoint(0, 0));
            out.insert(name, QJsonArray{topLeft.x(), topLeft.y(), w->width(), w->height()});
        }
    }
    popover.hide();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QJsonObject result;
    result.insert(QStringLiteral("setup"),
                  layoutOf(false, {QStringLiteral("setupButton"), QStringLiteral("quitButton")}));
    result.insert(QStringLiteral("setupFailed"),
                  layoutOf(false, {QStringLiteral("errorDetailsToggle")}, true));
    result.insert(
        QStringLiteral("main"),
        layoutOf(true, {QStringLiteral("detectionSwitch"), QStringLiteral("phraseField"),
                        QStringLiteral("addPhraseButton"), QStringLiteral("quitButton"),
                        QStringLiteral("modeSegment_anc"), QStringLiteral("modeSegment_transparency"),
                        QStringLiteral("recordShortcutButton"), QStringLiteral("microphonePicker")}));
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
