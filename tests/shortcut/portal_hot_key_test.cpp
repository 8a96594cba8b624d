// SPDX-License-Identifier: Apache-2.0
// The portal's global shortcut against a mock portal on a private session bus: dbus-daemon and
// tests/support/session_bus_mock.py, both started and stopped by this test. The mock records
// every call and answers BindShortcuts as the test tells it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shortcut/hot_key_controller.h"
#include "support/temporary_directory.h"
#include "support/test_exit.h"

// Drives the portal shortcut code through real D-Bus traffic and checks both the callbacks it
// makes and the requests it sends. The tests choose the mock's next answers with blocking calls to
// org.zelvo.TestControl, then read its requests back from calls.log in gWork. Answers and
// activations reach the controller through the Qt event loop, so a test has to run spinUntil
// before it looks at the outcome. main sets up the directory, the bus, the mock and the Qt
// application in that order, and all tests share them.
extern char** environ;

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// Set once in main before the bus starts. The bus configuration, its socket and the mock's call
// log are all placed here.
std::filesystem::path gWork;

// Starts a program found through PATH and returns its process id, or nullopt if it could not be
// started. Success does not mean the program is ready, so callers wait for a sign of that
// themselves.
std::optional<pid_t> spawn(const std::vector<std::string>& args) {
    // posix_spawnp takes pointers to mutable characters, so the arguments are copied. The copy
    // must not change once the pointers are taken, or they would dangle.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child inherits the environment as it is now. That is how the mock gets the bus address,
    // which SessionBus::start sets before it spawns the mock.
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

// Ends a child and waits until it has exited, so no zombie is left.
void stop(pid_t& pid) {
    // The check matters because kill with -1 would signal every process this user may signal.
    // Setting the id back to -1 also makes a second stop do nothing.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

// Runs the event loop until the condition holds, and returns false if the limit passes first. The
// condition is tested before the clock, so one that already holds returns at once. With a
// condition that is always false it serves as a fixed wait during which late callbacks can still
// arrive.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // D-Bus replies, signals and timers are delivered here; a plain sleep would leave the
        // controller waiting for ever.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents can return at once when nothing is queued, so this short sleep keeps the
        // loop from using a whole processor core.
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

QDBusMessage controlCall(const QString& method, const QVariantList& arguments = {}) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.zelvo.TestControl"), QStringLiteral("/control"),
                                       QStringLiteral("org.zelvo.TestControl"), method);
    call.setArguments(arguments);
    // Blocks for up to 5 seconds without running the event loop, so no controller callback runs
    // during the call. An error or a timeout comes back as an error message, not an exception,
    // which is why callers check the reply type.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

// The calls the mock has seen, oldest first.
std::vector<QJsonObject> calls() {
    std::vector<QJsonObject> result;
    QFile file(QString::fromStdString((gWork / "calls.log").string()));
    // A missing log counts as no calls, because SetUp deletes the file before each test.
    if (!file.open(QIODevice::ReadOnly)) {
        return result;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        // Splitting at newlines leaves an empty piece after the last one, which must not count as
        // a call.
        if (!line.trimmed().isEmpty()) {
            result.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    return result;
}

// Keeps the order of the log, so index 0 is the oldest call of that name. The session checks rely
// on this.
std::vector<QJsonObject> callsNamed(const char* name) {
    std::vector<QJsonObject> result;
    for (const auto& call : calls()) {
        if (call.value(QStringLiteral("call")).toString() == QLatin1String(name)) {
            result.push_back(call);
        }
    }
    return result;
}

const HotKeySetting kControlAltK{45, hotKeyModifier::control | hotKeyModifier::option, "K"};

// Each test gets a new controller, but the mock process is shared by all of them. SetUp therefore
// clears the log and sets both answers back to "ok", so one test's refusal does not reach the
// next.
class PortalHotKeyTest : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::remove(gWork / "calls.log");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a mock
        // that does not respond.
        ASSERT_EQ(controlCall(QStringLiteral("SetBind"), {QStringLiteral("ok")}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_EQ(controlCall(QStringLiteral("SetCreate"), {QStringLiteral("ok")}).type(),
                  QDBusMessage::ReplyMessage);
        m_keys.onPressed = [this] { ++m_presses; };
        m_keys.onRegistrationFailed = [this](const HotKeyError& error) {
            m_failures.push_back(error.status());
        };
    }

    // A failed assertion here leaves only this helper; the calling test records the failure and
    // carries on.
    void bindAs(const char* answer) {
        ASSERT_EQ(controlCall(QStringLiteral("SetBind"), {QString::fromLatin1(answer)}).type(),
                  QDBusMessage::ReplyMessage);
    }
    void createAs(const char* answer) {
        ASSERT_EQ(controlCall(QStringLiteral("SetCreate"), {QString::fromLatin1(answer)}).type(),
                  QDBusMessage::ReplyMessage);
    }

    // Asks the mock to send the Activated signal and returns whether it says it did. An error
    // reply or one without arguments counts as false. True means only that the signal was sent;
    // onPressed runs later, from the event loop.
    bool press() {
        const QDBusMessage reply =
            controlCall(QStringLiteral("EmitActivated"), {QLatin1String(PortalHotKeyController::shortcutId)});
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    }

    PortalHotKeyController m_keys;
    int m_presses = 0;
    std::vector<std::int32_t> m_failures;
};

TEST(PortalTrigger, CombinationsInTheShortcutsFormat) {
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        std::optional<std::string> trigger;
    };
    using namespace hotKeyModifier;
    // The key part comes from the key code, not from the stored text: every row passes "x", yet
    // code 45 gives "k". The modifiers have a fixed order, CTRL, ALT, SHIFT, LOGO, whatever order
    // they are combined in, and it differs from the order shown to the user.
    const Case cases[] = {
        {45, control | option, "CTRL+ALT+k"},
        {71, shift | command, "SHIFT+LOGO+F5"},
        {110, control, "CTRL+Home"},
        {65, option, "ALT+space"},
        {119, control | shift | option | command, "CTRL+ALT+SHIFT+LOGO+Delete"},
        {0, control, std::nullopt},    // no key
        {300, control, std::nullopt},  // outside the keyboard's codes
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortalHotKeyController::preferredTrigger({c.keyCode, c.modifiers, "x"}), c.trigger)
            << c.keyCode;
    }
}

TEST_F(PortalHotKeyTest, OfferedWhenThePortalAnswers) {
    EXPECT_TRUE(PortalHotKeyController::isAvailable());
}

TEST_F(PortalHotKeyTest, BindsThePreferredTriggerAndActivatedIsAPress) {
    m_keys.registerHotKey(kControlAltK);
    // registerHotKey only starts the exchange. The event loop has not run yet, so the shortcut
    // must still be pending at this point.
    EXPECT_TRUE(m_keys.isPending());
    ASSERT_TRUE(spinUntil([&] { return m_keys.isRegistered(); }));
    EXPECT_FALSE(m_keys.isPending());
    EXPECT_TRUE(m_failures.empty());

    const auto binds = callsNamed("BindShortcuts");
    ASSERT_EQ(binds.size(), 1u);
    // The mock logs each shortcut as a pair: the id at index 0 and the options, such as
    // preferred_trigger, at index 1.
    const QJsonArray shortcuts = binds[0].value(QStringLiteral("shortcuts")).toArray();
    ASSERT_EQ(shortcuts.size(), 1);
    const QJsonArray shortcut = shortcuts[0].toArray();
    EXPECT_EQ(shortcut[0].toString(), QLatin1String(PortalHotKeyController::shortcutId));
    EXPECT_EQ(shortcut[1].toObject().value(QStringLiteral("preferred_trigger")).toString(),
              QStringLiteral("CTRL+ALT+k"));
    EXPECT_FALSE(shortcut[1].toObject().value(QStringLiteral("description")).toString().isEmpty());
    const auto sessions = callsNamed("CreateSession");
    ASSERT_EQ(sessions.size(), 1u);
    // The binding has to name the session that CreateSession opened, otherwise the shortcut would
    // belong to a different session.
    EXPECT_EQ(binds[0].value(QStringLiteral("session")), sessions[0].value(QStringLiteral("session")));

    ASSERT_TRUE(press());
    EXPECT_TRUE(spinUntil([&] { return m_presses == 1; }));
    // The second press shows that the shortcut stays bound after it has fired once.
    ASSERT_TRUE(press());
    EXPECT_TRUE(spinUntil([&] { return m_presses == 2; }));
}

// A refusal, a binding without keys and a failed call each reach onRegistrationFailed with their
// status, and leave nothing registered.
TEST_F(PortalHotKeyTest, RefusalsReachTheFailurePath) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"refuse", 1},
        {"unbound", PortalHotKeyController::unboundStatus},
        {"error", PortalHotKeyController::noPortalStatus},
    };
    for (const auto& [answer, status] : cases) {
        // The same controller goes through all three cases, so this also shows that a failed
        // attempt does not block the next one. Without the clear, the wait below would end at once
        // on the previous failure.
        m_failures.clear();
        bindAs(answer);
        m_keys.registerHotKey(kControlAltK);
        ASSERT_TRUE(spinUntil([&] { return !m_failures.empty(); })) << answer;
        EXPECT_EQ(m_failures, std::vector<std::int32_t>{status}) << answer;
        EXPECT_FALSE(m_keys.isRegistered()) << answer;
        EXPECT_FALSE(m_keys.isPending()) << answer;
        EXPECT_FALSE(press()) << answer;  // the session was closed
    }
    EXPECT_EQ(m_presses, 0);
}

// Short limits for the steps, so a silent portal fails within the test's patience.
const PortalHotKeyController::Timeouts kQuick{std::chrono::milliseconds(2000), std::chrono::milliseconds(600),
                                              std::chrono::milliseconds(600)};

// A portal that answers a step with nothing, or with the wrong shape, ends the attempt with a
// failure of its own instead of leaving the shortcut pending for good.
TEST_F(PortalHotKeyTest, SilentOrMalformedAnswersEndTheAttempt) {
    // The create and bind columns are the mock's answers to the two steps. Where the first step is
    // the broken one, bind is "ok", so the failure can only come from CreateSession.
    const struct {
        const char* name;
        const char* create;
        const char* bind;
        std::int32_t status;
        HotKeyError::Cause cause;
    } cases[] = {
        {"CreateSession without a Response", "silent", "ok", PortalHotKeyController::noAnswerStatus,
         HotKeyError::Cause::noAnswer},
        {"a Response of signature s", "bad-response", "ok", PortalHotKeyController::unreadableStatus,
         HotKeyError::Cause::unreadableAnswer},
        {"CreateSession replying with a string", "bad-reply", "ok", PortalHotKeyController::unreadableStatus,
         HotKeyError::Cause::unreadableAnswer},
        {"BindShortcuts without a Response", "ok", "silent", PortalHotKeyController::noAnswerStatus,
         HotKeyError::Cause::noAnswer},
        {"shortcuts answered as a string", "ok", "string-shortcuts", PortalHotKeyController::unreadableStatus,
         HotKeyError::Cause::unreadableAnswer},
        {"shortcuts answered as a(ss)", "ok", "flat-shortcuts", PortalHotKeyController::unreadableStatus,
         HotKeyError::Cause::unreadableAnswer},
    };
    // A controller of its own, because the fixture's m_keys is built without the short limits.
    PortalHotKeyController keys(kQuick);
    std::vector<HotKeyError> failures;
    keys.onRegistrationFailed = [&](const HotKeyError& error) { failures.push_back(error); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        createAs(c.create);
        bindAs(c.bind);
        keys.registerHotKey(kControlAltK);
        // The three limits in kQuick add up to 3.2 seconds, so 5 seconds leaves room even if every
        // one of them runs out.
        ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }, 5s));
        // This wait is longer than the 600 ms limits, so a timer of that length left running after
        // the failure would fire within it.
        spinUntil([] { return false; }, 800ms);  // a late second report would show here
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0], HotKeyError::registrationFailed(c.status, c.cause));
        EXPECT_FALSE(keys.isPending());
        EXPECT_FALSE(keys.isRegistered());
    }
}

// A registrar standing in for the X11 grab.
class RecordingRegistrar final : public HotKeyRegistrar {
public:
    // A refusal throws before anything is stored, so registered keeps its earlier value.
    void registerHotKey(const HotKeySetting& setting) override {
        if (refuse) {
            throw HotKeyError::registrationFailed(10, HotKeyError::Cause::taken);
        }
        registered = setting;
    }
    void unregisterHotKey() override { registered.reset(); }
    bool refuse = false;
    std::optional<HotKeySetting> registered;
};

// The X11 grab takes over where the portal does not work, says so, and keeps later shortcuts; a
// refusal by the user stays a refusal; without a working grab the portal's error stands.
TEST_F(PortalHotKeyTest, TheX11GrabTakesOverFromABrokenPortalOnly) {
    // takesOver is expected only when the portal itself fails and the fallback accepts the
    // shortcut. In the last row the fallback throws with the cause taken, but the reported cause
    // must still be the portal's noAnswer.
    const struct {
        const char* name;
        const char* create;
        const char* bind;
        bool fallbackRefuses;
        bool takesOver;
        HotKeyError::Cause cause;
    } cases[] = {
        {"no Response", "silent", "ok", false, true, HotKeyError::Cause::noAnswer},
        {"a reply of the wrong type", "bad-reply", "ok", false, true, HotKeyError::Cause::unreadableAnswer},
        {"a failed call", "ok", "error", false, true, HotKeyError::Cause::portalError},
        {"shortcuts answered as a string", "ok", "string-shortcuts", false, true,
         HotKeyError::Cause::unreadableAnswer},
        {"declined by the user", "ok", "refuse", false, false, HotKeyError::Cause::declined},
        {"bound without a key", "ok", "unbound", false, false, HotKeyError::Cause::unbound},
        {"no working grab either", "silent", "ok", true, false, HotKeyError::Cause::noAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        createAs(c.create);
        bindAs(c.bind);
        auto fallback = std::make_unique<RecordingRegistrar>();
        // The reference is taken before ownership moves into keys. Moving the unique_ptr does not
        // move the object, so grab stays valid as long as keys lives, which is to the end of this
        // round.
        RecordingRegistrar& grab = *fallback;
        grab.refuse = c.fallbackRefuses;
        PortalHotKeysWithFallback keys(std::make_unique<PortalHotKeyController>(kQuick), std::move(fallback));
        std::vector<HotKeyError> failures;
        keys.onRegistrationFailed = [&](const HotKeyError& error) { failures.push_back(error); };
        int presses = 0;
        keys.onPressed = [&] { ++presses; };
        keys.registerHotKey(kControlAltK);
        // A failure is reported even when the fallback takes over. isX11Instead then tells a
        // switch to X11 apart from a shortcut that does not work at all.
        ASSERT_TRUE(spinUntil([&] { return !failures.empty(); }, 5s));
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].cause(), c.cause);
        EXPECT_EQ(failures[0].isX11Instead(), c.takesOver);
        EXPECT_EQ(keys.usesFallback(), c.takesOver);
        EXPECT_EQ(grab.registered.has_value(), c.takesOver);
        if (!c.takesOver) {
            continue;
        }
        EXPECT_EQ(*grab.registered, kControlAltK);
        // The takeover message must contain the ordinary text for its cause. The comparison error
        // is made with status 0, so this holds only while that text does not depend on the status.
        EXPECT_NE(failures[0].errorDescription().find(
                      HotKeyError::registrationFailed(0, c.cause).errorDescription()),
                  std::string::npos);
        // Plays the part of the grab noticing the key, and shows that its press is passed on to
        // the callback set on keys.
        grab.onPressed();
        EXPECT_EQ(presses, 1);
        // A shortcut recorded later goes to the grab at once; the portal is not asked again.
        createAs("ok");
        bindAs("ok");
        // The first attempt has already logged a CreateSession, so the log is cleared to make an
        // empty one meaningful. The mock would now answer "ok", so a new request would show up as
        // a normal call.
        std::filesystem::remove(gWork / "calls.log");
        const HotKeySetting f5{71, hotKeyModifier::shift | hotKeyModifier::command, "F5"};
        keys.registerHotKey(f5);
        EXPECT_EQ(*grab.registered, f5);
        spinUntil([] { return false; }, 200ms);
        EXPECT_TRUE(callsNamed("CreateSession").empty());
        // Unregistering has to reach the fallback too, or the grab would keep the key.
        keys.unregisterHotKey();
        EXPECT_FALSE(grab.registered.has_value());
    }
}

TEST_F(PortalHotKeyTest, AKeyWithoutANameFailsAtOnce) {
    try {
        // Key code 0 has no trigger, as the PortalTrigger table shows, so the error is thrown from
        // the call itself instead of arriving through onRegistrationFailed.
        m_keys.registerHotKey({0, hotKeyModifier::control, "?"});
        FAIL() << "no error";
    } catch (const HotKeyError& error) {
        EXPECT_EQ(error.status(), PortalHotKeyController::badKeyStatus);
    }
    // The key is checked before any request goes out, so not even a session is opened.
    EXPECT_TRUE(calls().empty());
}

// Registering again closes the first session; unregistering closes the second; presses of a
// closed session do nothing.
TEST_F(PortalHotKeyTest, RegisteringAgainReplacesTheSession) {
    m_keys.registerHotKey(kControlAltK);
    ASSERT_TRUE(spinUntil([&] { return m_keys.isRegistered(); }));
    m_keys.registerHotKey({71, hotKeyModifier::shift | hotKeyModifier::command, "F5"});
    ASSERT_TRUE(spinUntil([&] { return m_keys.isRegistered(); }));
    // The Close call is waited for separately, because the new shortcut can be registered before
    // the mock has logged the end of the old session.
    ASSERT_TRUE(spinUntil([&] { return callsNamed("Session.Close").size() == 1; }));
    const auto sessions = callsNamed("CreateSession");
    ASSERT_EQ(sessions.size(), 2u);
    // The closed session must be the first one; closing the new one would remove the shortcut that
    // was just bound.
    EXPECT_EQ(callsNamed("Session.Close")[0].value(QStringLiteral("session")),
              sessions[0].value(QStringLiteral("session")));
    EXPECT_EQ(callsNamed("BindShortcuts")[1]
                  .value(QStringLiteral("shortcuts"))
                  .toArray()[0]
                  .toArray()[1]
                  .toObject()
                  .value(QStringLiteral("preferred_trigger"))
                  .toString(),
              QStringLiteral("SHIFT+LOGO+F5"));
    ASSERT_TRUE(press());
    EXPECT_TRUE(spinUntil([&] { return m_presses == 1; }));

    m_keys.unregisterHotKey();
    m_keys.unregisterHotKey();  // harmless twice
    EXPECT_FALSE(m_keys.isRegistered());
    ASSERT_TRUE(spinUntil([&] { return callsNamed("Session.Close").size() == 2; }));
    EXPECT_FALSE(press());
    // Gives a wrongly delivered press time to arrive before the counter is checked again.
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(m_presses, 1);
    EXPECT_TRUE(m_failures.empty());
}

// Given up before the portal answered: neither a failure nor a press comes later.
TEST_F(PortalHotKeyTest, AnAnswerAfterUnregisterIsIgnored) {
    // The answer is a refusal, so if it were still handled after unregistering, it would show up
    // in m_failures.
    bindAs("refuse");
    m_keys.registerHotKey(kControlAltK);
    // Called before the event loop has run, so no answer from the portal can have been handled
    // yet.
    m_keys.unregisterHotKey();
    spinUntil([] { return false; }, 300ms);
    EXPECT_TRUE(m_failures.empty());
    EXPECT_FALSE(m_keys.isPending());
    EXPECT_FALSE(m_keys.isRegistered());
}

// Without a session bus there is nothing to ask: the X11 grab is chosen.
TEST(PortalAvailability, NotOfferedWithoutASessionBus) {
    // Copied into a string because the pointer from getenv may not outlive the change to the
    // variable. SessionBus::start has set the address by the time any test runs.
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Unlike the address, this variable may be missing. An empty copy stands for that, and the
    // variable is then unset again at the end.
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", gWork.c_str(), 1);  // no "bus" socket in it
    // With no address set, a D-Bus client can still look for a socket named "bus" in the runtime
    // directory. gWork holds only "bus.sock", so that route finds nothing either. Both variables
    // are put back afterwards because other tests share this process.
    EXPECT_FALSE(PortalHotKeyController::isAvailable());
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (savedRuntime.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
    } else {
        ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
}

// A private session bus with the mock on it.
class SessionBus {
public:
    // Starts the daemon, waits for its socket, publishes the address and then starts the mock,
    // which needs that address. True means both processes were started; ready tells whether the
    // mock has reached the bus.
    bool start() {
        const auto config = gWork / "bus.conf";
        const auto socket = gWork / "bus.sock";
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:path="
            << socket.string()
            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
               "<allow own=\"*\"/></policy></busconfig>\n";
        // Without --nofork the daemon could move to another process, and stop would signal the
        // wrong id.
        auto daemon = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork"});
        if (!daemon) {
            return false;
        }
        // Stored before the later steps, so the destructor stops the daemon even if start returns
        // false further down.
        m_daemon = *daemon;
        // Waits at most 200 times 10 ms, about 2 seconds. If the socket never appears, start still
        // goes on, and the failure shows up in ready.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
        const char* source = std::getenv("ZELVO_SOURCE_DIR");
        const std::string mock =
            std::string(source != nullptr ? source : ".") + "/tests/support/session_bus_mock.py";
        auto service =
            spawn({"/usr/bin/python3", mock, "--log", (gWork / "calls.log").string(), "--no-watcher"});
        if (!service) {
            return false;
        }
        m_mock = *service;
        return true;
    }
    // Once the Qt application exists: waits for the mock's names.
    bool ready() {
        return spinUntil(
            [] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("org.zelvo.TestControl"));
            },
            15s);
    }
    // The mock is a client of the bus, so it is stopped before the daemon. An id still at -1 is
    // skipped, which covers a start that got only part of the way.
    ~SessionBus() {
        stop(m_mock);
        stop(m_daemon);
    }

private:
    pid_t m_daemon = -1;
    pid_t m_mock = -1;
};

}  // namespace
}  // namespace zelvo

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Declared before the inner block, so the directory object outlives the bus and the processes
    // that use files in it.
    const zelvo::test::TemporaryDirectory work("zelvo-portal");
    zelvo::gWork = work.path();
    int result = 1;
    {
        // Declared before the Qt application, so it is destroyed after it: Qt shuts down while the
        // daemon is still running.
        zelvo::SessionBus bus;
        if (!bus.start()) {
            std::fprintf(stderr, "the private session bus did not start\n");
            return 1;
        }
        ::setenv("XKB_DEFAULT_LAYOUT", "us", 1);
        // Created only after start has set the bus address, because Qt reads the address when it
        // first connects to the session bus. The fixed "us" layout makes key code 45 give "k" on
        // every machine.
        QCoreApplication app(argc, argv);
        if (!bus.ready()) {
            std::fprintf(stderr, "the mock portal did not come up\n");
            return 1;
        }
        // The result is kept and returned after the block, so the application and both child
        // processes are gone before main ends.
        result = zelvo::test::exitCode(RUN_ALL_TESTS());
    }
    return result;
}
