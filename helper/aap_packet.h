// SPDX-License-Identifier: Apache-2.0
#pragma once

// The few Apple Accessory Protocol (AAP) packets Tolvane uses; see AAP.md beside this file.
// Pure: building and parsing bytes, and the state the AirPods have reported.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zelvo::tolvane::aap {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kOpcodeControlCommand = 0x0009;
constexpr std::uint16_t kOpcodeNotificationRequest = 0x000F;

constexpr std::uint8_t kIdMicMode = 0x01;
constexpr std::uint8_t kIdListeningMode = 0x0D;
constexpr std::uint8_t kIdListeningModeConfigs = 0x1A;
constexpr std::uint8_t kIdOneBudANCMode = 0x1B;

Bytes HandshakePacket();
Bytes NotificationRequestPacket();
Bytes ControlCommandPacket(std::uint8_t id, std::array<std::uint8_t, 4> data);

// A packet of the "04 00 04 00" family: its 16-bit little-endian opcode and the rest.
struct Packet {
    std::uint16_t opcode = 0;
    Bytes payload;
};

// nullopt for anything shorter than the six-byte header or of another family.
std::optional<Packet> ParsePacket(std::span<const std::uint8_t> bytes);

struct ControlCommand {
    std::uint8_t id = 0;
    std::array<std::uint8_t, 4> data{};  // missing trailing bytes read as 0
};

// A control command (opcode 0x0009) with at least its ID and first data byte.
std::optional<ControlCommand> ParseControlCommand(std::span<const std::uint8_t> bytes);

// What the AirPods have reported so far in the session.
struct ReportedState {
    std::optional<std::uint8_t> listeningMode;
    std::optional<std::uint32_t> listeningModeConfigs;
    std::optional<std::uint8_t> oneBudANCMode;
    std::optional<std::uint8_t> micMode;

    // Takes in one received packet; returns the control command it carried, if any.
    std::optional<ControlCommand> apply(std::span<const std::uint8_t> bytes);
};

}  // namespace zelvo::tolvane::aap
