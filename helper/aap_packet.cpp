// SPDX-License-Identifier: Apache-2.0
#include "aap_packet.h"

#include <algorithm>
#include <initializer_list>

namespace zelvo::tolvane::aap {
namespace {

// The first four bytes of what WithHeader builds and of what ParsePacket accepts. The handshake
// starts 00 00 instead, so ParsePacket would turn it away.
constexpr std::array<std::uint8_t, 4> kFamily = {0x04, 0x00, 0x04, 0x00};

// Puts the opcode low byte first: 0x0009 becomes 09 00, right after the four family bytes.
Bytes WithHeader(std::uint16_t opcode, std::initializer_list<std::uint8_t> payload) {
    Bytes bytes(kFamily.begin(), kFamily.end());
    bytes.push_back(static_cast<std::uint8_t>(opcode & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(opcode >> 8));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

}  // namespace

Bytes HandshakePacket() {
    return {0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

Bytes NotificationRequestPacket() {
    return WithHeader(kOpcodeNotificationRequest, {0xFF, 0xFF, 0xFF, 0xFF});
}

// Four data bytes are sent even when one matters. ID 0x0D with data 2, 0, 0, 0 gives the 11 bytes
// 04 00 04 00 09 00 0D 02 00 00 00.
Bytes ControlCommandPacket(std::uint8_t id, std::array<std::uint8_t, 4> data) {
    return WithHeader(kOpcodeControlCommand, {id, data[0], data[1], data[2], data[3]});
}

std::optional<Packet> ParsePacket(std::span<const std::uint8_t> bytes) {
    // The length test must stay first: std::equal takes its length from kFamily and would read
    // past a shorter span.
    if (bytes.size() < 6 || !std::equal(kFamily.begin(), kFamily.end(), bytes.begin())) {
        return std::nullopt;
    }
    Packet packet;
    packet.opcode = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
    packet.payload.assign(bytes.begin() + 6, bytes.end());
    return packet;
}

std::optional<ControlCommand> ParseControlCommand(std::span<const std::uint8_t> bytes) {
    auto packet = ParsePacket(bytes);
    if (!packet || packet->opcode != kOpcodeControlCommand || packet->payload.size() < 2) {
        return std::nullopt;
    }
    ControlCommand command;
    command.id = packet->payload[0];
    // With payload 0D 02 the loop copies data[0] = 2 and stops at i = 1. Payload bytes after the
    // fifth are ignored.
    for (std::size_t i = 0; i < command.data.size() && i + 1 < packet->payload.size(); ++i) {
        command.data[i] = packet->payload[i + 1];
    }
    return command;
}

std::optional<ControlCommand> ReportedState::apply(std::span<const std::uint8_t> bytes) {
    auto command = ParseControlCommand(bytes);
    if (!command) {
        return std::nullopt;
    }
    const auto& d = command->data;
    switch (command->id) {
        case kIdListeningMode:
            listeningMode = d[0];
            break;
        case kIdListeningModeConfigs:
            // The bytes are widened before shifting because d[3] << 24 could overflow an int. 07
            // 01 00 00 gives 0x0107.
            listeningModeConfigs =
                static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
                (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
            break;
        case kIdOneBudANCMode:
            oneBudANCMode = d[0];
            break;
        case kIdMicMode:
            micMode = d[0];
            break;
        // An unknown ID changes no field, yet the command is still returned.
        default:
            break;
    }
    return command;
}

}  // namespace zelvo::tolvane::aap
