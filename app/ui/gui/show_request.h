// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QObject>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ui/gui/app_delegate.h"

class QLocalServer;

namespace zelvo::ui {

// How a second start of Zelvo asks the running one to bring its panel forward: one fixed line
// over a local socket in the private runtime folder, named after the settings folder (so it
// meets the instance that holds that folder's lock). Nothing else a peer sends is acted on.

// The socket's path, or absent when the runtime folder is not private (absolute, this user's,
// mode 0700): a socket elsewhere could be planted or reached by others.
std::optional<std::filesystem::path> showRequestSocketPath(
    const std::filesystem::path& settingsDirectory,
    const std::optional<std::filesystem::path>& runtimeDirectory);

// Why there is no socket path: "XDG_RUNTIME_DIR is not set", or what makes the folder not
// private. Absent when the runtime folder is private.
std::optional<std::string> runtimeFolderProblem(const std::optional<std::filesystem::path>& runtimeDirectory);

// The running instance's side. GUI thread only.
class ShowRequestServer final : public QObject {
    Q_OBJECT
public:
    static constexpr char request[] = "show\n";
    static constexpr int maxPeers = 8;
    static constexpr std::chrono::milliseconds peerTimeout{2000};

    // Null when there is no private runtime folder or listening fails. Call only while holding
    // the settings folder's SingleInstanceLock: a socket file already there is then stale and
    // is removed.
    static std::unique_ptr<ShowRequestServer> listen(
        const std::filesystem::path& settingsDirectory,
        const std::optional<std::filesystem::path>& runtimeDirectory);
    ~ShowRequestServer() override;

    QString socketPath() const;

signals:
    // A peer of this user sent exactly the request line and closed its end.
    void showRequested();

private:
    explicit ShowRequestServer(std::unique_ptr<QLocalServer> server);
    void acceptPending();

    std::unique_ptr<QLocalServer> m_server;
    int m_peers = 0;
};

// The tray app's server, wired to the delegate's panel; null in preview mode (which is no tray
// app) and where listen() gives none.
std::unique_ptr<ShowRequestServer> listenForShowRequests(
    AppDelegate& delegate, const AppDelegate::LaunchOptions& options,
    const std::filesystem::path& settingsDirectory,
    const std::optional<std::filesystem::path>& runtimeDirectory);

// The second instance's side: hands the request to the running instance. False when there is
// no private runtime folder, nobody listens, or `timeout` passes at a step. A running instance
// that is still starting listens only once its panel exists: with `patience`, a socket that is
// not there yet, or not accepting yet, is tried again until that much time has passed.
bool requestShow(const std::filesystem::path& settingsDirectory,
                 const std::optional<std::filesystem::path>& runtimeDirectory,
                 std::chrono::milliseconds timeout = std::chrono::seconds(1),
                 std::chrono::milliseconds patience = std::chrono::milliseconds(0));

}  // namespace zelvo::ui
