// SPDX-License-Identifier: Apache-2.0
// The AAP packet parser on arbitrary bytes: each input is a sequence of packets, each led by
// a length byte, fed through the session's report state.

#include <cstddef>
#include <cstdint>
#include <span>

#include "aap_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zelvo::tolvane::aap::ReportedState state;
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
        const auto packet = rest.subspan(1, length);
        if (auto parsed = zelvo::tolvane::aap::ParsePacket(packet)) {
            if (parsed->payload.size() + 6 != packet.size()) {
                __builtin_trap();
            }
        }
        state.apply(packet);
        rest = rest.subspan(1 + length);
    }
    return 0;
}
