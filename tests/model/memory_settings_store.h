// SPDX-License-Identifier: Apache-2.0
#pragma once

// The settings store in memory, for the model's and the panel's tests.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/settings_store.h"

namespace zelvo::testing {

// A store whose writes can be made to fail, as on a read-only folder.
class MemorySettingsStore final : public SettingsStore {
public:
    // Each typed getter passes its type to get, so a value stored under another type reads as
    // absent, while contains still returns true for that key.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const override {
        return get<std::vector<std::string>>(key);
    }
    std::optional<std::string> string(std::string_view key) const override { return get<std::string>(key); }
    std::optional<std::uint32_t> number(std::string_view key) const override {
        return get<std::uint32_t>(key);
    }
    std::optional<bool> boolean(std::string_view key) const override { return get<bool>(key); }
    bool contains(std::string_view key) const override { return values.count(std::string(key)) != 0; }
    // The value is stored and the write counted before the throw, so a failed save still leaves
    // the new value readable for the rest of the run.
    void set(std::string_view key, SettingValue value) override {
        values[std::string(key)] = std::move(value);
        ++writes;
        if (failWrites) {
            throw SettingsError(SettingsError::Kind::io,
                                "Could not save settings: /ro/zelvo/settings.json: denied");
        }
    }
    void remove(std::string_view key) override {
        values.erase(std::string(key));
        ++writes;
        if (failWrites) {
            throw SettingsError(SettingsError::Kind::io,
                                "Could not save settings: /ro/zelvo/settings.json: denied");
        }
    }

    std::optional<std::string> recoveryNote() const override { return note; }

    // Tests can fill or read this map directly. Doing so bypasses both the write count and
    // failWrites.
    std::map<std::string, SettingValue> values;
    std::optional<std::string> note;  // as after a damaged file was moved aside
    bool failWrites = false;
    // Counts set and remove calls, including those that throw and removals of a key that was not
    // there.
    int writes = 0;

private:
    template <typename T>
    std::optional<T> get(std::string_view key) const {
        const auto it = values.find(std::string(key));
        // The type is checked first because std::get throws std::bad_variant_access when the
        // variant holds another alternative.
        if (it == values.end() || !std::holds_alternative<T>(it->second)) {
            return std::nullopt;
        }
        return std::get<T>(it->second);
    }
};

}  // namespace zelvo::testing
