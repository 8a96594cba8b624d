// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/login_start_row.h"

#include <QHBoxLayout>
#include <QLabel>

#include "common/texts.h"
#include "model/app_model.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"

namespace zelvo::ui {

// Keeps a switch in step with the model's login start setting. A click asks the model for the
// opposite of its current value, and the model's change signal brings the result back through
// refresh. Without an autostart entry to manage, the row hides itself, and an explicitly hidden
// child stays hidden when its parent is shown.
LoginStartRow::LoginStartRow(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("loginStartRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* label =
        makeLabel(QString::fromStdString(appText(TextId::startAtLogin)), style::headline(this), this);
    label->setObjectName(QStringLiteral("loginStartLabel"));
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("loginStartSwitch"));
    m_switch->setAccessibleName(label->text());
    connect(m_switch, &ToggleSwitch::clicked, this,
            [this] { m_model.setLoginStartEnabled(!m_model.isLoginStartEnabled()); });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(&m_model, &AppModel::isLoginStartEnabledChanged, this, &LoginStartRow::refresh);
    if (!m_model.isLoginStartAvailable()) {
        hide();
    }
    refresh();
}

void LoginStartRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A difference found here reaches the switch through the model's change signal, as after a
    // click.
    m_model.refreshLoginStart();
}

void LoginStartRow::refresh() {
    // The value is read from the model, so the constructor and the signal can share this method.
    if (m_switch->isChecked() != m_model.isLoginStartEnabled()) {
        m_switch->setChecked(m_model.isLoginStartEnabled());
    }
}

}  // namespace zelvo::ui
