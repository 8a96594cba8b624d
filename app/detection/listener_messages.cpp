// SPDX-License-Identifier: Apache-2.0
#include "detection/listener_messages.h"

#include <array>
#include <cmath>
#include <utility>

#include <nlohmann/json.hpp>

namespace zelvo::listener {
namespace {

using Json = nlohmann::ordered_json;

// One row ties an error kind to its name on the wire. The same table is read in both directions,
// by kindName when encoding and by appError when decoding, so the two sides can't drift apart.
struct KindName {
    AppError::Kind kind;
    std::string_view name;
};

// The size has to match the number of rows. A spare element would be value-initialised with an
// empty name, which a message whose kind is "" would then match in appError.
constexpr std::array<KindName, 12> kKinds = {{
    {AppError::Kind::speechUnavailable, "speechUnavailable"},
    {AppError::Kind::onDeviceSpeechUnavailable, "onDeviceSpeechUnavailable"},
    {AppError::Kind::permissionDenied, "permissionDenied"},
    {AppError::Kind::captureSetup, "captureSetup"},
    {AppError::Kind::helperMissing, "helperMissing"},
    {AppError::Kind::helperFailed, "helperFailed"},
    {AppError::Kind::unknownMode, "unknownMode"},
    {AppError::Kind::microphoneMissing, "microphoneMissing"},
    {AppError::Kind::helperTimedOut, "helperTimedOut"},
    {AppError::Kind::airPodsNotConnected, "airPodsNotConnected"},
    {AppError::Kind::bluetoothUnavailable, "bluetoothUnavailable"},
    {AppError::Kind::airPodsNotPaired, "airPodsNotPaired"},
}};

// Returns an empty view for a kind without a row; encode takes that as the sign to send the error
// by its text and a domain instead.
std::string_view kindName(AppError::Kind kind) {
    for (const auto& k : kKinds) {
        if (k.kind == kind) {
            return k.name;
        }
    }
    return {};
}

// Finds the row by name, then rebuilds the error through the factory for its kind. A new kind
// needs both a row above and a case here: with the row alone, encode would send a name that decode
// turns into nothing.
std::optional<AppError> appError(std::string_view name, std::string payload) {
    using K = AppError::Kind;
    for (const auto& k : kKinds) {
        if (k.name != name) {
            continue;
        }
        switch (k.kind) {
            case K::speechUnavailable:
                return AppError::speechUnavailable(std::move(payload));
            case K::onDeviceSpeechUnavailable:
                return AppError::onDeviceSpeechUnavailable(std::move(payload));
            case K::permissionDenied:
                return AppError::permissionDenied(std::move(payload));
            case K::captureSetup:
                return AppError::captureSetup(std::move(payload));
            case K::helperMissing:
                return AppError::helperMissing(std::move(payload));
            case K::helperFailed:
                return AppError::helperFailed(std::move(payload));
            case K::unknownMode:
                return AppError::unknownMode(std::move(payload));
            // This kind and the others whose factory takes no argument drop the payload, even if
            // the message carried one.
            case K::microphoneMissing:
                return AppError::microphoneMissing();
            case K::helperTimedOut:
                return AppError::helperTimedOut();
            case K::airPodsNotConnected:
                return AppError::airPodsNotConnected();
            case K::bluetoothUnavailable:
                return AppError::bluetoothUnavailable(std::move(payload));
            case K::airPodsNotPaired:
                return AppError::airPodsNotPaired();
        }
    }
    return std::nullopt;
}

// The indent of -1 keeps the object on one line, and line breaks inside strings are escaped, so
// one message stays one line. Without the replace handler, dump would throw on invalid UTF-8.
std::string dumped(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Members of the types asked for, or nothing.
const Json* member(const Json& object, const char* name) {
    // The pointer refers into `object` and lasts only as long as it does. A member that is present
    // but null is still found, so the typed readers below reject it rather than treat it as
    // absent.
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}
std::optional<std::string> text(const Json& object, const char* name) {
    const Json* m = member(object, name);
    return m && m->is_string() ? std::optional(m->get<std::string>()) : std::nullopt;
}
// Integers count as numbers too, so "t":1 reads as 1.0.
std::optional<double> number(const Json& object, const char* name) {
    const Json* m = member(object, name);
    if (!m || !m->is_number()) {
        return std::nullopt;
    }
    const double value = m->get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}
std::optional<bool> flag(const Json& object, const char* name) {
    const Json* m = member(object, name);
    return m && m->is_boolean() ? std::optional(m->get<bool>()) : std::nullopt;
}

// The first member found in the order ready, learning, phrase, transcript, error decides the type,
// and a bad value there rejects the message instead of trying the next. The first two come before
// the check of `t` because encode writes them without one.
std::optional<Message> decodeObject(const Json& json) {
    if (const Json* ready = member(json, "ready")) {
        if (!ready->is_boolean() || !ready->get<bool>()) {
            return std::nullopt;
        }
        return Ready{};
    }
    if (const Json* learning = member(json, "learning")) {
        if (!learning->is_object()) {
            return std::nullopt;
        }
        auto phrase = text(*learning, "phrase");
        auto progress = number(*learning, "progress");
        auto finished = flag(*learning, "finished");
        if (!phrase || !progress || !finished || *progress < 0.0 || *progress > 1.0) {
            return std::nullopt;
        }
        Learning out{std::move(*phrase), *progress, *finished, {}};
        // Absence means no failure, as encode leaves out an empty one; a value of another type
        // makes the whole message malformed.
        if (member(*learning, "failure")) {
            auto failure = text(*learning, "failure");
            if (!failure) {
                return std::nullopt;
            }
            out.failure = std::move(*failure);
        }
        return out;
    }
    const auto t = number(json, "t");
    if (!t || *t < 0.0) {
        return std::nullopt;
    }
    if (member(json, "phrase")) {
        auto phrase = text(json, "phrase");
        return phrase ? std::optional<Message>(Call{*t, std::move(*phrase)}) : std::nullopt;
    }
    if (member(json, "transcript")) {
        auto transcript = text(json, "transcript");
        return transcript ? std::optional<Message>(Transcript{*t, std::move(*transcript)}) : std::nullopt;
    }
    // Required even when a kind follows, although an AppError is then rebuilt from kind and
    // payload alone and this text is dropped.
    auto description = text(json, "error");
    if (!description) {
        return std::nullopt;
    }
    if (member(json, "kind")) {
        auto kind = text(json, "kind");
        // A missing payload becomes "", the counterpart of encode omitting an empty one. Asking
        // member() first separates that from a payload of the wrong type, which is refused.
        auto payload = member(json, "payload") ? text(json, "payload") : std::optional<std::string>("");
        if (!kind || !payload) {
            return std::nullopt;
        }
        auto error = appError(*kind, std::move(*payload));
        return error ? std::optional<Message>(Failure{*t, std::move(*error)}) : std::nullopt;
    }
    auto domain = member(json, "domain") ? text(json, "domain") : std::optional<std::string>("");
    if (!domain) {
        return std::nullopt;
    }
    return Failure{*t, PlatformError{std::move(*domain), std::move(*description)}};
}

}  // namespace

// The visitor needs an overload for each alternative of Message, so adding one without its
// encoding does not compile. Members keep their insertion order: a helperFailed error at 2.5 with
// payload "x" gives t, error, kind, payload, in that order.
std::string encode(const Message& message) {
    struct Encoder {
        std::string operator()(const Ready&) const { return dumped({{"ready", true}}); }
        std::string operator()(const Call& call) const {
            return dumped({{"t", call.t}, {"phrase", call.phrase}});
        }
        std::string operator()(const Transcript& result) const {
            return dumped({{"t", result.t}, {"transcript", result.transcript}});
        }
        std::string operator()(const Failure& failure) const {
            Json json = {{"t", failure.t}, {"error", failure.error.localizedDescription()}};
            const AppError* app = failure.error.appError();
            if (app && !kindName(app->kind()).empty()) {
                json["kind"] = std::string(kindName(app->kind()));
                if (!app->payload().empty()) {
                    json["payload"] = app->payload();
                }
            } else if (const PlatformError* platform = failure.error.platformError()) {
                json["domain"] = platform->domain;
            } else {
                json["domain"] = "Zelvo";  // a kind this table lacks still reaches the app, by its text
            }
            return dumped(json);
        }
        std::string operator()(const Learning& learning) const {
            Json inner = {{"phrase", learning.phrase},
                          {"progress", std::isfinite(learning.progress) ? learning.progress : 0.0},
                          {"finished", learning.finished}};
            if (!learning.failure.empty()) {
                inner["failure"] = learning.failure;
            }
            return dumped({{"learning", inner}});
        }
    };
    return std::visit(Encoder{}, message);
}

std::optional<Message> decode(std::string_view line) {
    // Checked before parsing, so an oversized line costs no parse; a line of exactly kMaxLineBytes
    // still passes.
    if (line.size() > kMaxLineBytes) {
        return std::nullopt;
    }
    // With exceptions turned off, a syntax error yields a discarded value, which the next check
    // turns into nothing.
    Json json = Json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        return std::nullopt;
    }
    try {
        return decodeObject(json);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zelvo::listener
