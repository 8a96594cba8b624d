// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

class QSystemTrayIcon;

namespace zelvo::ui {

// What a StatusNotifierItem host (KDE Plasma, GNOME's AppIndicator extension, waybar) reads of the
// tray icon. Qt's own item leaves out most of it (its Title is the program name, its IconName
// empty, its Status never NeedsAttention but for a balloon message), so this one takes the item's
// place on the D-Bus connection Qt opened for it, keeping Qt's menu export (/MenuBar) and its
// registration with the host. Nothing happens without a StatusNotifierItem host (an XEmbed tray,
// or none): Qt then made no such connection.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
public:
    // The icon theme entry the package installs (hicolor, "zelvo"): hosts that draw theme icons
    // use it, others the pixmaps.
    static constexpr const char* iconName = "zelvo";

    // Takes over the item Qt registered for `trayIcon` (call after its show()); false when Qt
    // registered none.
    bool takeOver(QSystemTrayIcon* trayIcon);
    bool isActive() const { return m_active; }

    // The icon and tooltip now; attention: Status NeedsAttention, with `attentionIcon`.
    void update(const QIcon& icon, const QIcon& attentionIcon, bool attention, const QString& toolTip);

    // What the host reads (also for tests).
    QString title() const { return QStringLiteral("Zelvo"); }
    QString status() const {
        return m_attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
    }
    const QIcon& icon() const { return m_icon; }
    const QIcon& attentionIcon() const { return m_attentionIcon; }
    bool needsAttention() const { return m_attention; }
    const QString& toolTip() const { return m_toolTip; }
    bool hasMenu() const;

    // Calls from the host.
    void activate();
    void contextMenu();
    void secondaryActivate();

signals:
    void iconChanged();
    void statusChanged(const QString& status);
    void toolTipChanged();
    void titleChanged();

private:
    QPointer<QSystemTrayIcon> m_trayIcon;
    bool m_active = false;
    QIcon m_icon;
    QIcon m_attentionIcon;
    bool m_attention = false;
    QString m_toolTip;
};

}  // namespace zelvo::ui
