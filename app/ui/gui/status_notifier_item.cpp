// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/status_notifier_item.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtEndian>

namespace zelvo::ui {

namespace sni {

// The item's D-Bus types: a pixmap (width, height, ARGB32 in network byte order), a list of them,
// and the tooltip (icon name, pixmaps, title, text).
struct SniPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};
using SniPixmaps = QList<SniPixmap>;
struct SniToolTip {
    QString iconName;
    SniPixmaps pixmaps;
    QString title;
    QString text;
};

// Qt takes the D-Bus signature from this operator, here (iiay), so the order of the fields is the
// wire format and has to match the reading operator below.
QDBusArgument& operator<<(QDBusArgument& out, const SniPixmap& pixmap) {
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.argb;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniPixmap& pixmap) {
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.argb;
    in.endStructure();
    return in;
}

// The pixmap list goes through SniPixmap's own operator, which makes the signature (sa(iiay)ss).
// As above, both operators must keep the same order.
QDBusArgument& operator<<(QDBusArgument& out, const SniToolTip& tip) {
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, SniToolTip& tip) {
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

}  // namespace sni

}  // namespace zelvo::ui

// These stand outside the namespace because the macro specialises a template of the global one.
Q_DECLARE_METATYPE(zelvo::ui::sni::SniPixmap)
Q_DECLARE_METATYPE(zelvo::ui::sni::SniToolTip)

namespace zelvo::ui {

using sni::SniPixmap;
using sni::SniPixmaps;
using sni::SniToolTip;

namespace {

// Renders the icon at six sizes, so that a host can pick the nearest instead of scaling. A null
// icon gives an empty list.
SniPixmaps pixmapsOf(const QIcon& icon) {
    SniPixmaps out;
    for (const int side : {16, 22, 24, 32, 48, 64}) {
        // Plain ARGB32, not premultiplied, makes each pixel one 32-bit value with alpha in the top
        // byte, which the copy below relies on.
        const QImage image = icon.pixmap(side, side).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull()) {
            continue;
        }
        // The size comes from the image, not from `side`: an icon may return a pixmap smaller or
        // larger than asked for, and the numbers must fit the bytes that follow.
        SniPixmap pixmap{image.width(), image.height(), {}};
        pixmap.argb.resize(qsizetype(image.width()) * image.height() * 4);
        auto* to = reinterpret_cast<uchar*>(pixmap.argb.data());
        // Source rows are looked up one by one, while `to` runs on through the whole array, since
        // the target has no padding between rows. A 16 by 16 image fills exactly 1024 bytes.
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x, to += 4) {
                // Alpha comes first on every machine: 0x80FF0000 is written as the bytes 80 FF 00
                // 00.
                qToBigEndian(row[x], to);
            }
        }
        out << pixmap;
    }
    return out;
}

// org.kde.StatusNotifierItem, read from the item.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(zelvo::ui::sni::SniPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(zelvo::ui::sni::SniPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(zelvo::ui::sni::SniPixmaps AttentionIconPixmap READ attentionIconPixmap)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(zelvo::ui::sni::SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The item is the adaptor's parent and so deletes it. The item's signals are passed on as the
    // D-Bus signals of the interface; apart from NewStatus they carry no value, and a host reads
    // the properties again.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem* item) : QDBusAbstractAdaptor(item), m_item(item) {
        connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewIcon);
        // iconChanged stands for a change of either icon, so both signals go out for it.
        connect(item, &StatusNotifierItem::iconChanged, this, &StatusNotifierItemAdaptor::NewAttentionIcon);
        connect(item, &StatusNotifierItem::statusChanged, this, &StatusNotifierItemAdaptor::NewStatus);
        connect(item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierItemAdaptor::NewToolTip);
        connect(item, &StatusNotifierItem::titleChanged, this, &StatusNotifierItemAdaptor::NewTitle);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QCoreApplication::applicationName(); }
    QString title() const { return m_item->title(); }
    QString status() const { return m_item->status(); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    QString iconName() const { return QString::fromLatin1(StatusNotifierItem::iconName); }
    // Rendered anew on each read; nothing is cached here.
    SniPixmaps iconPixmap() const { return pixmapsOf(m_item->icon()); }
    SniPixmaps noPixmaps() const { return {}; }
    SniPixmaps attentionIconPixmap() const { return pixmapsOf(m_item->attentionIcon()); }
    // The pixmap list stays empty, so the tooltip's picture depends on the theme having the named
    // icon.
    SniToolTip toolTip() const {
        return {QString::fromLatin1(StatusNotifierItem::iconName), {}, m_item->title(), m_item->toolTip()};
    }
    // False tells the host that a primary click is to call Activate rather than open the menu.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const {
        // Qt's export of the context menu, left where Qt put it.
        return QDBusObjectPath(m_item->hasMenu() ? QStringLiteral("/MenuBar")
                                                 : QStringLiteral("/NO_DBUSMENU"));
    }

public slots:
    // The host sends the click's screen position with these calls; it is dropped, because the tray
    // icon's activated signal has no place for it.
    void Activate(int, int) { m_item->activate(); }
    void ContextMenu(int, int) { m_item->contextMenu(); }
    void SecondaryActivate(int, int) { m_item->secondaryActivate(); }
    void Scroll(int, const QString&) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);
    void NewMenu();

private:
    // Not owned. It is also the parent, so it outlives the adaptor's use of it.
    StatusNotifierItem* m_item;
};

}  // namespace

// Finds the connection Qt opened, swaps the object at the item's path for this one and then
// announces the whole state. Once active, a further call changes nothing and returns true, even
// for another tray icon.
bool StatusNotifierItem::takeOver(QSystemTrayIcon* trayIcon) {
    if (m_active || !trayIcon) {
        return m_active;
    }
    // Workaround: Qt gives its item a connection of its own, named after the process and a count of
    // the tray icons made so far; the newest registered one is this icon's.
    const QString itemPath = QStringLiteral("/StatusNotifierItem");
    // Counting down meets the newest item first: with items 1 and 2 in process 4321, the names
    // from -4321-64 to -4321-3 are passed over and -4321-2 is taken. Numbers above 64 are not
    // looked for.
    for (int n = 64; n >= 1; --n) {
        const QString name =
            QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(n);
        // This constructor only looks up an existing connection by name; an unknown name gives an
        // unconnected object, which the next test skips.
        QDBusConnection connection(name);
        if (!connection.isConnected() || !connection.objectRegisteredAt(itemPath)) {
            continue;
        }
        // The types must be known to Qt D-Bus before a host reads a property that uses them.
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmaps>();
        qDBusRegisterMetaType<SniToolTip>();
        // Kept before the path is cleared, so that Qt's object can be put back if the export
        // fails.
        QObject* qtItem = connection.objectRegisteredAt(itemPath);
        // Being a child of this object is what lets ExportAdaptors find it.
        new StatusNotifierItemAdaptor(this);
        // A path holds one object at a time, so registering this one would fail while Qt's is
        // still there.
        connection.unregisterObject(itemPath);
        if (!connection.registerObject(itemPath, this, QDBusConnection::ExportAdaptors)) {
            connection.registerObject(itemPath, qtItem, QDBusConnection::ExportAdaptors);  // Qt's stays
            return false;
        }
        // Set only after the export has succeeded, so a failed attempt leaves isActive() false and
        // the host calls without effect.
        m_trayIcon = trayIcon;
        m_active = true;
        // A host may have read Qt's item already.
        emit titleChanged();
        emit iconChanged();
        emit statusChanged(status());
        emit toolTipChanged();
        return true;
    }
    return false;
}

// Stores the new state and signals just the parts that changed. It may run before takeOver(),
// which announces the stored state itself.
void StatusNotifierItem::update(const QIcon& icon, const QIcon& attentionIcon, bool attention,
                                const QString& toolTip) {
    // cacheKey tells icon objects apart, not their pictures: an icon built again with the same
    // look counts as changed, a copy of the same one does not.
    const bool iconMoved =
        icon.cacheKey() != m_icon.cacheKey() || attentionIcon.cacheKey() != m_attentionIcon.cacheKey();
    const bool statusMoved = attention != m_attention;
    const bool tipMoved = toolTip != m_toolTip;
    // All fields are set before the first signal, so a receiver that reads the item back sees the
    // new state as a whole.
    m_icon = icon;
    m_attentionIcon = attentionIcon;
    m_attention = attention;
    m_toolTip = toolTip;
    if (iconMoved) {
        emit iconChanged();
    }
    if (statusMoved) {
        emit statusChanged(status());
    }
    if (tipMoved) {
        emit toolTipChanged();
    }
}

// The pointer is a QPointer and turns null when the tray icon is destroyed; from then on there is
// no menu and the calls below do nothing.
bool StatusNotifierItem::hasMenu() const {
    return m_trayIcon && m_trayIcon->contextMenu();
}

// Raises the tray icon's own signal, so handlers connected to QSystemTrayIcon work the same with
// this item as with Qt's.
void StatusNotifierItem::activate() {
    if (m_trayIcon) {
        emit m_trayIcon->activated(QSystemTrayIcon::Trigger);
    }
}

// Only reports the request; no menu is opened here.
void StatusNotifierItem::contextMenu() {
    if (m_trayIcon) {
        emit m_trayIcon->activated(QSystemTrayIcon::Context);
    }
}

void StatusNotifierItem::secondaryActivate() {
    if (m_trayIcon) {
        emit m_trayIcon->activated(QSystemTrayIcon::MiddleClick);
    }
}

}  // namespace zelvo::ui

#include "status_notifier_item.moc"
