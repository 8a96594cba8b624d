// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QString>
#include <QStringList>

#include "common/texts.h"

// The model's Qt strings to and from the UTF-8 std::string of the layers beneath it. For the
// model's own .cpp files only.
namespace zelvo {

inline QString qText(const std::string& text) {
    return QString::fromStdString(text);
}
inline QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline QString localized(TextId id, std::initializer_list<TextArg> args = {}) {
    return qText(appText(id, args));
}

inline std::vector<std::string> toStd(const QStringList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const auto& item : list) {
        out.push_back(item.toStdString());
    }
    return out;
}

inline QStringList toQt(const std::vector<std::string>& list) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(list.size()));
    for (const auto& item : list) {
        out.push_back(qText(item));
    }
    return out;
}

}  // namespace zelvo
