// SPDX-License-Identifier: Apache-2.0
// The settings file is the user's to edit: whatever it holds, loading never crashes, and the
// store either reads it as it is or moves it aside and starts empty.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "model/settings_store.h"

namespace fs = std::filesystem;

namespace {

const fs::path& folder() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "zelvo-settings-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = folder();
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove(entry.path());
    }
    {
        std::ofstream out(dir / "settings.json", std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    zelvo::JsonSettingsStore store(dir);
    const bool movedAside = !fs::exists(dir / "settings.json");
    if (movedAside != store.recoveryNote().has_value()) {
        std::abort();
    }
    for (const auto key :
         {zelvo::settingsKey::wakePhrases, zelvo::settingsKey::wakePhrase, zelvo::settingsKey::selectedMode,
          zelvo::settingsKey::permissionSetupComplete, zelvo::settingsKey::hotKeyKeyCode,
          zelvo::settingsKey::hotKeyModifiers, zelvo::settingsKey::hotKeyDisplayKey}) {
        (void)store.stringArray(key);
        (void)store.string(key);
        (void)store.number(key);
        (void)store.boolean(key);
    }
    return 0;
}
