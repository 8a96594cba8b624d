// SPDX-License-Identifier: Apache-2.0
// A second start of Zelvo asks the running one for its panel over a local socket: the request
// line opens the panel; anything else, from anyone, does nothing.
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "panel_doubles.h"
#include "ui/gui/app_delegate.h"
#include "ui/gui/show_request.h"

using zelvo::ui::AppDelegate;
using zelvo::ui::ShowRequestServer;
using zelvo::uitest::ModelRig;
namespace fs = std::filesystem;

Q_DECLARE_METATYPE(std::function<std::optional<fs::path>(const fs::path&)>)

namespace {

// A tray app with the setup done and its panel closed, listening in a private runtime folder.
struct RunningApp {
    RunningApp() {
        rig.setUpComplete({"Ann"});
        rig.build();
        delegate = std::make_unique<AppDelegate>(std::move(rig.model));
        delegate->setTrayAvailability([] { return true; });
        delegate->applicationDidFinishLaunching({});
        server = zelvo::ui::listenForShowRequests(*delegate, {}, settings, runtime());
    }
    ~RunningApp() {
        server.reset();
        delegate.reset();
    }
    fs::path runtime() const { return fs::path(folder.path().toStdString()); }

    ModelRig rig;
    QTemporaryDir folder;  // 0700, this user's
    fs::path settings = fs::path(folder.path().toStdString()) / "config" / "zelvo";
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<ShowRequestServer> server;
};

}  // namespace

class ShowRequestTest : public QObject {
    Q_OBJECT

private slots:
    void theRequestOpensThePanel() {
        RunningApp app;
        QVERIFY(app.server);
        struct stat info {};
        QCOMPARE(::stat(app.server->socketPath().toLocal8Bit().constData(), &info), 0);
        QVERIFY(S_ISSOCK(info.st_mode));
        QCOMPARE(info.st_mode & 077, 0u);  // this user's only
        QVERIFY(!app.delegate->isPopoverShown());
        QVERIFY(zelvo::ui::requestShow(app.settings, app.runtime()));
        QTRY_VERIFY(app.delegate->isPopoverShown());

        // Already open: it stays open where it is instead of being placed again.
        const QPoint moved(5, 7);
        app.delegate->popover()->move(moved);
        QSignalSpy requests(app.server.get(), &ShowRequestServer::showRequested);
        QVERIFY(zelvo::ui::requestShow(app.settings, app.runtime()));
        QTRY_COMPARE(requests.count(), 1);
        QVERIFY(app.delegate->isPopoverShown());
        QCOMPARE(app.delegate->popover()->pos(), moved);
    }

    // Started while the running instance is still starting: its socket comes a moment later, and
    // the request waits for it instead of giving up; without patience it would not.
    void aSecondStartWaitsForTheSocketOfOneStillStarting() {
        QTemporaryDir folder;
        const fs::path runtime = folder.path().toStdString();
        const fs::path settings = runtime / "zelvo";
        QVERIFY(!zelvo::ui::requestShow(settings, runtime));  // no patience: nobody listens yet
        bool asked = false;
        std::thread second([&] {
            asked =
                zelvo::ui::requestShow(settings, runtime, std::chrono::seconds(1), std::chrono::seconds(2));
        });
        QTest::qWait(400);
        auto server = ShowRequestServer::listen(settings, runtime);
        QVERIFY(server);
        QSignalSpy requests(server.get(), &ShowRequestServer::showRequested);
        QTRY_COMPARE(requests.count(), 1);
        second.join();
        QVERIFY(asked);

        // Patience has an end: a socket that never comes is given up after it.
        server.reset();
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!zelvo::ui::requestShow(settings, runtime, std::chrono::seconds(1),
                                        std::chrono::milliseconds(300)));
        QVERIFY(waited.elapsed() >= 300);
        QVERIFY(waited.elapsed() < 3000);
    }

    void previewModeDoesNotListen() {
        RunningApp app;
        app.server.reset();
        AppDelegate::LaunchOptions preview;
        preview.previewCallHUD = true;
        QVERIFY(!zelvo::ui::listenForShowRequests(*app.delegate, preview, app.settings, app.runtime()));
        QVERIFY(!zelvo::ui::requestShow(app.settings, app.runtime()));
        QVERIFY(!QFile::exists(
            QString::fromStdString(zelvo::ui::showRequestSocketPath(app.settings, app.runtime())->string())));
    }

    // Anything but the exact line, whole, is dropped; the server stays up for the next peer.
    void otherInputDoesNothing_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("peerCloses");  // else the server must close it at once
        QTest::newRow("nothing") << QByteArray() << true;
        QTest::newRow("the line without its end") << QByteArray("show") << true;
        QTest::newRow("another word") << QByteArray("hello\n") << false;
        QTest::newRow("upper case") << QByteArray("SHOW\n") << false;
        QTest::newRow("a NUL inside") << QByteArray("sh\0w\n", 5) << false;
        QTest::newRow("the line twice") << QByteArray("show\nshow\n") << false;
        QTest::newRow("the line and more") << QByteArray("show\nquit\n") << false;
        QTest::newRow("over-long") << QByteArray("show") + QByteArray(1 << 20, 'x') + "\n" << false;
        QTest::newRow("binary") << QByteArray::fromHex("00ff10fe0a") << false;
    }
    void otherInputDoesNothing() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, peerCloses);
        RunningApp app;
        QVERIFY(app.server);
        QSignalSpy requests(app.server.get(), &ShowRequestServer::showRequested);
        QLocalSocket peer;
        peer.connectToServer(app.server->socketPath());
        QVERIFY(peer.waitForConnected(1000));
        peer.write(payload);
        if (peerCloses) {
            peer.disconnectFromServer();
        } else {
            // Rejected well before the time limit for a peer that never finishes.
            QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 1000);
        }
        QTest::qWait(100);
        QCOMPARE(requests.count(), 0);
        QVERIFY(!app.delegate->isPopoverShown());

        QVERIFY(zelvo::ui::requestShow(app.settings, app.runtime()));
        QTRY_VERIFY(app.delegate->isPopoverShown());
        QCOMPARE(requests.count(), 1);
    }

    // A peer that starts the line and then waits is dropped after the time limit.
    void aPeerThatNeverFinishesIsDropped() {
        RunningApp app;
        QSignalSpy requests(app.server.get(), &ShowRequestServer::showRequested);
        QLocalSocket peer;
        peer.connectToServer(app.server->socketPath());
        QVERIFY(peer.waitForConnected(1000));
        peer.write("sho");
        peer.flush();
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState,
                                  static_cast<int>(ShowRequestServer::peerTimeout.count()) + 3000);
        QCOMPARE(requests.count(), 0);
        QVERIFY(!app.delegate->isPopoverShown());
    }

    // Rejected peers free their place: many of them do not lock the next request out.
    void manyRejectedPeersLeaveRoom() {
        RunningApp app;
        for (int i = 0; i < 4 * ShowRequestServer::maxPeers; ++i) {
            QLocalSocket peer;
            peer.connectToServer(app.server->socketPath());
            QVERIFY(peer.waitForConnected(1000));
            peer.write("nope\n");
            QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 1000);
        }
        QVERIFY(zelvo::ui::requestShow(app.settings, app.runtime()));
        QTRY_VERIFY(app.delegate->isPopoverShown());
    }

    void anotherSettingsFolderIsAnotherInstance() {
        RunningApp app;
        QVERIFY(!zelvo::ui::requestShow(app.settings.parent_path() / "other", app.runtime()));
        QTest::qWait(100);
        QVERIFY(!app.delegate->isPopoverShown());
    }

    // A socket file left by a Zelvo that crashed is replaced; the last one out removes it.
    void aStaleSocketFileIsReplacedAndRemovedAtTheEnd() {
        QTemporaryDir folder;
        const fs::path runtime = folder.path().toStdString();
        const fs::path settings = runtime / "zelvo";
        const auto path = zelvo::ui::showRequestSocketPath(settings, runtime);
        QVERIFY(path);
        std::ofstream(*path) << "left over";
        auto server = ShowRequestServer::listen(settings, runtime);
        QVERIFY(server);
        QSignalSpy requests(server.get(), &ShowRequestServer::showRequested);
        QVERIFY(zelvo::ui::requestShow(settings, runtime));
        QTRY_COMPARE(requests.count(), 1);
        server.reset();
        QVERIFY(!fs::exists(*path));
        QVERIFY(!zelvo::ui::requestShow(settings, runtime));
    }

    // A socket anyone else could reach or plant: no server, and the second start sends nothing.
    void aRuntimeFolderThatIsNotPrivateHasNoServer_data() {
        using Make = std::function<std::optional<fs::path>(const fs::path&)>;
        QTest::addColumn<Make>("make");
        auto withMode = [](mode_t mode) {
            return Make([mode](const fs::path& base) {
                const fs::path dir = base / "runtime";
                fs::create_directory(dir);
                ::chmod(dir.c_str(), mode);
                return std::optional<fs::path>(dir);
            });
        };
        QTest::newRow("unset") << Make([](const fs::path&) { return std::optional<fs::path>(); });
        QTest::newRow("others may enter (0755)") << withMode(0755);
        QTest::newRow("others may pass (0711)") << withMode(0711);
        QTest::newRow("group may write (0770)") << withMode(0770);
        QTest::newRow("sticky (01700)") << withMode(01700);
        QTest::newRow("missing") << Make(
            [](const fs::path& base) { return std::optional(base / "missing"); });
        QTest::newRow("a relative path")
            << Make([](const fs::path&) { return std::optional(fs::path("runtime")); });
        QTest::newRow("a file") << Make([](const fs::path& base) {
            std::ofstream(base / "file") << "x";
            return std::optional(base / "file");
        });
    }
    void aRuntimeFolderThatIsNotPrivateHasNoServer() {
        using Make = std::function<std::optional<fs::path>(const fs::path&)>;
        QFETCH(Make, make);
        QTemporaryDir folder;
        const fs::path base = folder.path().toStdString();
        const auto runtime = make(base);
        const fs::path settings = base / "zelvo";
        QVERIFY(!zelvo::ui::showRequestSocketPath(settings, runtime));
        QVERIFY(!ShowRequestServer::listen(settings, runtime));
        QVERIFY(!zelvo::ui::requestShow(settings, runtime));
        if (runtime && fs::is_directory(*runtime)) {
            QVERIFY(fs::is_empty(*runtime));  // nothing was created there
        }
    }
};

QTEST_MAIN(ShowRequestTest)
#include "show_request_test.moc"
