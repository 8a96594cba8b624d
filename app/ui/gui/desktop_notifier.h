// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>
#include <QString>

namespace zelvo::ui {

// A call in the desktop's notification service (org.freedesktop.Notifications on the session
// bus), so that it stays in the desktop's notification history. The call is sent without waiting
// for the answer; no service, or a refusal, shows nothing and is said once on standard error.
class DesktopNotifier final : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr) : QObject(parent) {}

    // body: the line the recent calls show for it ("Olivia called at 10:42"). Sent when the call
    // is heard, before the AirPods have answered, so it claims nothing about their mode.
    void notifyCall(const QString& phrase, const QString& body);

    static QString summary(const QString& phrase);

signals:
    // The service's answer: its id for the notification, or the error it gave.
    void delivered(uint id);
    void failed(const QString& error);

private:
    bool m_failureSaid = false;
};

}  // namespace zelvo::ui
