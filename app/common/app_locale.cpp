// SPDX-License-Identifier: Apache-2.0
#include "app_locale.h"

namespace zelvo {

// Maps between the two languages and their identifiers, and picks texts by the language in force.
// currentAppLocale puts the build's setting through appLocaleForSetting, and appText relies on
// that.
std::string_view rawValue(AppLocale locale) {
    return locale == AppLocale::english ? "en-US" : "ko-KR";
}

std::optional<AppLocale> appLocaleFromRawValue(std::string_view raw) {
    if (raw == "ko-KR") {
        return AppLocale::korean;
    }
    if (raw == "en-US") {
        return AppLocale::english;
    }
    return std::nullopt;
}

AppLocale appLocaleForSetting(std::optional<std::string_view> setting) {
    // The presence test guards the dereference. "en-us" differs in case and so gives Korean.
    return setting && *setting == "en-US" ? AppLocale::english : AppLocale::korean;
}

AppLocale currentAppLocale() {
    return appLocaleForSetting(buildLocaleSetting());
}

std::string appText(std::string korean, std::string english) {
    return currentAppLocale() == AppLocale::english ? std::move(english) : std::move(korean);
}

}  // namespace zelvo
