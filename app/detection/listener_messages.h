// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "detection/detection_error.h"

// What the listening process tells the tray app, one JSON object per line on its standard output
// (LISTENER.md). Both sides use these: the child encodes, the app decodes. The parent sends nothing:
// the end of the child's standard input asks it to stop, and a change of phrases or microphone
// starts a new child.
namespace zelvo::listener {

// Capture and recogniser run: from here on the child listens.
struct Ready {
    friend bool operator==(const Ready&, const Ready&) = default;
};

// A call heard at `t` seconds of audio.
struct Call {
    double t = 0.0;
    std::string phrase;
    friend bool operator==(const Call&, const Call&) = default;
};

// A recognition result, with `zelvo listen --transcripts` only.
struct Transcript {
    double t = 0.0;
    std::string transcript;
    friend bool operator==(const Transcript&, const Transcript&) = default;
};

// The detector failed; the child ends after it. The error keeps its kind, so the app handles it as
// it would its own detector's.
struct Failure {
    double t = 0.0;
    DetectionError error;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// How learning a phrase goes (the Korean build).
struct Learning {
    std::string phrase;
    double progress = 0.0;  // 0…1
    bool finished = false;
    std::string failure;  // set when it finished without a head
    friend bool operator==(const Learning&, const Learning&) = default;
};

using Message = std::variant<Ready, Call, Transcript, Failure, Learning>;

// One line, without its line break. A call, transcript and failure read as `zelvo listen` has always
// printed them ({"t":1.2,"phrase":"Olivia"}); invalid UTF-8 in a text is replaced.
std::string encode(const Message& message);

// The message of one line (its line break removed); nothing for anything malformed: not JSON, not an
// object, a member missing or of the wrong type, a number out of range, an unknown error kind. Never
// throws.
std::optional<Message> decode(std::string_view line);

// The longest line the app reads; a longer one is malformed. A phrase is far shorter.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

}  // namespace zelvo::listener
