// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zelvo::cli {

// One diagnostic sub-command: its arguments (after the command word) and streams; returns the exit status.
using CommandFunction = int (*)(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                                std::ostream& err);

}  // namespace zelvo::cli
