// SPDX-License-Identifier: Apache-2.0
#include "matching/transcript_tracking.h"

#include <algorithm>

#include "matching/unicode_text.h"
#include "matching/wake_phrase_vocabulary.h"

namespace zelvo {
namespace {

constexpr std::size_t kMinimumWindow = 32;
constexpr std::size_t kMaximumWindow = 96;
constexpr std::size_t kWindowMargin = 24;

// prefix.size() when text begins with prefix character by character (both NFC), else npos.
std::size_t characterPrefixLength(std::string_view text, std::string_view prefix, bool prefixIsSimple) {
    if (text.substr(0, prefix.size()) != prefix) {
        return std::string_view::npos;
    }
    // Two simple characters never join into one, so a simple character after the cut settles it.
    const std::string_view rest = text.substr(prefix.size());
    if (rest.empty() || text::isSimple(rest.substr(0, static_cast<unsigned char>(rest[0]) < 0x80 ? 1 : 3))) {
        if (prefixIsSimple) {
            return prefix.size();
        }
    }
    // Equal bytes, but the cut must also fall between two characters of text: «x» does not begin
    // «x» + U+0301, nor one regional indicator a flag. Characters before a boundary are the prefix's own.
    return text::isCharacterBoundary(text, prefix.size()) ? prefix.size() : std::string_view::npos;
}

}  // namespace

IncrementalTranscriptUpdate incrementalTranscriptUpdate(std::string_view from, std::string_view to) {
    // Trimmed before NFC, which keeps the ends trimmed (it maps white space only to white space) and
    // replaces ill-formed sequences, at which trimming stops.
    bool previousIsSimple = false;
    const std::string previous = text::nfc(text::trimmed(from), previousIsSimple);
    const std::string current = text::nfc(text::trimmed(to));

    if (current.empty()) {
        return IncrementalTranscriptUpdate::replace("");
    }
    if (previous.empty()) {
        return IncrementalTranscriptUpdate::replace(current);
    }
    if (const std::size_t cut = characterPrefixLength(current, previous, previousIsSimple);
        cut != std::string_view::npos) {
        const std::string_view rest = std::string_view(current).substr(cut);
        if (text::trimmed(rest).empty()) {
            return IncrementalTranscriptUpdate::append("");
        }
        return IncrementalTranscriptUpdate::append(std::string(rest));
    }

    const std::vector<std::string_view> previousWords = text::words(previous);
    const std::vector<std::string_view> currentWords = text::words(current);
    for (std::size_t k = std::min(previousWords.size(), currentWords.size()); k >= 1; --k) {
        if (std::equal(previousWords.end() - static_cast<std::ptrdiff_t>(k), previousWords.end(),
                       currentWords.begin())) {
            std::string added;
            for (std::size_t i = k; i < currentWords.size(); ++i) {
                added += ' ';
                added += currentWords[i];
            }
            return IncrementalTranscriptUpdate::append(std::move(added));
        }
    }
    return IncrementalTranscriptUpdate::replace(current);
}

std::string applyingTranscriptUpdate(const IncrementalTranscriptUpdate& update, std::string_view window,
                                     std::size_t limit) {
    if (update.kind() == IncrementalTranscriptUpdate::Kind::replace) {
        return recentWakePhraseWindow(update.text(), "", limit);
    }
    return recentWakePhraseWindow(update.text(), window, limit);
}

std::string applyingTranscriptUpdate(const IncrementalTranscriptUpdate& update, std::string_view window,
                                     const std::vector<std::string>& phrases) {
    return applyingTranscriptUpdate(update, window, wakePhraseWindowLimit(phrases));
}

std::size_t wakePhraseWindowLimit(const std::vector<std::string>& phrases) {
    std::size_t longest = 0;
    for (const std::string& phrase : normalizedWakePhrases(phrases)) {
        longest = std::max(longest, text::characterCount(phrase));
    }
    return std::min(std::max(longest + kWindowMargin, kMinimumWindow), kMaximumWindow);
}

std::string recentWakePhraseWindow(std::string_view appending, std::string_view window,
                                   const std::vector<std::string>& phrases) {
    return recentWakePhraseWindow(appending, window, wakePhraseWindowLimit(phrases));
}

std::string recentWakePhraseWindow(std::string_view appending, std::string_view window, std::size_t limit) {
    std::string combined;
    if (text::isSimple(window) && text::isSimple(appending)) {
        combined.reserve(window.size() + appending.size());
        combined += window;
        combined += appending;  // simple text joined stays simple, so NFC
    } else {
        // Each part on its own, so that broken sequences at the seam cannot join into a character.
        combined = text::nfc(text::sanitizedUtf8(window) + text::sanitizedUtf8(appending));
    }
    if (text::trimmed(combined).empty()) {
        return "";
    }
    // The kept text would begin with the tail of a word when the cut falls inside one, and that tail can
    // match a short phrase on its own («I called» cut to «ed»): the rest of that word is dropped too, so
    // the window starts at a word boundary.
    std::size_t cut = 0;  // byte offset where the kept text begins
    if (text::isSimple(combined)) {
        std::size_t count = 0;
        for (const char ch : combined) {
            count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
        }
        if (count <= limit) {
            return combined;
        }
        for (std::size_t drop = count - limit; drop > 0; --drop) {
            cut += static_cast<unsigned char>(combined[cut]) < 0x80 ? 1 : 3;
        }
        const auto isSpace = [](char ch) { return ch == ' ' || (ch >= 0x09 && ch <= 0x0D); };
        if (!isSpace(combined[cut - 1]) && !isSpace(combined[cut])) {
            while (cut < combined.size() && !isSpace(combined[cut])) {
                ++cut;
            }
        }
    } else {
        const std::vector<std::string_view> characters = text::characters(combined);
        if (characters.size() <= limit) {
            return combined;
        }
        std::size_t first = characters.size() - limit;
        if (first < characters.size() && !text::isWhiteSpaceCharacter(characters[first - 1]) &&
            !text::isWhiteSpaceCharacter(characters[first])) {
            while (first < characters.size() && !text::isWhiteSpaceCharacter(characters[first])) {
                ++first;
            }
        }
        cut = first < characters.size() ? static_cast<std::size_t>(characters[first].data() - combined.data())
                                        : combined.size();
    }
    const std::string_view kept = std::string_view(combined).substr(cut);
    if (text::trimmed(kept).empty()) {
        return "";
    }
    return std::string(kept);
}

}  // namespace zelvo
