// SPDX-License-Identifier: Apache-2.0
// The shortcut as the portal's preferred_trigger names it ("CTRL+ALT+k"): the modifiers in the
// portal's notation and the key by its keysym in the session's keyboard layout.
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

#include "shortcut/hot_key_controller.h"

namespace zelvo {

namespace {

// The keysym name of a key code in the keyboard layout of the session (XKB_DEFAULT_LAYOUT and
// friends, else the US layout), at the unshifted level: what a compositor reads in a trigger.
std::optional<std::string> keyName(std::uint32_t keyCode) {
    struct Keymap {
        Keymap() {
            context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
            if (context != nullptr) {
                const xkb_rule_names names{};
                keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
            }
        }
        ~Keymap() {
            xkb_keymap_unref(keymap);
            xkb_context_unref(context);
        }
        xkb_context* context = nullptr;
        xkb_keymap* keymap = nullptr;
    };
    static const Keymap keys;
    if (keys.keymap == nullptr || keyCode < xkb_keymap_min_keycode(keys.keymap) ||
        keyCode > xkb_keymap_max_keycode(keys.keymap)) {
        return std::nullopt;
    }
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keys.keymap, keyCode, 0, 0, &syms) < 1 ||
        syms[0] == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(syms[0], name.data(), name.size()) <= 0) {
        return std::nullopt;
    }
    return std::string(name.data());
}

}  // namespace

std::optional<std::string> PortalHotKeyController::preferredTrigger(const HotKeySetting& setting) {
    const auto key = keyName(setting.keyCode);
    if (!key) {
        return std::nullopt;
    }
    std::string trigger;
    const std::pair<std::uint32_t, const char*> modifiers[] = {{hotKeyModifier::control, "CTRL+"},
                                                               {hotKeyModifier::option, "ALT+"},
                                                               {hotKeyModifier::shift, "SHIFT+"},
                                                               {hotKeyModifier::command, "LOGO+"}};
    for (const auto& [bit, name] : modifiers) {
        if ((setting.modifiers & bit) != 0) {
            trigger += name;
        }
    }
    return trigger + *key;
}

}  // namespace zelvo
