// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/show_request.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/single_instance_lock.h"

namespace zelvo::ui {

namespace {

// Carries one fixed request from a second process to the running one over a local socket; both
// ends are here. The listening end gives each accepted peer a PeerState shared by its timer, read
// and disconnect handlers, and emits showRequested only when the peer has closed after sending
// exactly the request. The sending end, requestShow, connects with retries, writes the request and
// closes, and that close is what brings the verdict. Both ends derive the path through
// showRequestSocketPath, so they must be given the same settings and runtime folders.
const QByteArray kRequest(ShowRequestServer::request, sizeof(ShowRequestServer::request) - 1);

// The socket folder is already private; this also refuses a peer of another user should the
// folder's permissions ever be loosened while Zelvo runs.
bool isSameUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    const int fd = static_cast<int>(socket.socketDescriptor());
    // The kernel supplies these credentials, not the peer's own data. A failed call or an
    // unexpected size counts as another user.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) {
        return false;
    }
    return peer.uid == ::geteuid();
}

// What one peer has sent so far; `rejected` once it sent anything but a prefix of the request.
struct PeerState {
    QByteArray received;
    // Also set by the timeout and after the verdict. It is set before abort() there and in
    // consume, because the abort can run the disconnected handler at once, and that handler must
    // already find the peer rejected.
    bool rejected = false;
};

// One byte past the request is enough to know a peer sent more than it.
void consume(QLocalSocket& socket, PeerState& state) {
    if (state.rejected) {
        return;
    }
    // The request is 5 bytes without the array's closing NUL, so the limit is 6: after "sh" there
    // is room for 4 more.
    const qint64 room = kRequest.size() + 1 - state.received.size();
    if (room > 0) {
        state.received.append(socket.read(room));
    }
    // "sh" is a prefix and waits for more, "shut" is rejected at once, and "show\nx" is rejected
    // as 6 bytes against 5. A peer that sent nothing passes here but fails the comparison on
    // disconnect.
    if (state.received.size() > kRequest.size() || !kRequest.startsWith(state.received) ||
        socket.bytesAvailable() > 0) {
        state.rejected = true;
        socket.abort();
        socket.deleteLater();  // whether or not the abort reports a disconnection
    }
}

}  // namespace

std::optional<std::filesystem::path> showRequestSocketPath(
    const std::filesystem::path& settingsDirectory,
    const std::optional<std::filesystem::path>& runtimeDirectory) {
    if (!runtimeDirectory || !isPrivateFolder(*runtimeDirectory)) {
        return std::nullopt;
    }
    return *runtimeDirectory / ("zelvo-" + settingsFolderKey(settingsDirectory) + ".sock");
}

std::optional<std::string> runtimeFolderProblem(
    const std::optional<std::filesystem::path>& runtimeDirectory) {
    if (!runtimeDirectory) {
        return "XDG_RUNTIME_DIR is not set";
    }
    if (isPrivateFolder(*runtimeDirectory)) {
        return std::nullopt;
    }
    std::string detail;
    struct stat info {};
    // The first test that fails names the reason. The order matters: info holds usable values only
    // once stat has succeeded, and the mode is blamed only when nothing before it explains the
    // refusal.
    if (!runtimeDirectory->is_absolute()) {
        detail = "not an absolute path";
    } else if (::stat(runtimeDirectory->c_str(), &info) != 0) {
        detail = std::strerror(errno);
    } else if (!S_ISDIR(info.st_mode)) {
        detail = "not a folder";
    } else if (info.st_uid != ::geteuid()) {
        detail = "it belongs to another user";
    } else {
        std::array<char, 8> mode{};
        // The mask drops the file type and keeps the permission, set-id and sticky bits: 040755
        // prints as "0755".
        std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(info.st_mode & 07777));
        detail = std::string("mode ") + mode.data() + " instead of 0700";
    }
    return "the runtime folder " + runtimeDirectory->string() +
           " (XDG_RUNTIME_DIR) is not private: " + detail;
}

std::unique_ptr<ShowRequestServer> ShowRequestServer::listen(
    const std::filesystem::path& settingsDirectory,
    const std::optional<std::filesystem::path>& runtimeDirectory) {
    const auto path = showRequestSocketPath(settingsDirectory, runtimeDirectory);
    if (!path) {
        return nullptr;
    }
    const QString name = QString::fromStdString(path->string());
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(maxPeers);
    // The caller holds the instance lock, so no live Zelvo owns this socket.
    QLocalServer::removeServer(name);
    if (!server->listen(name)) {
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<ShowRequestServer>(new ShowRequestServer(std::move(server)));
}

ShowRequestServer::ShowRequestServer(std::unique_ptr<QLocalServer> server) : m_server(std::move(server)) {
    connect(m_server.get(), &QLocalServer::newConnection, this, &ShowRequestServer::acceptPending);
}

ShowRequestServer::~ShowRequestServer() {
    // Peers are children of the server; they must not report to a half-destroyed object.
    disconnect(m_server.get(), nullptr, this, nullptr);
    // QObject would cut these connections only in its own destructor, which runs after m_server
    // and its child sockets are destroyed; by then their destroyed handlers would have touched
    // m_peers.
    for (auto* socket : m_server->findChildren<QLocalSocket*>()) {
        disconnect(socket, nullptr, this, nullptr);
    }
    m_server->close();  // removes the socket file
}

QString ShowRequestServer::socketPath() const {
    return m_server->fullServerName();
}

void ShowRequestServer::acceptPending() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // With 8 peers alive a ninth is dropped here. It was never counted, so its destruction
        // must not lower m_peers; the destroyed handler is connected only further down.
        if (m_peers >= maxPeers || !isSameUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_peers;
        // Qt would otherwise buffer whatever the peer sends before we look at it.
        socket->setReadBufferSize(kRequest.size() + 1);
        // The place is freed when the socket is destroyed, not when it disconnects, so a peer
        // awaiting deleteLater still counts.
        connect(socket, &QObject::destroyed, this, [this] { --m_peers; });
        auto state = std::make_shared<PeerState>();
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        // A peer that never finishes is dropped without acting on it.
        connect(timer, &QTimer::timeout, socket, [socket, state] {
            state->rejected = true;
            socket->abort();
            socket->deleteLater();
        });
        // Started once and not restarted by incoming data: the 2 seconds cover the whole exchange,
        // not each pause between bytes.
        timer->start(peerTimeout);
        connect(socket, &QLocalSocket::readyRead, socket, [socket, state] { consume(*socket, *state); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket, state] {
            // The last bytes can still be unread when the peer closes, so they are taken in before
            // the verdict.
            consume(*socket, *state);
            const bool asked = !state->rejected && state->received == kRequest;
            state->rejected = true;  // once per peer
            socket->deleteLater();
            if (asked) {
                emit showRequested();
            }
        });
    }
}

std::unique_ptr<ShowRequestServer> listenForShowRequests(
    AppDelegate& delegate, const AppDelegate::LaunchOptions& options,
    const std::filesystem::path& settingsDirectory,
    const std::optional<std::filesystem::path>& runtimeDirectory) {
    if (options.previewCallHUD) {
        return nullptr;
    }
    auto server = ShowRequestServer::listen(settingsDirectory, runtimeDirectory);
    if (server) {
        QObject::connect(server.get(), &ShowRequestServer::showRequested, &delegate,
                         &AppDelegate::bringPanelForward);
    }
    return server;
}

bool requestShow(const std::filesystem::path& settingsDirectory,
                 const std::optional<std::filesystem::path>& runtimeDirectory,
                 std::chrono::milliseconds timeout, std::chrono::milliseconds patience) {
    const auto path = showRequestSocketPath(settingsDirectory, runtimeDirectory);
    if (!path) {
        return false;
    }
    const int ms = static_cast<int>(timeout.count());
    // The deadline is tested only after a failed attempt: with a patience of 0 there is exactly
    // one try, and a longer one can be overrun by the last attempt.
    const auto giveUp = std::chrono::steady_clock::now() + patience;
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(QString::fromStdString(path->string()), QIODevice::WriteOnly);
        if (socket.waitForConnected(ms)) {
            break;
        }
        // No socket file yet, or a file nobody accepts on. Other errors, a connect timeout
        // included, end the loop at once, since waiting for a start would not cure them.
        const bool notListeningYet = socket.error() == QLocalSocket::ServerNotFoundError ||
                                     socket.error() == QLocalSocket::ConnectionRefusedError;
        if (!notListeningYet || std::chrono::steady_clock::now() >= giveUp) {
            return false;
        }
        socket.abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (socket.write(kRequest) != kRequest.size()) {
        return false;
    }
    socket.flush();
    // flush may have sent everything already; waitForBytesWritten would then have nothing to wait
    // for and report false, which would look like a failure.
    if (socket.bytesToWrite() > 0 && !socket.waitForBytesWritten(ms)) {
        return false;
    }
    // The receiver decides on the disconnect, so the request takes effect only with this close.
    // The result of the wait below is ignored: the bytes are already written, and true means
    // handed over, not that the panel was shown.
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(ms);
    }
    return true;
}

}  // namespace zelvo::ui
