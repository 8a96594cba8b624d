// The global shortcut through the desktop portal (org.freedesktop.portal.GlobalShortcuts), and
// the choice between it and the X11 grab. Every portal request answers through the Response
// signal of a Request object whose path the caller can work out in advance from its
// handle_token, so the signal is subscribed before the call goes out.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

#include "common/texts.h"
#include "shortcut/hot_key_controller.h"

namespace zelvo::portal {

// One entry of BindShortcuts' a(sa{sv}) and of its results.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

}  // namespace zelvo::portal

Q_DECLARE_METATYPE(zelvo::portal::Shortcut)

namespace zelvo {

namespace portal {

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace portal

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
constexpr int kCallTimeoutMs = 10000;

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<portal::Shortcut>();
        qDBusRegisterMetaType<QList<portal::Shortcut>>();
        return true;
    }();
    (void)done;
}

// Without an address and without the user's bus socket, the session bus connection would try
// to start a bus of its own (X11 autolaunch): there is no portal to find then.
bool sessionBusMayExist() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("bus")));
}

// The unique bus name as it appears in a Request path: without the colon, dots as underscores.
QString senderElement(const QDBusConnection& bus) {
    QString name = bus.baseService();
    if (name.startsWith(QLatin1Char(':'))) {
        name.remove(0, 1);
    }
    return name.replace(QLatin1Char('.'), QLatin1Char('_'));
}

}  // namespace

class PortalHotKeyController::Impl final : public QObject {
    Q_OBJECT
public:
    explicit Impl(PortalHotKeyController& owner) : m_owner(owner), m_bus(QDBusConnection::sessionBus()) {
        registerTypes();
        if (m_bus.isConnected()) {
            // The slot takes the whole message: in the tray app, connect() refused a slot typed
            // (QDBusObjectPath, QString, qulonglong, QVariantMap) without saying why, while a
            // bare QCoreApplication took it.
            m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                          SLOT(onActivated(QDBusMessage)));
            // A host app names itself once, before its first request, so the portal can tell
            // the user which app asks (older portals answer with an error, which is ignored).
            QDBusMessage hello = QDBusMessage::createMethodCall(
                kService, kPath, QStringLiteral("org.freedesktop.host.portal.Registry"),
                QStringLiteral("Register"));
            hello << QStringLiteral("zelvo") << QVariantMap();
            m_bus.send(hello);
        }
    }

    ~Impl() override { unregisterHotKey(); }

    void registerHotKey(const HotKeySetting& setting) {
        unregisterHotKey();
        const auto trigger = preferredTrigger(setting);
        if (!trigger) {
            throw HotKeyError::registrationFailed(badKeyStatus);
        }
        if (!m_bus.isConnected()) {
            throw HotKeyError::registrationFailed(noPortalStatus);
        }
        m_trigger = QString::fromStdString(*trigger);
        m_state = State::creating;
        createSession();
    }

    void unregisterHotKey() {
        ++m_generation;
        stopAwaiting();
        closeSession();
        m_state = State::idle;
    }

    bool isRegistered() const { return m_state == State::bound; }
    bool isPending() const { return m_state == State::creating || m_state == State::binding; }

private slots:
    void onResponse(uint response, const QVariantMap& results, const QDBusMessage& message) {
        if (message.path() != m_requestPath) {
            return;  // an answer to a request given up since
        }
        stopAwaiting();
        if (response != 0) {
            fail(static_cast<std::int32_t>(response));
            return;
        }
        if (m_state == State::creating) {
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            m_sessionPath = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path()
                                                                 : handle.toString();
            if (m_sessionPath.isEmpty()) {
                fail(noPortalStatus);
                return;
            }
            m_state = State::binding;
            bindShortcut();
        } else if (m_state == State::binding) {
            if (!hasTrigger(results)) {
                fail(unboundStatus);
                return;
            }
            m_state = State::bound;
        }
    }

    // Activated(o session_handle, s shortcut_id, t timestamp, a{sv} options).
    void onActivated(const QDBusMessage& message) {
        const QVariantList arguments = message.arguments();
        if (arguments.size() < 2) {
            return;
        }
        const QString session = arguments.at(0).value<QDBusObjectPath>().path();
        const QString id = arguments.at(1).toString();
        // The portal sends Activated only for a shortcut it has bound, so a press that overtakes
        // the binding's Response (a busy app) counts as well.
        const bool bound = m_state == State::bound || m_state == State::binding;
        if (!bound || session != m_sessionPath || id != QLatin1String(shortcutId)) {
            return;
        }
        if (const std::function<void()> handler = m_owner.onPressed) {
            handler();
        }
    }

private:
    enum class State { idle, creating, binding, bound };

    QString nextToken() { return QStringLiteral("zelvo%1").arg(++m_tokenSerial); }

    QString requestPath(const QString& token) const {
        return kPath + QStringLiteral("/request/") + senderElement(m_bus) + QLatin1Char('/') + token;
    }

    void awaitResponse(const QString& path) {
        stopAwaiting();
        m_requestPath = path;
        m_bus.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
    }

    void stopAwaiting() {
        if (!m_requestPath.isEmpty()) {
            m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(uint, QVariantMap, QDBusMessage)));
            m_requestPath.clear();
        }
    }

    void closeSession() {
        if (m_sessionPath.isEmpty()) {
            return;
        }
        // Closing the session removes its shortcuts; no answer is needed.
        m_bus.send(
            QDBusMessage::createMethodCall(kService, m_sessionPath, kSession, QStringLiteral("Close")));
        m_sessionPath.clear();
    }

    // Sends a request; a call that fails fails the registration. A reply naming another Request
    // path than the one worked out (a portal that ignores handle_token) moves the wait there.
    void request(const QDBusMessage& message) {
        const std::uint64_t generation = m_generation;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, kCallTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            if (generation != m_generation || !isPending()) {
                return;
            }
            const QDBusMessage reply = watcher->reply();
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
                fail(noPortalStatus);
                return;
            }
            const QString path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
            if (!path.isEmpty() && path != m_requestPath && !m_requestPath.isEmpty()) {
                awaitResponse(path);
            }
        });
    }

    void createSession() {
        const QString token = nextToken();
        awaitResponse(requestPath(token));
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CreateSession"));
        message << QVariantMap{{QStringLiteral("handle_token"), token},
                               {QStringLiteral("session_handle_token"), nextToken()}};
        request(message);
    }

    void bindShortcut() {
        const QString token = nextToken();
        awaitResponse(requestPath(token));
        const QString description = QString::fromStdString(appText(TextId::shortcutDescription));
        const QList<portal::Shortcut> shortcuts{{QLatin1String(shortcutId),
                                                 {{QStringLiteral("description"), description},
                                                  {QStringLiteral("preferred_trigger"), m_trigger}}}};
        QDBusMessage message =
            QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("BindShortcuts"));
        message << QVariant::fromValue(QDBusObjectPath(m_sessionPath)) << QVariant::fromValue(shortcuts)
                << QString() << QVariantMap{{QStringLiteral("handle_token"), token}};
        request(message);
    }

    // Whether the results bind our shortcut to a trigger the user can press.
    static bool hasTrigger(const QVariantMap& results) {
        const QVariant value = results.value(QStringLiteral("shortcuts"));
        QList<portal::Shortcut> bound;
        if (value.canConvert<QDBusArgument>()) {
            value.value<QDBusArgument>() >> bound;
        } else {
            bound = value.value<QList<portal::Shortcut>>();
        }
        for (const auto& shortcut : bound) {
            if (shortcut.id == QLatin1String(shortcutId)) {
                return !shortcut.properties.value(QStringLiteral("trigger_description"))
                            .toString()
                            .trimmed()
                            .isEmpty();
            }
        }
        return false;
    }

    void fail(std::int32_t status) {
        ++m_generation;
        stopAwaiting();
        closeSession();
        m_state = State::idle;
        if (const auto handler = m_owner.onRegistrationFailed) {
            handler(HotKeyError::registrationFailed(status));
        }
    }

    PortalHotKeyController& m_owner;
    QDBusConnection m_bus;
    State m_state = State::idle;
    std::uint64_t m_generation = 0;  // bumped whenever a registration is given up
    QString m_trigger;
    QString m_requestPath;
    QString m_sessionPath;
    int m_tokenSerial = 0;
};

bool PortalHotKeyController::isAvailable(int timeoutMs) {
    if (!sessionBusMayExist()) {
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << kInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return false;
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt() >= 1;
}

PortalHotKeyController::PortalHotKeyController() : m_impl(std::make_unique<Impl>(*this)) {}

PortalHotKeyController::~PortalHotKeyController() = default;

void PortalHotKeyController::registerHotKey(const HotKeySetting& setting) {
    m_impl->registerHotKey(setting);
}

void PortalHotKeyController::unregisterHotKey() {
    m_impl->unregisterHotKey();
}

bool PortalHotKeyController::isRegistered() const {
    return m_impl->isRegistered();
}

bool PortalHotKeyController::isPending() const {
    return m_impl->isPending();
}

std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar() {
    if (PortalHotKeyController::isAvailable()) {
        return std::make_unique<PortalHotKeyController>();
    }
    return std::make_unique<HotKeyController>();
}

}  // namespace zelvo

#include "portal_hot_key.moc"
