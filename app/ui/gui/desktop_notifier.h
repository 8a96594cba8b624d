#pragma once

#include <QDateTime>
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

    void notifyCall(const QString& phrase, const QDateTime& time);

    static QString summary(const QString& phrase);
    static QString body(const QDateTime& time);

signals:
    // The service's answer: its id for the notification, or the error it gave.
    void delivered(uint id);
    void failed(const QString& error);

private:
    bool m_failureSaid = false;
};

}  // namespace zelvo::ui
