// SPDX-License-Identifier: Apache-2.0
#pragma once

// An AAP session with one pair of AirPods: an L2CAP SOCK_SEQPACKET connection to PSM 0x1001, or
// with TOLVANE_AAP_SOCKET_DIR a Unix SOCK_SEQPACKET socket <dir>/<address>. It is the device's
// "classicPeer": it answers listeningMode and setListeningMode:, and the members whose values
// the AirPods have reported. Every wait on the AirPods is bounded.

#include <chrono>
#include <optional>
#include <string>

#include "aap_packet.h"
#include "common/unique_fd.h"
#include "device_layer.h"

namespace zelvo::tolvane {

struct AapTimeouts {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds firstReport{2000};
    std::chrono::milliseconds confirmation{2000};
};

// "AA:BB:CC:DD:EE:FF" with hexadecimal digits of either case.
bool IsBluetoothAddress(const std::string& address);

class AapSession : public Object {
public:
    // Connects, sends the handshake and the notification request and waits for the first
    // listening-mode report. Throws PlatformError with a reason when it cannot connect.
    // socketDir empty: L2CAP.
    static std::shared_ptr<AapSession> Open(const std::string& address, const std::string& socketDir,
                                            AapTimeouts timeouts = {});
    ~AapSession() override;
    AapSession(const AapSession&) = delete;
    AapSession& operator=(const AapSession&) = delete;

    bool hasReportedMode() const { return m_state.listeningMode.has_value(); }

    bool responds(const std::string& member) const override;
    bool boolValue(const std::string& member) override;
    std::uint8_t ucharValue(const std::string& member) override;
    std::uint32_t uintValue(const std::string& member) override;
    ObjectRef objectValue(const std::string& member) override;
    void setUChar(const std::string& setter, std::uint8_t value) override;
    // A set returns only once the AirPods reported the new mode (or already had it).
    bool confirmsSetters() const override { return true; }
    std::string className() const override { return "AAPSession"; }
    std::vector<std::string> declaredMethods() const override;

private:
    AapSession(UniqueFd fd, std::string address, AapTimeouts timeouts);

    void send(const aap::Bytes& packet);
    // Reads packets until done() holds or the deadline passes; false on time-out.
    // Throws PlatformError when the AirPods close the connection.
    template <typename Done>
    bool receiveUntil(std::chrono::steady_clock::time_point deadline, Done done);
    // Takes in whatever has already arrived, without waiting.
    void drain();
    // Closes the session of a peer that floods it; m_dropReason says why.
    void drop();

    UniqueFd m_fd;
    std::string m_address;
    AapTimeouts m_timeouts;
    aap::ReportedState m_state;
    bool m_closed = false;
    std::string m_dropReason;
};

}  // namespace zelvo::tolvane
