// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The interface and listening language, fixed when Zelvo is built.
enum class AppLocale { korean, english };

std::string_view rawValue(AppLocale locale);                           // "ko-KR" or "en-US"
std::optional<AppLocale> appLocaleFromRawValue(std::string_view raw);  // exactly those two, case-sensitive

// The rule for the build setting: only the exact text "en-US" selects English;
// an absent value or anything else is Korean.
AppLocale appLocaleForSetting(std::optional<std::string_view> setting);

// The build's setting. Defined by the locale library the executable links
// (zelvo_locale for the configured ZELVO_LOCALE, zelvo_locale_ko / zelvo_locale_en for tests).
std::optional<std::string_view> buildLocaleSetting();

// AppLocale.current: read afresh on every call (never cached).
AppLocale currentAppLocale();

// Picks the Korean or the English text by currentAppLocale(). The interface's own texts are held
// by id in one table per language (common/texts.h); this picks between two texts built elsewhere.
std::string appText(std::string korean, std::string english);

}  // namespace zelvo
