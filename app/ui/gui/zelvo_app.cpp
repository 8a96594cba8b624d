// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/zelvo_app.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <iostream>

#include <sys/socket.h>
#include <unistd.h>

#include "common/session_bus.h"
#include "model/default_app_model.h"
#include "model/settings_store.h"
#include "model/single_instance_lock.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/show_request.h"
#include "ui/gui/symbol_image.h"

namespace zelvo::ui {

namespace {

int gSignalFds[2] = {-1, -1};

void onTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the event loop reads the byte and quits.
    [[maybe_unused]] const ssize_t written = ::write(gSignalFds[0], &byte, 1);
}

// SIGTERM (logout, `kill`) and SIGINT (Ctrl+C) end the app through its event loop, so the model
// stops detection and waits for a helper run in flight instead of dying mid-way.
void quitOnTerminationSignals(QApplication& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalFds) != 0) {
        return;  // the default disposition stays: the process ends at once
    }
    auto* notifier = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier] {
        notifier->setEnabled(false);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(gSignalFds[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int runZelvoApp(int& argc, char** argv) {
    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!platformChosen && qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::cerr << "zelvo: no X11 display (DISPLAY is not set); start Zelvo from a desktop session, "
                     "or give it a sub-command\n";
        return 1;
    }
    if (!platformChosen) {
        // The global shortcut and the notice above full-screen windows need X11 (XWayland
        // under a Wayland session).
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // Before Qt's first session-bus connection: without a bus, the tray uses XEmbed and the
    // shortcut the X11 grab, and no bus of Zelvo's own is left running after it.
    disableSessionBusAutolaunch();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelvo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvo"));
    // The launcher entry io.github.zelvo.Zelvo.desktop: the id Wayland and the notification service see.
    QApplication::setDesktopFileName(QStringLiteral("io.github.zelvo.Zelvo"));
    ensureIconResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zelvo.svg")));
    QApplication::setQuitOnLastWindowClosed(false);

    const auto directory = defaultSettingsDirectory();
    const auto runtimeDirectory = runtimeDirectoryFromEnvironment();
    const auto options = AppDelegate::launchOptionsFromEnvironment();
    std::unique_ptr<SingleInstanceLock> lock;
    try {
        lock = SingleInstanceLock::acquire(directory, runtimeDirectory);
    } catch (const SettingsError& e) {
        // Started again from the launcher while it runs in the tray: the running one opens
        // its panel, so the start is not lost without a trace.
        std::cerr << "zelvo: " << e.what() << '\n';
        if (e.kind() != SettingsError::Kind::alreadyRunning || options.previewCallHUD) {
            return 1;
        }
        // The running one may still be starting (its socket comes after its panel): wait a little.
        if (!requestShow(directory, runtimeDirectory, std::chrono::seconds(1), std::chrono::seconds(2))) {
            std::cerr << "zelvo: could not ask the running Zelvo to open its panel ("
                      << runtimeFolderProblem(runtimeDirectory).value_or("it did not answer") << ")\n";
            return 1;
        }
        return 0;  // the start reached the user: the running Zelvo shows its panel
    }

    quitOnTerminationSignals(app);
    AppDelegate delegate(makeDefaultAppModel(directory));
    QObject::connect(&delegate, &AppDelegate::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    delegate.applicationDidFinishLaunching(options);
    // Declared after the delegate, so it stops listening first; the lock outlives both.
    const auto showRequests = listenForShowRequests(delegate, options, directory, runtimeDirectory);
    if (!showRequests && !options.previewCallHUD) {
        // Everything else works; only this convenience is off, so a line on standard error.
        std::cerr << "zelvo: "
                  << runtimeFolderProblem(runtimeDirectory).value_or("cannot listen in the runtime folder")
                  << "; starting Zelvo again will not open this panel\n";
    }
    return QApplication::exec();
}

}  // namespace zelvo::ui
