// SPDX-License-Identifier: Apache-2.0
#include "aap_session.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/l2cap.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace zelvo::tolvane {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kAapPsm = 0x1001;
// A SEQPACKET socket keeps packet boundaries, so one receive yields one packet and nothing has to
// be joined. The tail of a packet longer than this is cut off, not delivered by the next read.
constexpr std::size_t kMaxPacket = 1024;
// AirPods answer a request with a handful of reports; far more than this in one wait is a peer
// gone wrong (or hostile), and reading on would only stretch the wait.
constexpr std::size_t kMaxPacketsPerExchange = 512;

// Rounds to the nearest tenth and leaves out a zero fraction: 2000 ms gives "2 s", and 1250 ms
// gives 13 tenths, so "1.3 s".
std::string SecondsText(std::chrono::milliseconds ms) {
    const auto tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") + " s";
}

// Milliseconds left until deadline, for poll(); never negative.
int MillisLeft(Clock::time_point deadline) {
    // The cast truncates, so less than a millisecond left counts as 0, which receiveUntil takes as
    // the time-out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The error is a parameter because a failed connection reports it in one of two places: errno, or
// the socket's SO_ERROR once the wait is over.
[[noreturn]] void ConnectFailed(const std::string& address, int error) {
    if (error == EAFNOSUPPORT || error == EPROTONOSUPPORT) {
        throw PlatformError("Bluetooth sockets are not available: the kernel has no Bluetooth support (" +
                            std::string(std::strerror(error)) + ")");
    }
    throw PlatformError("could not connect to AirPods " + address + ": " + std::strerror(error));
}

}  // namespace

bool IsBluetoothAddress(const std::string& address) {
    // bachk reads a C string, so it would take "AA:BB:CC:DD:EE:FF" followed by a NUL and more; the
    // address also names a socket file, where that tail would be cut off unseen.
    return address.size() == 17 && ::bachk(address.c_str()) == 0;
}

// Connects without blocking, then sends the two opening packets and waits for the first mode
// report. The session object is made after the connection stands, so its methods can count on a
// connected socket. A failure up to that point is thrown and leaves no session behind.
std::shared_ptr<AapSession> AapSession::Open(const std::string& address, const std::string& socketDir,
                                             AapTimeouts timeouts) {
    // The address also names a socket file below: only the plain form may pass.
    if (!IsBluetoothAddress(address)) {
        throw PlatformError("not a Bluetooth address: " + address);
    }
    // Both kinds of socket are SEQPACKET, so after the connection is made the rest of the class
    // works the same on either.
    const int domain = socketDir.empty() ? AF_BLUETOOTH : AF_UNIX;
    const int protocol = socketDir.empty() ? BTPROTO_L2CAP : 0;
    // The rest of the class depends on SOCK_NONBLOCK: connect returns at once so that poll can
    // bound the wait, and drain would hang on an empty socket without it. SOCK_CLOEXEC keeps the
    // connection from leaking into programs the process starts.
    UniqueFd fd(::socket(domain, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol));
    if (!fd.valid()) {
        ConnectFailed(address, errno);
    }

    int result = 0;
    if (socketDir.empty()) {
        sockaddr_l2 peer{};
        peer.l2_family = AF_BLUETOOTH;
        // L2CAP addresses hold the PSM in little-endian order, so htobs swaps the bytes on
        // big-endian machines alone.
        peer.l2_psm = htobs(kAapPsm);
        peer.l2_bdaddr_type = BDADDR_BREDR;
        ::str2ba(address.c_str(), &peer.l2_bdaddr);
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    } else {
        sockaddr_un peer{};
        peer.sun_family = AF_UNIX;
        const std::string path = socketDir + "/" + address;
        // A length equal to the array is refused too, because the copy below includes the
        // terminating NUL.
        if (path.size() >= sizeof peer.sun_path) {
            throw PlatformError("AAP socket path is too long: " + path);
        }
        std::memcpy(peer.sun_path, path.c_str(), path.size() + 1);
        result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    }
    // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the attempt also
    // goes on in the background, so both lead to the wait below and connect is not called again.
    if (result != 0 && errno != EINPROGRESS && errno != EINTR) {
        ConnectFailed(address, errno);
    }
    if (result != 0) {
        pollfd wait{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(timeouts.connect.count()));
        if (ready == 0) {
            throw PlatformError("AirPods " + address + " did not accept the connection within " +
                                SecondsText(timeouts.connect));
        }
        int error = 0;
        socklen_t length = sizeof error;
        // A writable socket means that the attempt has ended, not that it succeeded; SO_ERROR
        // holds its outcome. If poll or getsockopt itself failed, the reason is in errno instead.
        if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            ConnectFailed(address, errno);
        }
        if (error != 0) {
            ConnectFailed(address, error);
        }
    }

    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<AapSession> session(new AapSession(std::move(fd), address, timeouts));
    // The handshake goes first, then the request for notifications. Both must be out before the
    // wait, which depends on the reports they ask for.
    session->send(aap::HandshakePacket());
    session->send(aap::NotificationRequestPacket());
    // No report in time is not fatal: the session still answers, and reading the mode says why.
    session->receiveUntil(Clock::now() + timeouts.firstReport, [&] { return session->hasReportedMode(); });
    return session;
}

AapSession::AapSession(UniqueFd fd, std::string address, AapTimeouts timeouts)
    : m_fd(std::move(fd)), m_address(std::move(address)), m_timeouts(timeouts) {}

AapSession::~AapSession() = default;

// Sends one packet or throws. SEQPACKET takes a packet whole or not at all, so a result of 0 or
// more needs no loop for a remainder.
void AapSession::send(const aap::Bytes& packet) {
    if (m_closed) {
        throw PlatformError(m_dropReason.empty() ? "the AirPods closed the AAP connection" : m_dropReason);
    }
    while (true) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, handled below; otherwise
        // SIGPIPE would by default end the process.
        const ssize_t n = ::send(m_fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            return;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // The send buffer is full: wait for room and try the same packet again, or give up
            // when none comes within the confirmation time.
            pollfd wait{m_fd.get(), POLLOUT, 0};
            if (::poll(&wait, 1, static_cast<int>(m_timeouts.confirmation.count())) > 0) {
                continue;
            }
            throw PlatformError("could not send to AirPods " + m_address + ": the connection is stalled");
        }
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) {
            // Later sends then fail at the check on top, while the values already in m_state can
            // still be read.
            m_closed = true;
            throw PlatformError("the AirPods closed the AAP connection");
        }
        throw PlatformError("could not send to AirPods " + m_address + ": " + std::strerror(errno));
    }
}

// Tests done() before it reads, so a condition that already holds returns true without touching
// the socket. It polls once nothing is queued, which means packets that have already arrived are
// looked at before a time-out is declared.
template <typename Done>
bool AapSession::receiveUntil(Clock::time_point deadline, Done done) {
    std::uint8_t buffer[kMaxPacket];
    std::size_t packets = 0;
    while (!done()) {
        if (m_closed) {
            throw PlatformError(m_dropReason.empty() ? "the AirPods closed the AAP connection"
                                                     : m_dropReason);
        }
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            m_state.apply(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
            // Packets 1 to 512 pass and the 513th ends the session. drop() has to run before the
            // throw, since it writes the reason thrown here.
            if (++packets > kMaxPacketsPerExchange) {
                drop();
                throw PlatformError(m_dropReason);
            }
            // However fast packets arrive, the deadline holds.
            if (!done() && Clock::now() >= deadline) {
                return false;
            }
            continue;
        }
        if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN))) {
            // A zero-length message on a SEQPACKET socket is the peer hanging up.
            m_closed = true;
            // The state has not changed, so the loop goes on to the check of m_closed, which
            // throws.
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            throw PlatformError("could not read from AirPods " + m_address + ": " + std::strerror(errno));
        }
        const int left = MillisLeft(deadline);
        if (left == 0) {
            return false;
        }
        // The result of poll is not needed: after data, a time-out or a signal, the next recv and
        // MillisLeft decide what happens.
        pollfd wait{m_fd.get(), POLLIN, 0};
        ::poll(&wait, 1, left);
    }
    return true;
}

// Brings m_state up to date before a value is read or set. Unlike receiveUntil it does not throw
// on a hang-up or a flood, so the values reported last remain available to the caller.
void AapSession::drain() {
    std::uint8_t buffer[kMaxPacket];
    for (std::size_t packets = 0; !m_closed;) {
        const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            m_state.apply(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
            if (++packets > kMaxPacketsPerExchange) {
                drop();
                // The caller reads what was reported last and says nothing of this: say it here.
                std::fprintf(stderr, "%s\n", m_dropReason.c_str());
            }
            // After a drop m_closed is true, so this ends the loop instead of reading on.
            continue;
        }
        if (n == 0 || (n < 0 && (errno == ECONNRESET || errno == ENOTCONN))) {
            m_closed = true;  // reading what was reported last stays possible after a hang-up
        } else if (n < 0 && errno == EINTR) {
            continue;
        }
        return;  // nothing more has arrived, or an error the next wait reports
    }
}

// Shared by both reading loops. The socket is shut down but not closed here, so m_fd keeps a valid
// descriptor until the session is destroyed.
void AapSession::drop() {
    m_closed = true;
    m_dropReason = "AirPods " + m_address + " sent more than " + std::to_string(kMaxPacketsPerExchange) +
                   " packets in one exchange; Tolvane dropped the AAP connection";
    ::shutdown(m_fd.get(), SHUT_RDWR);
}

// Looks at the reports taken in so far without draining, so the answer for a member can turn from
// false to true later. The listening mode counts as present even when unreported, and ucharValue
// then gives the reason.
bool AapSession::responds(const std::string& member) const {
    if (member == "listeningMode" || member == "setListeningMode:") {
        return true;
    }
    if (member == "listeningModeConfigs") {
        return m_state.listeningModeConfigs.has_value();
    }
    if (member == "oneBudANCMode") {
        return m_state.oneBudANCMode.has_value();
    }
    if (member == "micMode") {
        return m_state.micMode.has_value();
    }
    return false;
}

bool AapSession::boolValue(const std::string& member) {
    throw PlatformError(member + " is not a boolean");
}

std::uint8_t AapSession::ucharValue(const std::string& member) {
    drain();
    std::optional<std::uint8_t> value;
    if (member == "listeningMode") {
        value = m_state.listeningMode;
        if (!value) {
            throw PlatformError("AirPods " + m_address + " did not report the listening mode");
        }
    } else if (member == "oneBudANCMode") {
        value = m_state.oneBudANCMode;
    } else if (member == "micMode") {
        value = m_state.micMode;
    }
    if (!value) {
        throw PlatformError(member + " was not reported");
    }
    return *value;
}

std::uint32_t AapSession::uintValue(const std::string& member) {
    drain();
    if (member == "listeningModeConfigs" && m_state.listeningModeConfigs) {
        return *m_state.listeningModeConfigs;
    }
    throw PlatformError(member + " was not reported");
}

ObjectRef AapSession::objectValue(const std::string& member) {
    throw PlatformError(member + " is not an object");
}

void AapSession::setUChar(const std::string& setter, std::uint8_t value) {
    if (setter != "setListeningMode:") {
        throw PlatformError(setter + " is not a setter");
    }
    // Old reports must be taken in before sending. Otherwise one still queued with the wanted mode
    // could pass for the confirmation of this change.
    drain();
    // An unreported mode is an empty optional, which equals no value, so the code then waits for a
    // report.
    const bool alreadySet = m_state.listeningMode == value;
    send(aap::ControlCommandPacket(aap::kIdListeningMode, {value, 0, 0, 0}));
    if (alreadySet) {
        // The AirPods report only changes; their last report already shows this mode.
        return;
    }
    bool confirmed = false;
    try {
        confirmed = receiveUntil(Clock::now() + m_timeouts.confirmation,
                                 [&] { return m_state.listeningMode == value; });
    } catch (const PlatformError&) {
        // The reason for a dropped flood is passed on unchanged; it tells more than the general
        // message below.
        if (!m_dropReason.empty()) {
            throw;
        }
        throw PlatformError("the AirPods closed the AAP connection before confirming the change");
    }
    if (!confirmed) {
        throw PlatformError("AirPods " + m_address + " did not confirm listening mode " +
                            std::to_string(value) + " within " + SecondsText(m_timeouts.confirmation));
    }
}

// A fixed list, independent of what has been reported; responds() tells which members can be asked
// for now.
std::vector<std::string> AapSession::declaredMethods() const {
    return {"listeningMode", "setListeningMode:", "listeningModeConfigs", "oneBudANCMode", "micMode"};
}

}  // namespace zelvo::tolvane
