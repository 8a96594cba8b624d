// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/panel_accessibility.h"

#include <QAbstractButton>
#include <QComboBox>

namespace zelvo::ui {

namespace {

// Gives screen readers their own view of the microphone list and the mode segments. Qt calls this
// factory with a class name and an object, and nullptr leaves the object to Qt's other handling.
// The names are matched as full meta-object names, so renaming a class or its namespace must be
// followed here. The interfaces keep no state of their own and ask the widget at each query.
QAccessibleInterface* panelAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("zelvo::ui::MicrophonePicker") && object && object->isWidgetType()) {
        return new MicrophonePickerAccessible(static_cast<QWidget*>(object));
    }
    if (className == QLatin1String("zelvo::ui::SegmentButton") && object && object->isWidgetType()) {
        return new SegmentAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

MicrophonePickerAccessible::MicrophonePickerAccessible(QWidget* picker)
    : QAccessibleWidget(picker, QAccessible::ComboBox) {}

QString MicrophonePickerAccessible::text(QAccessible::Text t) const {
    auto* picker = static_cast<QComboBox*>(widget());
    if (t == QAccessible::Value) {
        return picker->currentText();
    }
    // An accessible name set on the picker wins; without one, the selected source serves as name
    // as well as value.
    if (t == QAccessible::Name && picker->accessibleName().isEmpty()) {
        return picker->currentText();
    }
    return QAccessibleWidget::text(t);
}

QStringList MicrophonePickerAccessible::actionNames() const {
    return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
}

void MicrophonePickerAccessible::doAction(const QString& actionName) {
    // Pressing and showing the menu both mean opening the list.
    if (actionName == showMenuAction() || actionName == pressAction()) {
        static_cast<QComboBox*>(widget())->showPopup();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

// The radio button role suits one choice out of several; state then has to supply the checked
// flag.
SegmentAccessible::SegmentAccessible(QWidget* segment)
    : QAccessibleWidget(segment, QAccessible::RadioButton) {}

QAccessible::State SegmentAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = static_cast<QAbstractButton*>(widget())->isChecked();
    return s;
}

QString SegmentAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
        return static_cast<QAbstractButton*>(widget())->text();
    }
    return QAccessibleWidget::text(t);
}

QStringList SegmentAccessible::actionNames() const {
    return QStringList{pressAction()} + QAccessibleWidget::actionNames();
}

void SegmentAccessible::doAction(const QString& actionName) {
    if (actionName == pressAction()) {
        // click() acts as a real click: it emits clicked, which reaches the mode picker's pick,
        // and does nothing on a disabled segment.
        static_cast<QAbstractButton*>(widget())->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

void installPanelAccessibility() {
    // The static's initializer runs once, so repeated calls do not install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&panelAccessible);
        return true;
    }();
    (void)installed;
}

}  // namespace zelvo::ui
