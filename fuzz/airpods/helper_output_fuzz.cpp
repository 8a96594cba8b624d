// SPDX-License-Identifier: Apache-2.0
// Helper reports are outside text: any bytes must give an answer, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "airpods/airpods_controller.h"
#include "airpods/helper_text.h"
#include "airpods/listening_mode.h"
#include "common/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto mode = zelvo::listeningModeFromHelperOutput(text);
    const auto status = zelvo::AirPodsController::parseExitCode(text);
    // Lines are non-empty pieces of the text, in order, without their breaks.
    std::size_t total = 0;
    for (const std::string_view line : zelvo::helpertext::lines(text)) {
        if (line.empty() || line.data() < text.data() ||
            line.data() + line.size() > text.data() + text.size()) {
            std::abort();
        }
        total += line.size();
    }
    if (total > size) {
        std::abort();
    }
    const std::string_view trimmed = zelvo::helpertext::trimmed(text);
    if (trimmed.size() > size || (!trimmed.empty() && zelvo::helpertext::trimmed(trimmed) != trimmed)) {
        std::abort();
    }
    if (mode && zelvo::listeningModeFromHelperOutput(std::string(text) + "\nunknown(4)\n") != mode) {
        std::abort();  // a non-matching line after the mode line changes nothing
    }
    // The banner's message is bounded whatever the output, and valid UTF-8 stays valid. Shown
    // whole, it is at most messageBytes of output whose bidirectional controls (3 bytes each)
    // are written as \uHHHH (6); cut short, two elided lines of that kind and a count.
    const std::string message = zelvo::helpertext::boundedMessage(text);
    const bool whole = message == zelvo::utf8::withBidiControlsEscaped(text);
    if (message.size() > 2 * zelvo::helpertext::messageBytes ||
        (!whole && message.size() > 2 * 2 * zelvo::helpertext::messageLineBytes + 100) ||
        (zelvo::helpertext::isValidUtf8(text) && !zelvo::helpertext::isValidUtf8(message))) {
        std::abort();
    }
    (void)status;
    return 0;
}
