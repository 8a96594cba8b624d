// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/recent_calls.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "common/texts.h"
#include "model/app_model.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"

namespace zelvo::ui {

// Lists the model's recent calls above a switch for call notifications. Everything shown is set in
// refresh(), which reads the model afresh; the model's two change signals and a timer all lead
// there. A click on the switch only asks the model to flip its setting, and the switch follows
// when the model signals the change. The model is held by reference and must outlive the section.
// The constructor calls refresh() last, because it uses the labels, list and switch made before.
RecentCallsSection::RecentCallsSection(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("recentCalls"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading =
        makeLabel(QString::fromStdString(appText(TextId::recentCalls)), style::headline(this), this);
    heading->setObjectName(QStringLiteral("recentCallsLabel"));
    column->addWidget(heading);
    m_none = makeLabel(QString::fromStdString(appText(TextId::recentCallsNone)), style::caption(this), this);
    m_none->setObjectName(QStringLiteral("recentCallsNone"));
    setSecondary(m_none);
    column->addWidget(m_none);
    m_list = new QVBoxLayout;
    m_list->setSpacing(2);
    column->addLayout(m_list);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    auto* label =
        makeLabel(QString::fromStdString(appText(TextId::callNotifications)), style::callout(this), this);
    label->setObjectName(QStringLiteral("callNotificationsLabel"));
    label->setWordWrap(true);
    row->addWidget(label, 1, Qt::AlignVCenter);
    m_switch = new ToggleSwitch(this);
    m_switch->setObjectName(QStringLiteral("callNotificationsSwitch"));
    m_switch->setAccessibleName(label->text());
    connect(m_switch, &ToggleSwitch::clicked, this,
            [this] { m_model.setCallNotificationEnabled(!m_model.isCallNotificationEnabled()); });
    row->addWidget(m_switch, 0, Qt::AlignVCenter);
    column->addLayout(row);

    connect(&m_model, &AppModel::recentCallsChanged, this, &RecentCallsSection::refresh);
    connect(&m_model, &AppModel::isCallNotificationEnabledChanged, this, &RecentCallsSection::refresh);
    // The texts depend on the current time as well as on the calls, so they can go out of date
    // without a signal from the model. This bounds the delay to about ten minutes.
    m_midnight.setInterval(std::chrono::minutes(10));
    connect(&m_midnight, &QTimer::timeout, this, &RecentCallsSection::refresh);
    refresh();
}

void RecentCallsSection::refresh() {
    const auto& calls = m_model.recentCalls();
    const QDateTime now = m_model.now();
    // Labels are reused and only the difference is made or deleted: going from five calls to three
    // drops the last two, and the texts of the rest are set below.
    while (m_calls.size() > qsizetype(calls.size())) {
        delete m_calls.takeLast();
    }
    while (m_calls.size() < qsizetype(calls.size())) {
        auto* label = new ElidedLabel(QString(), this);
        label->setObjectName(QStringLiteral("recentCall"));
        label->setFont(style::callout(this));
        m_list->addWidget(label);
        m_calls.push_back(label);
    }
    for (qsizetype i = 0; i < m_calls.size(); ++i) {
        // The cast holds because only ElidedLabels are added to m_calls, just above.
        static_cast<ElidedLabel*>(m_calls[i])
            ->setFullText(AppModel::recentCallText(calls[std::size_t(i)], now));
    }
    m_none->setVisible(calls.empty());
    if (calls.empty()) {
        m_midnight.stop();
    } else if (!m_midnight.isActive()) {
        m_midnight.start();
    }
    // Written only when it differs, so a refresh for another reason leaves a knob in motion alone.
    if (m_switch->isChecked() != m_model.isCallNotificationEnabled()) {
        m_switch->setChecked(m_model.isCallNotificationEnabled());
    }
}

}  // namespace zelvo::ui
