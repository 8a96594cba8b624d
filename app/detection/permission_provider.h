// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

namespace zelvo {

enum class AuthorizationStatus { notDetermined, denied, restricted, authorized };

// The platform's consent for speech recognition and the microphone.
// Request completions may be called on any thread, exactly once.
class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;
    virtual AuthorizationStatus speechAuthorizationStatus() = 0;
    virtual void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) = 0;
    virtual AuthorizationStatus microphoneAuthorizationStatus() = 0;
    virtual void requestMicrophoneAccess(std::function<void(bool granted)> completion) = 0;
};

// Desktop Linux has no consent system for a local recogniser or the microphone outside a sandbox:
// both are authorised.
class LinuxPermissionProvider final : public PermissionProvider {
public:
    AuthorizationStatus speechAuthorizationStatus() override { return AuthorizationStatus::authorized; }
    void requestSpeechAuthorization(std::function<void(AuthorizationStatus)> completion) override {
        completion(AuthorizationStatus::authorized);
    }
    AuthorizationStatus microphoneAuthorizationStatus() override { return AuthorizationStatus::authorized; }
    void requestMicrophoneAccess(std::function<void(bool)> completion) override { completion(true); }
};

}  // namespace zelvo
