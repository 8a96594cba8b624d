// SPDX-License-Identifier: Apache-2.0
// A call in the desktop's notification service, against python-dbusmock's notification_daemon
// on a private session bus (dbus-daemon and the mock are started and stopped here): nothing while
// the panel's switch is off, one Notify per call once it is on, and no service at all is no harm.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../support/temporary_directory.h"
#include "model/app_model.h"
#include "panel_doubles.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/desktop_notifier.h"

using zelvo::ui::AppDelegate;
using zelvo::ui::DesktopNotifier;
using zelvo::uitest::ModelRig;

namespace {

// Checks desktop notifications end to end: main prepares the bus and the mock, runs the test, and
// stops both again. The test drives an AppDelegate built from a ModelRig and judges the outcome by
// the log that the mock writes into gWork, so main sets that path before anything reads it. The
// bus address goes into the environment before the mock is spawned and before QApplication exists,
// because both find the session bus through it.
std::filesystem::path gWork;

// The child gets the environment as it stands at the call. An empty result means the spawn itself
// failed; a program that starts and then exits still yields a pid.
std::optional<pid_t> spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        // The pointers lead into args, which outlives the call; posix_spawnp wants char* but does
        // not write through it.
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

void stop(pid_t pid) {
    // A pid of -1 must not reach kill, which would then signal every process this user may signal.
    // Waiting afterwards reaps the child before the work folder goes.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

// What the mock logged of the calls it got, one line each.
QString mockLog() {
    QFile f(QString::fromStdString((gWork / "notifications.log").string()));
    // A log that cannot be opened reads as empty text.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Takes the model out of the rig, so rig.model is null afterwards and the delegate is the way to
// it. The rig must outlive the shell, since the model's detector factory points back into it.
struct Shell {
    explicit Shell(ModelRig& rig) {
        rig.setUpComplete({"Olivia"});
        rig.build();
        delegate = std::make_unique<AppDelegate>(std::move(rig.model));
        delegate->setTrayAvailability([] { return true; });
        delegate->applicationDidFinishLaunching({});
    }
    std::unique_ptr<AppDelegate> delegate;
};

}  // namespace

class DesktopNotifierTest : public QObject {
    Q_OBJECT

private slots:
    void aCallIsNotifiedOnlyWhileTheSwitchIsOn() {
        ModelRig rig;
        Shell shell(rig);
        zelvo::AppModel& model = shell.delegate->model();
        model.setDetectionEnabled(true);
        QVERIFY(model.isDetectionEnabled());
        QSignalSpy delivered(&shell.delegate->desktopNotifier(), &DesktopNotifier::delivered);

        rig.detect("Olivia");  // the switch is off by default
        QTRY_COMPARE(model.recentCalls().size(), std::size_t(1));
        QTRY_VERIFY(!model.isCommandRunning());
        // No signal tells that a notification was left out, so a stray one gets 300 ms to reach
        // the log.
        QTest::qWait(300);
        QVERIFY2(!mockLog().contains(QStringLiteral("Notify")), qPrintable(mockLog()));

        model.setCallNotificationEnabled(true);
        rig.detect("Olivia");
        // The log is read once below, not polled, so this wait has to come first.
        QTRY_COMPARE(delivered.count(), 1);
        const QString log = mockLog();
        QVERIFY2(log.contains(QStringLiteral("Notify \"Zelvo\" 0 \"zelvo\" \"Someone called you, Olivia!\"")),
                 qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("\"Olivia called at ")));
        // The call made with the switch off was recorded too: 1 + 1 = 2.
        QCOMPARE(model.recentCalls().size(), std::size_t(2));
    }
};

int main(int argc, char** argv) {
    const zelvo::test::TemporaryDirectory work("zelvo-notifications");
    gWork = work.path();
    const auto config = gWork / "bus.conf";
    const auto socket = gWork / "bus.sock";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the spawned process remains the daemon, so its pid is the one to stop.
    const auto daemon = spawn({"dbus-daemon", "--config-file=" + config.string(), "--nofork"});
    if (!daemon) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    // Waits at most 200 x 10 ms, 2 seconds, for the socket the mock will connect to.
    for (int i = 0; i < 200 && !std::filesystem::exists(socket); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    const auto mock = spawn({"/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon", "-l",
                             (gWork / "notifications.log").string()});
    // Stays 1, a failed run, unless qExec replaces it.
    int result = 1;
    {
        QApplication app(argc, argv);
        // Without a mock process the 15 second wait is skipped.
        const bool up = mock && QTest::qWaitFor(
                                    [] {
                                        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                                            QStringLiteral("org.freedesktop.Notifications"));
                                    },
                                    15000);
        if (!up) {
            std::fprintf(stderr, "the mock notification server did not come up\n");
        } else {
            DesktopNotifierTest test;
            result = QTest::qExec(&test, argc, argv);
        }
    }
    // The mock goes before the bus it is connected to; -1 stands for one that never started.
    stop(mock.value_or(-1));
    stop(*daemon);
    return result;
}

#include "desktop_notifier_test.moc"
