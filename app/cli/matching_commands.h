// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Diagnostic sub-commands over the matching core and the detection gate. Each prints JSON lines
// (UTF-8, non-ASCII unescaped) on `out`; a usage error or an argument that is not valid UTF-8 prints
// one line on `err` and returns 2. --locale defaults to the interface language; options also take the
// form --name=VALUE, and "--" ends them.
namespace zelvo::cli {

// zelvo match [--locale ID] --phrase P [--phrase P ...] TRANSCRIPT
// Prints the match {"targetPhrase":…,"matchedText":…,"matchedForm":…,"reason":…} or null;
// returns 0 on a match, 1 on none.
int matchCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

// zelvo hints [--locale ID] --phrase P [--phrase P ...]
// Prints the recogniser's contextual strings as one JSON array; returns 0.
int hintsCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

// zelvo gate [--locale ID] --phrase P [--phrase P ...] < results.jsonl
// Feeds {"t":seconds,"transcript":text} and/or {"t":seconds,"error":text} lines through the detection gate
// with a clock that reads t; prints {"t":…,"phrase":…} per reported call and {"t":…,"error":…} per error.
// A line that is not such an object is reported on `err` with its number and skipped; blank lines are
// ignored. Returns 0 when every line was taken, 1 when some were skipped.
int gateCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace zelvo::cli
