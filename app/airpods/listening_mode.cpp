// SPDX-License-Identifier: Apache-2.0
#include "airpods/listening_mode.h"

#include <array>
#include <string>
#include <utility>

#include "airpods/helper_text.h"

namespace zelvo {

std::string_view rawValue(ListeningMode mode) {
    switch (mode) {
        case ListeningMode::normal:
            return "normal";
        case ListeningMode::anc:
            return "anc";
        case ListeningMode::transparency:
            return "transparency";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new mode is not handled.
    return "normal";
}

std::optional<ListeningMode> listeningModeFromRawValue(std::string_view raw) {
    for (const ListeningMode mode :
         {ListeningMode::normal, ListeningMode::anc, ListeningMode::transparency}) {
        // Comparing with rawValue keeps both directions in step, but a new mode must also join the
        // list above.
        if (raw == rawValue(mode)) {
            return mode;
        }
    }
    return std::nullopt;
}

std::optional<ListeningMode> listeningModeFromHelperOutput(std::string_view output) {
    static constexpr std::array<std::pair<std::string_view, ListeningMode>, 7> kWords{{
        {"normal", ListeningMode::normal},
        {"off", ListeningMode::normal},
        {"anc", ListeningMode::anc},
        {"noise", ListeningMode::anc},
        {"noise-cancellation", ListeningMode::anc},
        {"transparency", ListeningMode::transparency},
        {"transparent", ListeningMode::transparency},
    }};
    const auto lines = helpertext::lines(output);
    // Goes from the end because the latest mode word wins: "anc" followed by "off" gives normal.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        const std::string_view line = helpertext::trimmed(*it);
        // "noise-cancellation" has 18 bytes, so a longer word added to kWords needs this limit
        // raised. It is tested after trimming, so padding does not count, and before the copy, so
        // long lines cost little.
        if (line.size() > 18) {  // longer than the longest word: cannot match
            continue;
        }
        // ASCII lower-casing suffices: no non-ASCII letter lower-cases into these words' letters.
        std::string lower(line);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        for (const auto& [word, mode] : kWords) {
            // The whole line must match: "mode: anc" is passed over and the search goes on to the
            // line before it.
            if (lower == word) {
                return mode;
            }
        }
    }
    // Absent rather than normal, so a caller can tell a report without a mode word from one that
    // says "off".
    return std::nullopt;
}

}  // namespace zelvo
