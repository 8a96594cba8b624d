/*
 * Answers whether speech recognition and the microphone may be used, and asks the platform only
 * where the user has not decided yet. A decided status reaches the completion inside the call
 * itself. A prompt's answer travels through postToModel with the receiver, so the completion runs
 * later, and not at all once the receiver is gone. Callers must therefore cope with both an
 * immediate and a late answer.
 */
#include "model/permission_checks.h"

#include <utility>

#include "model/gui_thread.h"

namespace zelvo {

bool PermissionChecks::corePermissionsGranted() const {
    return m_provider->speechAuthorizationStatus() == AuthorizationStatus::authorized &&
           m_provider->microphoneAuthorizationStatus() == AuthorizationStatus::authorized;
}

void PermissionChecks::requestSpeechPermission(std::function<void(bool)> completion) {
    switch (m_provider->speechAuthorizationStatus()) {
        case AuthorizationStatus::notDetermined:
            // The callback captures the receiver and the completion but not this object, so it
            // does not depend on this object outliving the prompt.
            m_provider->requestSpeechAuthorization(
                [receiver = m_receiver, completion](AuthorizationStatus status) {
                    postToModel(receiver, [completion, status](QObject&) {
                        completion(status == AuthorizationStatus::authorized);
                    });
                });
            return;
        case AuthorizationStatus::authorized:
            completion(true);
            return;
        default:
            completion(false);
            return;
    }
}

void PermissionChecks::requestMicrophonePermission(std::function<void(bool)> completion) {
    switch (m_provider->microphoneAuthorizationStatus()) {
        case AuthorizationStatus::notDetermined:
            m_provider->requestMicrophoneAccess([receiver = m_receiver, completion](bool granted) {
                postToModel(receiver, [completion, granted](QObject&) { completion(granted); });
            });
            return;
        case AuthorizationStatus::authorized:
            completion(true);
            return;
        default:
            completion(false);
            return;
    }
}

}  // namespace zelvo
