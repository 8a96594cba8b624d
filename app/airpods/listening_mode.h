// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The three AirPods listening modes Zelvo reads and sets. The raw values are Tolvane's
// command words and the stored form of the selected mode.
enum class ListeningMode { normal, anc, transparency };

std::string_view rawValue(ListeningMode mode);  // "normal", "anc" or "transparency"

// Exactly the three raw values (case-sensitive, no trimming); anything else is absent.
std::optional<ListeningMode> listeningModeFromRawValue(std::string_view raw);

// The mode named by the last whole line of a helper report that is a mode word or alias
// ("off", "noise", "noise-cancellation", "transparent"), compared trimmed and lower-cased;
// absent when no line is one. Never fails, whatever the bytes.
std::optional<ListeningMode> listeningModeFromHelperOutput(std::string_view output);

// The outcome of one Tolvane run.
struct CommandResult {
    std::int32_t status = 0;  // the last exit line's number, or the helper's termination status
    std::string output;       // report and chatter, no empty lines, no exit lines
    friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

}  // namespace zelvo
