// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/microphone_picker.h"

#include <QAbstractItemView>
#include <QSignalBlocker>

#include "common/texts.h"

namespace zelvo::ui {

namespace {

// A name cut in its middle to a length a list can show; sources differ at either end.
QString shortened(const QString& name, qsizetype longest) {
    if (name.size() <= longest) {
        return name;
    }
    const qsizetype half = (longest - 1) / 2;
    qsizetype head = half;
    qsizetype tail = name.size() - half;
    if (name[head - 1].isHighSurrogate()) {
        --head;
    }
    if (name[tail].isLowSurrogate()) {
        ++tail;
    }
    return name.left(head) + QChar(0x2026) + name.mid(tail);
}

constexpr qsizetype kShownName = 60;
constexpr qsizetype kTooltipName = 400;

}  // namespace

MicrophonePicker::MicrophonePicker(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("microphonePicker"));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
    // Never wider than its row: the list elides what does not fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideMiddle);
}

void MicrophonePicker::setSources(const std::vector<MicrophoneDevice>& devices, const QString& choice,
                                  const QString& automaticText, const QString& choiceDescription,
                                  bool missing) {
    const QSignalBlocker quiet(this);
    clear();
    addItem(automaticText, QString());
    int selected = 0;
    for (const MicrophoneDevice& device : devices) {
        const QString name = QString::fromStdString(device.uniqueID);
        addItem(shortened(QString::fromStdString(device.localizedName), kShownName), name);
        setItemData(count() - 1, shortened(name, kTooltipName), Qt::ToolTipRole);
        if (name == choice) {
            selected = count() - 1;
        }
    }
    if (!choice.isEmpty() && selected == 0) {
        // Chosen earlier and not listed (yet): named as the user knew it.
        QString shown = choiceDescription.isEmpty() ? choice : choiceDescription;
        if (missing) {
            shown =
                QString::fromStdString(appText(TextId::microphoneUnplugged, {{"name", shown.toStdString()}}));
        }
        addItem(shortened(shown, kShownName), choice);
        setItemData(count() - 1, shortened(choice, kTooltipName), Qt::ToolTipRole);
        selected = count() - 1;
    }
    setCurrentIndex(selected);
}

}  // namespace zelvo::ui
