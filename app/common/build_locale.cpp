// SPDX-License-Identifier: Apache-2.0
#include "app_locale.h"

namespace zelvo {

// ZELVO_LOCALE_SETTING is the compiled-in setting; undefined means the setting is absent.
std::optional<std::string_view> buildLocaleSetting() {
#ifdef ZELVO_LOCALE_SETTING
    return std::string_view(ZELVO_LOCALE_SETTING);
#else
    return std::nullopt;
#endif
}

}  // namespace zelvo
