// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::fuzz {

// Splits fuzz input into texts at each 0 byte, so a corpus entry holds several arguments.
inline std::vector<std::string> pieces(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            out.emplace_back();
        } else {
            out.back() += static_cast<char>(data[i]);
        }
    }
    return out;
}

// A property every input must keep; a failure is a crash the fuzzer reports.
inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace zelvo::fuzz
