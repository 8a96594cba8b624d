// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/desktop_notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <iostream>

#include "ui/gui/call_detection_hud.h"

namespace zelvo::ui {

// Turns one detected call into a desktop notification and reports how it went. notifyCall builds a
// D-Bus message titled by summary, sends it without blocking, and a watcher later emits either
// delivered or failed.
QString DesktopNotifier::summary(const QString& phrase) {
    return CallDetectionHUDView::titleText(phrase);  // the call notice's own words
}

void DesktopNotifier::notifyCall(const QString& phrase, const QString& body) {
    // Notify has a fixed D-Bus signature, so the argument types and order appended below must
    // match it: uint(0) replaces no earlier notification, and int(-1) leaves the display time to
    // the service.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("zelvo"));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // Kept by the desktop's history (GNOME, KDE): not transient.
    call << QStringLiteral("Zelvo") << uint(0) << QStringLiteral("zelvo") << summary(phrase) << body
         << QStringList() << hints << int(-1);
    // No answer within 5000 ms counts as an error and ends in failed. The watcher is a child of
    // this object, so an answer cannot arrive after the notifier is gone.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        if (reply.isError()) {
            // The flag limits only the console line; failed is emitted for each error.
            if (!m_failureSaid) {
                m_failureSaid = true;
                std::cerr << "zelvo: no desktop notification for the call: "
                          << reply.error().message().toStdString() << '\n';
            }
            emit failed(reply.error().message());
            return;
        }
        emit delivered(reply.value());
    });
}

}  // namespace zelvo::ui
