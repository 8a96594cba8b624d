// Prints where the panel's controls sit inside the panel window, as JSON, for the end-to-end
// test to click them. Built with the same locale and run on the same display as the app under
// test, so fonts and therefore the layout are the same.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <cstdio>

#include "../ui/gui/panel_doubles.h"
#include "ui/gui/app_delegate.h"

namespace {

QJsonObject layoutOf(bool setupComplete, const QStringList& names) {
    zelvo::uitest::ModelRig rig;
    if (setupComplete) {
        rig.setUpComplete({"James"});
    }
    zelvo::ui::PanelPopover popover(rig.build());
    popover.setAttribute(Qt::WA_DontShowOnScreen);
    popover.show();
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
    result.insert(
        QStringLiteral("main"),
        layoutOf(true, {QStringLiteral("detectionSwitch"), QStringLiteral("phraseField"),
                        QStringLiteral("addPhraseButton"), QStringLiteral("quitButton"),
                        QStringLiteral("modeSegment_anc"), QStringLiteral("modeSegment_transparency"),
                        QStringLiteral("recordShortcutButton")}));
    std::fputs(QJsonDocument(result).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputs("\n", stdout);
    return 0;
}
