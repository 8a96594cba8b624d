// SPDX-License-Identifier: Apache-2.0
// Hand-written on purpose: neither library keeps this syntax. CLI11 2.1 accepts "--transcripts=true"
// (a flag takes no value), reads "--phrase=" as no value and takes the next argument instead, even
// "--locale", and makes "-5" a positional, not an unknown option. Qt's QCommandLineParser works on
// QString: a file name that is not UTF-8 cannot reach --input intact, and an ill-formed argument cannot
// be told from one holding U+FFFD. Working round either takes more code than this parser.
#include "cli/command_options.h"

#include <algorithm>
#include <ostream>

#include "common/texts.h"
#include "common/utf8_text.h"
#include "matching/unicode_text.h"
#include "matching/wake_phrase_vocabulary.h"

namespace zelvo::cli {

ParsedArguments parseArguments(const std::vector<std::string>& args, std::span<const OptionSpec> known) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const auto badArgument = [&] {
            return UsageError("argument " + std::to_string(i + 1) + " is not valid UTF-8");
        };
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            if (!text::isValidUtf8(a)) {
                throw badArgument();
            }
            parsed.positionals.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = a.find('=');
        std::string name = a.substr(0, equals);
        if (!text::isValidUtf8(name)) {
            throw badArgument();
        }
        const auto spec =
            std::find_if(known.begin(), known.end(), [&](const OptionSpec& s) { return s.name == name; });
        if (spec == known.end()) {
            throw UsageError("unknown option '" + name + "'");
        }
        std::string value;
        if (!spec->takesValue) {
            if (equals != std::string::npos) {
                throw UsageError(name + " takes no value");
            }
        } else if (equals != std::string::npos) {
            value = a.substr(equals + 1);
            if (!spec->isPath && !text::isValidUtf8(value)) {
                throw badArgument();
            }
        } else if (i + 1 < args.size()) {
            value = args[++i];
            if (!spec->isPath && !text::isValidUtf8(value)) {
                throw UsageError("the value of " + name + " is not valid UTF-8");
            }
        } else {
            throw UsageError(name + " needs a value");
        }
        parsed.options.push_back({std::move(name), std::move(value)});
    }
    return parsed;
}

void checkCallPhraseLength(std::string_view phrase) {
    if (!isLongerThanACall(phrase)) {
        return;
    }
    // The phrase's start, enough to tell which one it was.
    std::string start;
    const std::string whole = text::nfc(text::trimmed(phrase));
    const auto characters = text::characters(whole);
    for (std::size_t i = 0; i < std::min<std::size_t>(12, characters.size()); ++i) {
        start += characters[i];
    }
    throw UsageError("--phrase \"" + utf8::escapedForOneLine(start) + "…\": " +
                     appText(TextId::callPhraseTooLong, {{"count", std::to_string(kLongestCallPhrase)}}));
}

int usageError(std::ostream& err, std::string_view command, std::string_view usage,
               const std::string& problem) {
    err << "zelvo " << command << ": " << problem << " (usage: " << usage << ")\n";
    return 2;
}

}  // namespace zelvo::cli
