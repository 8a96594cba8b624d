// SPDX-License-Identifier: Apache-2.0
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
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <utility>

#include "common/session_bus.h"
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
using Cause = HotKeyError::Cause;

void registerTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<portal::Shortcut>();
        qDBusRegisterMetaType<QList<portal::Shortcut>>();
        return true;
    }();
    (void)done;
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
    Impl(PortalHotKeyController& owner, Timeouts timeouts)
        : m_owner(owner), m_timeouts(timeouts), m_bus(QDBusConnection::sessionBus()) {
        registerTypes();
        // A portal that never sends Response (or sends one Qt cannot match) must not leave the
        // shortcut pending for good.
        m_responseTimer.setSingleShot(true);
        connect(&m_responseTimer, &QTimer::timeout, this, [this] {
            if (isPending()) {
                fail(noAnswerStatus, Cause::noAnswer);
            }
        });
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
            hello << QStringLiteral("io.github.zelvo.Zelvo") << QVariantMap();  // its launcher entry's id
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
        closeRequest();
        stopAwaiting();
        closeSession();
        m_state = State::idle;
    }

    bool isRegistered() const { return m_state == State::bound; }
    bool isPending() const { return m_state == State::creating || m_state == State::binding; }

private slots:
    // Response(u response, a{sv} results). Taken as the whole message: a Response of another
    // signature would otherwise never reach a typed slot, and the shortcut would wait forever.
    void onResponse(const QDBusMessage& message) {
        if (message.path() != m_requestPath) {
            return;  // an answer to a request given up since
        }
        stopAwaiting();
        const QVariantList arguments = message.arguments();
        if (message.signature() != QLatin1String("ua{sv}") || arguments.size() != 2) {
            fail(unreadableStatus, Cause::unreadableAnswer);
            return;
        }
        const uint response = arguments.at(0).toUInt();
        const QVariantMap results = qdbus_cast<QVariantMap>(arguments.at(1));
        if (response != 0) {
            fail(static_cast<std::int32_t>(response), response == 1 ? Cause::declined : Cause::other);
            return;
        }
        if (m_state == State::creating) {
            const QVariant handle = results.value(QStringLiteral("session_handle"));
            if (handle.canConvert<QDBusObjectPath>() && handle.userType() == qMetaTypeId<QDBusObjectPath>()) {
                m_sessionPath = handle.value<QDBusObjectPath>().path();
            } else if (handle.userType() == QMetaType::QString) {
                m_sessionPath = handle.toString();
            }
            if (m_sessionPath.isEmpty()) {
                fail(unreadableStatus, Cause::unreadableAnswer);
                return;
            }
            m_state = State::binding;
            bindShortcut();
        } else if (m_state == State::binding) {
            const Binding binding = bindingOf(results);
            if (binding == Binding::unreadable) {
                fail(unreadableStatus, Cause::unreadableAnswer);
                return;
            }
            if (binding == Binding::withoutTrigger) {
                fail(unboundStatus, Cause::unbound);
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

    // Unique in the process: a request given up (unregistered, timed out) may still be on the
    // portal, and a second controller shares the bus connection.
    static QString nextToken() {
        static int serial = 0;
        return QStringLiteral("zelvo%1").arg(++serial);
    }

    QString requestPath(const QString& token) const {
        return kPath + QStringLiteral("/request/") + senderElement(m_bus) + QLatin1Char('/') + token;
    }

    void awaitResponse(const QString& path) {
        stopAwaiting();
        m_requestPath = path;
        m_bus.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                      SLOT(onResponse(QDBusMessage)));
        m_responseTimer.start(m_state == State::binding ? m_timeouts.binding : m_timeouts.session);
    }

    void stopAwaiting() {
        m_responseTimer.stop();
        if (!m_requestPath.isEmpty()) {
            m_bus.disconnect(kService, m_requestPath, kRequest, QStringLiteral("Response"), this,
                             SLOT(onResponse(QDBusMessage)));
            m_requestPath.clear();
        }
    }

    // A request given up before its Response: the portal may drop it (and any dialog it shows).
    void closeRequest() {
        if (!m_requestPath.isEmpty()) {
            m_bus.send(
                QDBusMessage::createMethodCall(kService, m_requestPath, kRequest, QStringLiteral("Close")));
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

    // Sends a request; a call that fails, gets no reply in time or a reply that is no object path
    // fails the registration. A reply naming another Request path than the one worked out (a
    // portal that ignores handle_token) moves the wait there.
    void request(const QDBusMessage& message) {
        const std::uint64_t generation = m_generation;
        auto* watcher = new QDBusPendingCallWatcher(
            m_bus.asyncCall(message, static_cast<int>(m_timeouts.call.count())), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, generation] {
            watcher->deleteLater();
            if (generation != m_generation || !isPending()) {
                return;
            }
            const QDBusMessage reply = watcher->reply();
            if (reply.type() != QDBusMessage::ReplyMessage) {
                const bool silent =
                    reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
                    reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout");
                fail(silent ? noAnswerStatus : noPortalStatus, silent ? Cause::noAnswer : Cause::portalError);
                return;
            }
            if (reply.signature() != QLatin1String("o") || reply.arguments().size() != 1) {
                fail(unreadableStatus, Cause::unreadableAnswer);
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

    enum class Binding { withTrigger, withoutTrigger, unreadable };

    // Whether the results bind our shortcut to a trigger the user can press. "shortcuts" of
    // another type than a(sa{sv}) is an answer Zelvo cannot read (reading it as that type
    // anyway would walk past what the message holds).
    static Binding bindingOf(const QVariantMap& results) {
        const auto entry = results.constFind(QStringLiteral("shortcuts"));
        if (entry == results.constEnd()) {
            return Binding::withoutTrigger;
        }
        QList<portal::Shortcut> bound;
        if (entry->userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument argument = entry->value<QDBusArgument>();
            if (argument.currentSignature() != QLatin1String("a(sa{sv})")) {
                return Binding::unreadable;
            }
            argument >> bound;
        } else if (entry->userType() == qMetaTypeId<QList<portal::Shortcut>>()) {
            bound = entry->value<QList<portal::Shortcut>>();
        } else {
            return Binding::unreadable;
        }
        for (const auto& shortcut : bound) {
            if (shortcut.id == QLatin1String(shortcutId)) {
                return shortcut.properties.value(QStringLiteral("trigger_description"))
                               .toString()
                               .trimmed()
                               .isEmpty()
                           ? Binding::withoutTrigger
                           : Binding::withTrigger;
            }
        }
        return Binding::withoutTrigger;
    }

    void fail(std::int32_t status, Cause cause) {
        ++m_generation;
        closeRequest();
        stopAwaiting();
        closeSession();
        m_state = State::idle;
        if (const auto handler = m_owner.onRegistrationFailed) {
            handler(HotKeyError::registrationFailed(status, cause));
        }
    }

    PortalHotKeyController& m_owner;
    Timeouts m_timeouts;
    QDBusConnection m_bus;
    QTimer m_responseTimer;
    State m_state = State::idle;
    std::uint64_t m_generation = 0;  // bumped whenever a registration is given up
    QString m_trigger;
    QString m_requestPath;
    QString m_sessionPath;
};

bool PortalHotKeyController::isAvailable(int timeoutMs) {
    // Without a bus, connecting would start one of its own (X11 autolaunch): no portal there.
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

PortalHotKeyController::PortalHotKeyController() : PortalHotKeyController(Timeouts{}) {}

PortalHotKeyController::PortalHotKeyController(Timeouts timeouts)
    : m_impl(std::make_unique<Impl>(*this, timeouts)) {}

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

PortalHotKeysWithFallback::PortalHotKeysWithFallback(std::unique_ptr<HotKeyRegistrar> portal,
                                                     std::unique_ptr<HotKeyRegistrar> fallback)
    : m_portal(std::move(portal)), m_fallback(std::move(fallback)) {
    const auto pressed = [this] {
        if (const std::function<void()> handler = onPressed) {
            handler();
        }
    };
    m_portal->onPressed = pressed;
    m_fallback->onPressed = pressed;
    m_portal->onRegistrationFailed = [this](const HotKeyError& error) {
        const HotKeyError shown = takeOver(error) ? error.withX11Instead() : error;
        if (const auto handler = onRegistrationFailed) {
            handler(shown);
        }
    };
    m_fallback->onRegistrationFailed = [this](const HotKeyError& error) {
        if (const auto handler = onRegistrationFailed) {
            handler(error);
        }
    };
}

PortalHotKeysWithFallback::~PortalHotKeysWithFallback() {
    m_portal->onRegistrationFailed = nullptr;
    m_portal->onPressed = nullptr;
    m_fallback->onPressed = nullptr;
}

void PortalHotKeysWithFallback::registerHotKey(const HotKeySetting& setting) {
    unregisterHotKey();
    m_setting = setting;
    if (m_usesFallback) {
        m_fallback->registerHotKey(setting);
        return;
    }
    try {
        m_portal->registerHotKey(setting);
    } catch (const HotKeyError& error) {
        if (error.status() != PortalHotKeyController::noPortalStatus) {
            throw;
        }
        m_usesFallback = true;  // the session bus went away since the portal was chosen
        m_fallback->registerHotKey(setting);
    }
}

void PortalHotKeysWithFallback::unregisterHotKey() {
    m_setting.reset();
    m_portal->unregisterHotKey();
    m_fallback->unregisterHotKey();
}

void PortalHotKeysWithFallback::holdKeyboardForRecording(bool hold) {
    m_portal->holdKeyboardForRecording(hold);
    m_fallback->holdKeyboardForRecording(hold);
}

// Whether the fallback took the shortcut over after the portal failed with `error`.
bool PortalHotKeysWithFallback::takeOver(const HotKeyError& error) {
    const bool portalBroken = error.cause() == Cause::noAnswer || error.cause() == Cause::unreadableAnswer ||
                              error.status() == PortalHotKeyController::noPortalStatus;
    if (!portalBroken || !m_setting) {
        return false;
    }
    try {
        m_fallback->registerHotKey(*m_setting);
    } catch (const HotKeyError&) {
        return false;  // no X server, or the combination is taken there: the portal's error stands
    }
    m_usesFallback = true;
    return true;
}

std::unique_ptr<HotKeyRegistrar> makeHotKeyRegistrar() {
    if (PortalHotKeyController::isAvailable()) {
        return std::make_unique<PortalHotKeysWithFallback>(std::make_unique<PortalHotKeyController>(),
                                                           std::make_unique<HotKeyController>());
    }
    return std::make_unique<HotKeyController>();
}

}  // namespace zelvo

#include "portal_hot_key.moc"
