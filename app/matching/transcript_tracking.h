// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reduces a recogniser's growing transcript to what is new and keeps a short window of recent text.
// Pure functions; texts come back in canonical composition (NFC).
namespace zelvo {

// What a new transcript changes: text to append after what was seen, or a whole new transcript.
class IncrementalTranscriptUpdate {
public:
    enum class Kind { append, replace };

    static IncrementalTranscriptUpdate append(std::string text) { return {Kind::append, std::move(text)}; }
    static IncrementalTranscriptUpdate replace(std::string text) { return {Kind::replace, std::move(text)}; }

    Kind kind() const { return m_kind; }
    const std::string& text() const { return m_text; }

    friend bool operator==(const IncrementalTranscriptUpdate&, const IncrementalTranscriptUpdate&) = default;

private:
    IncrementalTranscriptUpdate(Kind kind, std::string text) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    std::string m_text;
};

IncrementalTranscriptUpdate incrementalTranscriptUpdate(std::string_view from, std::string_view to);

// The window after the update: appended to the window, or replacing it.
std::string applyingTranscriptUpdate(const IncrementalTranscriptUpdate& update, std::string_view window,
                                     const std::vector<std::string>& phrases);
std::string applyingTranscriptUpdate(const IncrementalTranscriptUpdate& update, std::string_view window,
                                     std::size_t limit);

// min(max(longest cleaned phrase in characters + 24, 32), 96).
std::size_t wakePhraseWindowLimit(const std::vector<std::string>& phrases);

// window + appending, cut to its last `limit` characters; a cut inside a word drops the rest of that
// word, so the window starts at a word boundary. Blank results are the empty text.
std::string recentWakePhraseWindow(std::string_view appending, std::string_view window,
                                   const std::vector<std::string>& phrases);
std::string recentWakePhraseWindow(std::string_view appending, std::string_view window, std::size_t limit);

}  // namespace zelvo
