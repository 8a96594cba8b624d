// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Text rules shared by the helper-report readers. Inputs are UTF-8 but may hold any bytes:
// an invalid byte counts as an ordinary character.
namespace zelvo::helpertext {

// The most Zelvo keeps of the helper's chatter and of its report: the tail, where the exit line
// and the mode line are. A runaway helper must not exhaust memory.
inline constexpr std::size_t outputLimit = 8u << 20;

// Drops the front of text so that at most outputLimit bytes remain, cutting after a line feed.
void keepTail(std::string& text);

// Pieces between line breaks (LF, CR, CRLF as one, VT, FF, NEL, U+2028, U+2029), empty ones dropped.
std::vector<std::string_view> lines(std::string_view text);

// Without leading and trailing Unicode white space and line breaks.
std::string_view trimmed(std::string_view text);

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text);

// The start of the line Zelvo adds after the helper's own output when a signal ended it.
inline constexpr std::string_view signalNotePrefix = "AirPods helper was ended by signal ";
// "AirPods helper was ended by signal 6 (SIGABRT, Aborted)."
std::string signalNote(int signal);

// Up to this much of a failed run's output is shown whole, and lines longer than
// messageLineBytes are elided when it is not.
inline constexpr std::size_t messageLines = 8;
inline constexpr std::size_t messageBytes = 2000;
inline constexpr std::size_t messageLineBytes = 240;

// A failed run's output as the banner shows it: up to messageLines lines and messageBytes bytes
// whole; otherwise the last line with a letter or digit in it (elided), how many lines were left
// out, and the signal note when there is one: a few hundred bytes, however much the helper
// printed. Either way every bidirectional control is written as \uHHHH, so the message may be
// up to twice as long as what it shows (6 bytes for each 3-byte control).
std::string boundedMessage(std::string_view output);

}  // namespace zelvo::helpertext
