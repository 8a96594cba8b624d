// SPDX-License-Identifier: Apache-2.0
// The model's record of what happened while the user was elsewhere: the calls heard since the
// start and the switch for a desktop notification of each; and input the panel refused, which is
// said next to its field and goes by itself.
#include <QLocale>

#include "common/texts.h"
#include "model/app_model.h"
#include "model/qt_text.h"

namespace zelvo {

QDateTime AppModel::now() const {
    return m_services.now ? m_services.now() : QDateTime::currentDateTime();
}

void AppModel::recordCall(const QString& phrase) {
    const QDateTime time = now();
    m_recentCalls.insert(m_recentCalls.begin(), RecentCall{phrase, time});
    if (m_recentCalls.size() > recentCallLimit) {
        m_recentCalls.resize(recentCallLimit);
    }
    emit recentCallsChanged();
    emit callRecorded(phrase, time);
}

QString AppModel::recentCallText(const RecentCall& call, const QDateTime& now) {
    // The clock as desktops show it in both languages (24 hours); a call of another day keeps its date.
    const QLocale c = QLocale::c();
    QString time = c.toString(call.time, QStringLiteral("HH:mm"));
    if (call.time.date() != now.date()) {
        time = c.toString(call.time, QStringLiteral("yyyy-MM-dd HH:mm"));
    }
    return localized(TextId::recentCall,
                     {{"phrase", call.phrase.toStdString()}, {"time", time.toStdString()}});
}

void AppModel::setCallNotificationEnabled(bool enabled) {
    m_isCallNotificationEnabled = enabled;
    m_settings.saveCallNotificationEnabled(enabled);
    emit isCallNotificationEnabledChanged(enabled);
}

void AppModel::refuseInput(InputRefusal::Field field, const QString& text) {
    m_inputRefusal = InputRefusal{field, text};
    m_inputRefusalTimer.start();
    emit inputRefusalChanged();
}

void AppModel::clearInputRefusal(std::optional<InputRefusal::Field> field) {
    if (!m_inputRefusal || (field && m_inputRefusal->field != *field)) {
        return;
    }
    m_inputRefusal.reset();
    m_inputRefusalTimer.stop();
    emit inputRefusalChanged();
}

}  // namespace zelvo
