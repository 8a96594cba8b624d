// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "common/app_error.h"

namespace zelvo {

// An error from the platform (capture server, recogniser), passed on with its own description.
struct PlatformError {
    std::string domain;  // which service failed, e.g. "PulseAudio"
    std::string description;
    friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

// What reaches onError: the application's own error or a platform one.
class DetectionError {
public:
    DetectionError(AppError error) : m_error(std::move(error)) {}       // NOLINT: implicit by design
    DetectionError(PlatformError error) : m_error(std::move(error)) {}  // NOLINT: implicit by design

    const AppError* appError() const { return std::get_if<AppError>(&m_error); }
    const PlatformError* platformError() const { return std::get_if<PlatformError>(&m_error); }
    // The text the model shows: AppError's errorDescription, or the platform's description.
    std::string localizedDescription() const {
        if (const auto* app = appError()) {
            return app->errorDescription();
        }
        return std::get<PlatformError>(m_error).description;
    }
    friend bool operator==(const DetectionError&, const DetectionError&) = default;

private:
    std::variant<AppError, PlatformError> m_error;
};

}  // namespace zelvo
