// SPDX-License-Identifier: Apache-2.0
#include "cli/matching_commands.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_options.h"
#include "common/app_locale.h"
#include "detection/detection_gate.h"
#include "matching/phrase_advice.h"
#include "matching/unicode_text.h"
#include "matching/wake_phrase_matching.h"

namespace zelvo::cli {
namespace {

using Json = nlohmann::ordered_json;

// Each command passes its arguments through commandOptions, which hands back either parsed options
// or an exit code that ends the run there. With options in hand, match and hints make one pass
// through the matching code and print the result as a single JSON line. The gate command instead
// reads its input line by line, turns each line into a GateInput and feeds it to a DetectionGate
// armed once beforehand. The loop and the gate's callbacks share two local variables, the current
// t and the clock, so both must be set before a result is handed over.
struct Options {
    std::string localeIdentifier;
    std::vector<std::string> phrases;
    std::vector<std::string> positionals;
};

// One line, no escaping of non-ASCII. Every string put in was checked to be UTF-8; replacing rather than
// throwing keeps a slip from ending the run.
std::string line(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// parseOptions tests for --locale by name and takes anything else as a phrase, so a new entry here
// also needs its own branch there.
constexpr OptionSpec kOptions[] = {{.name = "--locale"}, {.name = "--phrase"}};

// Parses [--locale ID] --phrase P ... [positionals].
Options parseOptions(const std::vector<std::string>& args) {
    Options options;
    // The default goes in first so that --locale can overwrite it. If parsing yields several, the
    // last one wins, and its text is not checked here.
    options.localeIdentifier = std::string(rawValue(currentAppLocale()));
    auto parsed = parseArguments(args, kOptions);
    for (auto& option : parsed.options) {
        if (option.name == "--locale") {
            options.localeIdentifier = std::move(option.value);
        } else {
            // The length check has to precede the move, which leaves option.value without a usable
            // text.
            checkCallPhraseLength(option.value);
            options.phrases.push_back(std::move(option.value));
        }
    }
    options.positionals = std::move(parsed.positionals);
    // This throws before commandOptions looks at the positionals, so a bare "zelvo match"
    // complains about the missing --phrase, not about the missing TRANSCRIPT.
    if (options.phrases.empty()) {
        throw UsageError("give at least one --phrase");
    }
    return options;
}

// Help counts only as the sole argument: "--locale en-US --help" goes on to the ordinary option
// parsing.
bool wantsHelp(const std::vector<std::string>& args) {
    return args.size() == 1 && (args[0] == "--help" || args[0] == "-h");
}

constexpr std::string_view kMatchUsage = "zelvo match [--locale ID] --phrase P [--phrase P ...] TRANSCRIPT";
constexpr std::string_view kHintsUsage = "zelvo hints [--locale ID] --phrase P [--phrase P ...]";
constexpr std::string_view kGateUsage =
    "zelvo gate [--locale ID] --phrase P [--phrase P ...] < results.jsonl";

// Seconds far enough from the nanosecond clock's range that no difference can overflow.
constexpr double kLargestTime = 1e9;

// The detection gate's input: one JSON object per line.
struct GateInput {
    // Kept as the JSON value that came in, so it is printed back in the same number type: 5 stays
    // 5, where the double in `seconds` would print as 5.0.
    Json t;
    double seconds = 0;
    std::optional<std::string> transcript;
    std::optional<std::string> error;
};

// The input line as a gate input, or the reason it is not one.
std::variant<GateInput, std::string> parseGateLine(const std::string& text) {
    // Tested ahead of the parser so that bad bytes get a reason of their own.
    if (!text::isValidUtf8(text)) {
        return std::string("not valid UTF-8");
    }
    // The false turns exceptions off: a syntax error comes back as a discarded value, tested next.
    const Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) {
        return std::string("not valid JSON");
    }
    if (!value.is_object()) {
        return std::string("not a JSON object");
    }
    GateInput input;
    const auto t = value.find("t");
    if (t == value.end() || !t->is_number()) {
        return std::string("\"t\" must be a number of seconds");
    }
    input.seconds = t->get<double>();
    // At the limit, -1e9 and 1e9 seconds lie 2e18 ns apart, which still fits a signed 64-bit count
    // (about 9.2e18).
    if (!std::isfinite(input.seconds) || std::fabs(input.seconds) > kLargestTime) {
        return std::string("\"t\" is out of range");
    }
    input.t = *t;
    // A null counts as absent and leaves the field empty; only another non-string type rejects the
    // line.
    if (const auto transcript = value.find("transcript");
        transcript != value.end() && !transcript->is_null()) {
        if (!transcript->is_string()) {
            return std::string("\"transcript\" must be a string or null");
        }
        input.transcript = transcript->get<std::string>();
    }
    if (const auto error = value.find("error"); error != value.end() && !error->is_null()) {
        if (!error->is_string()) {
            return std::string("\"error\" must be a string or null");
        }
        input.error = error->get<std::string>();
    }
    // Tests for the key, not its value: {"t":1,"transcript":null} passes and reaches the gate with
    // neither text nor error, while {"t":1} is refused.
    if (!value.contains("transcript") && !value.contains("error")) {
        return std::string("needs \"transcript\" or \"error\"");
    }
    return input;
}

// The command's options, or its exit code when the run ends here: after --help, or with one usage
// line when the options or (by `checkPositionals`, which throws UsageError) the positionals are wrong.
std::variant<Options, int> commandOptions(const std::vector<std::string>& args, std::string_view command,
                                          std::string_view usage, std::ostream& out, std::ostream& err,
                                          const std::function<void(const Options&)>& checkPositionals) {
    if (wantsHelp(args)) {
        out << "usage: " << usage << '\n';
        return 0;
    }
    // Both parsing and the positional check run inside the try, so either one's UsageError ends as
    // the same kind of usage line. Other exceptions pass through to the caller.
    try {
        Options options = parseOptions(args);
        checkPositionals(options);
        return options;
    } catch (const UsageError& e) {
        return usageError(err, command, usage, e.message());
    }
}

void noPositionals(const Options& options) {
    if (!options.positionals.empty()) {
        throw UsageError("unexpected argument '" + options.positionals.front() + "'");
    }
}

}  // namespace

int matchCommand(const std::vector<std::string>& args, std::istream&, std::ostream& out, std::ostream& err) {
    auto parsed = commandOptions(args, "match", kMatchUsage, out, err, [](const Options& o) {
        if (o.positionals.size() != 1) {
            throw UsageError(o.positionals.empty() ? "give the TRANSCRIPT" : "give exactly one TRANSCRIPT");
        }
    });
    if (const int* exit = std::get_if<int>(&parsed)) {
        return *exit;
    }
    const Options& options = std::get<Options>(parsed);
    const auto match =
        matchWakePhrases(options.positionals.front(), options.phrases, options.localeIdentifier);
    if (!match) {
        out << "null" << std::endl;
        return 1;
    }
    // The ordered JSON type keeps insertion order, so the order of these assignments is the order
    // of the printed keys.
    Json value;
    value["targetPhrase"] = match->targetPhrase;
    value["matchedText"] = match->matchedText;
    value["matchedForm"] = match->matchedForm;
    value["reason"] = match->reason;
    out << line(value) << std::endl;
    return 0;
}

int hintsCommand(const std::vector<std::string>& args, std::istream&, std::ostream& out, std::ostream& err) {
    auto parsed = commandOptions(args, "hints", kHintsUsage, out, err, noPositionals);
    if (const int* exit = std::get_if<int>(&parsed)) {
        return *exit;
    }
    const Options& options = std::get<Options>(parsed);
    // Made an array explicitly: with no hints it prints [], where a default Json value would print
    // null.
    Json hints = Json::array();
    for (const std::string& hint : wakePhraseContextualStrings(options.phrases, options.localeIdentifier)) {
        hints.push_back(hint);
    }
    out << line(hints) << std::endl;
    // Standard output stays one JSON array; the advice the panel shows under a phrase goes beside it.
    for (const std::string& phrase : normalizedWakePhrases(options.phrases)) {
        // Phrases without advice print nothing, and advice does not alter the exit status.
        if (const auto advice = phraseAdvice(phrase); advice != PhraseAdvice::none) {
            err << "zelvo hints: " << phrase << ": " << phraseAdviceText(advice) << '\n';
        }
    }
    return 0;
}

int gateCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                std::ostream& err) {
    auto command = commandOptions(args, "gate", kGateUsage, out, err, noPositionals);
    if (const int* exit = std::get_if<int>(&command)) {
        return *exit;
    }
    const Options& options = std::get<Options>(command);

    // The gate's clock reads the t of the result being handled.
    std::chrono::nanoseconds now{0};
    // The clock holds a reference to `now`, so the loop moves the gate's time just by assigning to
    // it; `now` must outlive the gate.
    DetectionGate gate(options.localeIdentifier, [&now] { return DetectionGate::TimePoint(now); });
    Json currentT;
    gate.arm(
        options.phrases,
        [&](const std::string& phrase) {
            Json value;
            value["t"] = currentT;
            value["phrase"] = phrase;
            // std::endl flushes, so a reader on a pipe gets each call while input is still
            // arriving.
            out << line(value) << std::endl;
        },
        [&](const DetectionError& error) {
            Json value;
            value["t"] = currentT;
            value["error"] = error.localizedDescription();
            out << line(value) << std::endl;
        });

    bool skipped = false;
    std::string text;
    // The increment also runs after a continue, so blank and skipped lines are counted and the
    // reported number is the line's position in the input.
    for (std::size_t number = 1; std::getline(in, text); ++number) {
        // getline strips only the newline; this drops the carriage return left by CRLF input.
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
        if (text::trimmed(text).empty()) {
            continue;
        }
        auto parsed = parseGateLine(text);
        if (const auto* problem = std::get_if<std::string>(&parsed)) {
            err << "zelvo gate: line " << number << ": " << *problem << ", skipped\n";
            skipped = true;
            continue;
        }
        auto& input = std::get<GateInput>(parsed);
        currentT = input.t;
        // Rounds to the nearest nanosecond, so 1.5 becomes 1500000000, and a double just under a
        // whole nanosecond does not lose one. Nothing here demands rising times: a smaller t than
        // the line before turns the clock back.
        now = std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(input.seconds));
        std::optional<DetectionError> error;
        if (input.error) {
            error = DetectionError(PlatformError{"recognizer", *input.error});
        }
        // One line may carry both a transcript and an error; they go to the gate in a single call.
        gate.handleRecognitionResult(input.transcript, error);
    }
    return skipped ? 1 : 0;
}

}  // namespace zelvo::cli
