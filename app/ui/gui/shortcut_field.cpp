// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/shortcut_field.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "common/texts.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"

namespace zelvo::ui {

namespace {

// Lays out one row with a shortcut's name on a plate and two buttons, and renders whatever state
// it is handed. The constructor sets no text on the plate or the record button, so the owner calls
// setState before the row is first shown and again after each change. Clicks leave as
// recordClicked and clearClicked; the row keeps neither the shortcut nor the recording flag, so it
// changes only through the next setState.
QString uiText(TextId id) {
    return QString::fromStdString(appText(id));
}

}  // namespace

ShortcutField::ShortcutField(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_display = new PlateLabel(this);
    m_display->setObjectName(QStringLiteral("shortcutDisplay"));
    // Linux names ("Shift+Ctrl+F5") are longer than symbols: 112 wide at least, more for
    // the text when the row has room.
    m_display->setMinimumWidth(112);
    m_display->setFixedHeight(28);
    m_display->setContentsMargins(8, 0, 8, 0);
    m_display->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_display->setFont(style::monospacedFont(this, 15, QFont::Medium));
    // Reached with Tab, so a screen reader reads the shortcut now set.
    m_display->setFocusPolicy(Qt::TabFocus);
    m_display->setProperty("focusRingRadius", 6);
    m_display->setAccessibleDescription(uiText(TextId::shortcutDisplayDescription));
    row->addWidget(m_display, 0, Qt::AlignVCenter);
    m_recordButton = new QPushButton(this);
    m_recordButton->setObjectName(QStringLiteral("recordShortcutButton"));
    // In a dialog a QPushButton is auto-default, and Enter pressed in another field could click it
    // and start a recording.
    m_recordButton->setAutoDefault(false);
    m_recordButton->setMinimumHeight(28);
    m_recordButton->setAccessibleDescription(uiText(TextId::recordShortcutDescription));
    connect(m_recordButton, &QPushButton::clicked, this, &ShortcutField::recordClicked);
    row->addWidget(m_recordButton, 0, Qt::AlignVCenter);
    m_clearButton = new QPushButton(uiText(TextId::clearShortcut), this);
    m_clearButton->setObjectName(QStringLiteral("clearShortcutButton"));
    m_clearButton->setAutoDefault(false);
    m_clearButton->setMinimumHeight(28);
    m_clearButton->setAccessibleDescription(uiText(TextId::clearShortcutDescription));
    connect(m_clearButton, &QPushButton::clicked, this, &ShortcutField::clearClicked);
    row->addWidget(m_clearButton, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

void ShortcutField::setState(bool recording, const std::optional<HotKeySetting>& hotKey, bool busy) {
    // Recording wins over a shortcut already set: with Ctrl+F5 stored, the plate still shows the
    // recording text until recording ends.
    if (recording) {
        m_display->setText(uiText(TextId::shortcutRecording));
    } else if (hotKey) {
        m_display->setText(QString::fromStdString(hotKey->displayName()));
    } else {
        m_display->setText(uiText(TextId::shortcutNone));
    }
    // Read back from the plate, so this has to follow setText; a screen reader then hears
    // whichever of the three texts was chosen.
    m_display->setAccessibleName(QString::fromStdString(
        appText(TextId::shortcutDisplayName, {{"shortcut", m_display->text().toStdString()}})));
    m_recordButton->setText(recording ? uiText(TextId::cancelRecording) : uiText(TextId::recordShortcut));
    m_recordButton->setEnabled(!busy);
    // Follows the stored shortcut, not the plate: while a replacement is being recorded, Clear
    // stays usable if a shortcut is set.
    m_clearButton->setEnabled(hotKey.has_value() && !busy);
}

}  // namespace zelvo::ui
