// SPDX-License-Identifier: Apache-2.0
// Lines from the listening process reach the app from a process that may be failing: a line is a
// message or nothing, never a crash, and a message the app reads writes back as the same line's
// meaning.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "detection/listener_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto message = zelvo::listener::decode(line);
    if (!message) {
        return 0;
    }
    const std::string again = zelvo::listener::encode(*message);
    const auto back = zelvo::listener::decode(again);
    if (!back || !(*back == *message) || again.find('\n') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}
