#include "ui/gui/zelvo_app.h"

#include <QApplication>
#include <QIcon>

#include <iostream>

#include "model/default_app_model.h"
#include "model/settings_store.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/symbol_image.h"

namespace zelvo::ui {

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

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("zelvo"));
    QApplication::setApplicationDisplayName(QStringLiteral("Zelvo"));
    QApplication::setDesktopFileName(QStringLiteral("zelvo"));
    ensureIconResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/zelvo.svg")));
    QApplication::setQuitOnLastWindowClosed(false);

    const auto directory = defaultSettingsDirectory();
    std::unique_ptr<SingleInstanceLock> lock;
    try {
        lock = SingleInstanceLock::acquire(directory);
    } catch (const SettingsError& e) {
        std::cerr << "zelvo: " << e.what() << '\n';
        return 1;
    }

    AppDelegate delegate(makeDefaultAppModel(directory));
    QObject::connect(&delegate, &AppDelegate::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    delegate.applicationDidFinishLaunching(AppDelegate::launchOptionsFromEnvironment());
    return QApplication::exec();
}

}  // namespace zelvo::ui
