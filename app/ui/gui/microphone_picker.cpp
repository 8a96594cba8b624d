#include "ui/gui/microphone_picker.h"

#include <QSignalBlocker>

#include "common/texts.h"

namespace zelvo::ui {

MicrophonePicker::MicrophonePicker(QWidget* parent) : QComboBox(parent) {
    setObjectName(QStringLiteral("microphonePicker"));
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(12);
}

void MicrophonePicker::setSources(const std::vector<MicrophoneDevice>& devices, const QString& choice,
                                  const QString& automaticText) {
    const QSignalBlocker quiet(this);
    clear();
    addItem(automaticText, QString());
    int selected = 0;
    for (const MicrophoneDevice& device : devices) {
        const QString name = QString::fromStdString(device.uniqueID);
        addItem(QString::fromStdString(device.localizedName), name);
        setItemData(count() - 1, name, Qt::ToolTipRole);
        if (name == choice) {
            selected = count() - 1;
        }
    }
    if (!choice.isEmpty() && selected == 0) {
        // Chosen earlier, not listed yet: shown by its name until the listing says more.
        addItem(choice, choice);
        selected = count() - 1;
    }
    setCurrentIndex(selected);
}

}  // namespace zelvo::ui
