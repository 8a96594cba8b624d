// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAccessibleWidget>

namespace zelvo::ui {

// What the accessibility tree says of the microphone list: named by its row's label, as the other
// controls are, with the chosen microphone as its value (Qt names a closed list on Linux by its
// value, so a screen reader would read "Built-in microphone" with no word of what it is for).
class MicrophonePickerAccessible final : public QAccessibleWidget {
public:
    explicit MicrophonePickerAccessible(QWidget* picker);
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
};

// A segment of the mode picker: a radio button of its row (one mode is on at a time). Kept out of
// Qt's exclusive buttons, which Tab would visit only at the selected one and which cannot show
// no mode selected.
class SegmentAccessible final : public QAccessibleWidget {
public:
    explicit SegmentAccessible(QWidget* segment);
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
};

// Installs the panel's own accessibility interfaces; once per process, before the panel is shown.
void installPanelAccessibility();

}  // namespace zelvo::ui
