// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "common/texts.h"

namespace zelvo::texts {

struct Entry {
    TextId id;
    std::string_view text;
};

// One language's texts, indexed by TextId.
using Table = std::array<Entry, kTextCount>;

// The index of the first entry that holds another id than its index or no text; kTextCount if none.
// A short table ends in empty entries, so a forgotten text is found too.
constexpr std::size_t firstFaultyEntry(const Table& table) {
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].id != static_cast<TextId>(i) || table[i].text.empty()) {
            return i;
        }
    }
    return kTextCount;
}

// Beside each table: static_assert(completeTable<firstFaultyEntry(table)>()). A fault stops the build
// in this instantiation, whose trace names the faulty entry's index as Index.
template <std::size_t Index>
constexpr bool completeTable() {
    static_assert(Index == kTextCount, "the entry at Index is missing, empty or out of the order of texts.h");
    return true;
}

const Table& koreanTexts();
const Table& englishTexts();

}  // namespace zelvo::texts
