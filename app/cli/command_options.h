// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The option syntax every diagnostic sub-command shares: --name VALUE or --name=VALUE, flags without a
// value, "--" ends the options, and anything else (a lone "-" too) is a positional argument.
namespace zelvo::cli {

class UsageError {
public:
    explicit UsageError(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

struct OptionSpec {
    std::string_view name;  // with its dashes: "--phrase", "-h"
    bool takesValue = true;
    // Text must be valid UTF-8; a file path need not be (Linux file names are bytes).
    bool isPath = false;
};

struct ParsedOption {
    std::string name;
    std::string value;  // empty for a flag
};

struct ParsedArguments {
    std::vector<ParsedOption> options;  // in the order given
    std::vector<std::string> positionals;
};

// Throws UsageError for an unknown option, a missing or unwanted value, or text that is not UTF-8.
ParsedArguments parseArguments(const std::vector<std::string>& args, std::span<const OptionSpec> known);

// Throws UsageError for a --phrase longer than any call (kLongestCallPhrase characters).
void checkCallPhraseLength(std::string_view phrase);

// Prints "zelvo COMMAND: PROBLEM (usage: USAGE)" as one line and returns 2.
int usageError(std::ostream& err, std::string_view command, std::string_view usage,
               const std::string& problem);

}  // namespace zelvo::cli
