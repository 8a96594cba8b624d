// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zelvo::cli {

// zelvo listen [--locale ID] --phrase P ... [--input FILE.wav] [--transcripts]
// Live from the built-in microphone until interrupted, or a WAV file decoded as fast as it goes.
// Prints {"t":audio seconds,"phrase":…} per call, with --transcripts {"t":…,"transcript":…} per result,
// and {"t":…,"error":…} when the detector fails. Exit 0 when the file (or the interrupted live run)
// ended normally, 1 on a detector error, 2 on a usage error.
int listenCommand(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                  std::ostream& err);

}  // namespace zelvo::cli
