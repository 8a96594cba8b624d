// SPDX-License-Identifier: Apache-2.0
#include "model/permission_setup.h"

#include <utility>

#include "model/gui_thread.h"
#include "model/qt_text.h"

namespace zelvo {

// Only reads the two states and never prompts, so an undecided permission gives false here, just
// as a refused one does.
bool PermissionSetup::corePermissionsGranted() const {
    return m_provider->speechAuthorizationStatus() == AuthorizationStatus::authorized &&
           m_provider->microphoneAuthorizationStatus() == AuthorizationStatus::authorized;
}

// Each step's callback runs inside the step before or on the GUI thread while the receiver, which
// owns this object, lives: `this` is still there.
void PermissionSetup::run(std::function<void(const QString& status)> onStage,
                          std::function<void(const Outcome&)> onDone) {
    // Announced before the request, because an already decided permission runs the following
    // callback, and so the next onStage, inside that call.
    onStage(localized(TextId::checkingSpeechModel));
    // The stages are nested callbacks, so the microphone is not asked about until speech
    // recognition is granted. The two functions are captured by copy because run() may return
    // while a prompt is still open.
    requestSpeechPermission([this, onStage, onDone](bool speechGranted) {
        if (!speechGranted) {
            // A refusal ends the walk with only the error set; the return keeps the later stages
            // from starting and onDone from being called twice.
            onDone({localized(TextId::speechPermissionRequired), std::nullopt, std::nullopt, std::nullopt});
            return;
        }
        onStage(localized(TextId::checkingMicrophone));
        requestMicrophonePermission([this, onStage, onDone](bool microphoneGranted) {
            if (!microphoneGranted) {
                onDone({localized(TextId::microphonePermissionRequired), std::nullopt, std::nullopt,
                        std::nullopt});
                return;
            }
            onStage(localized(TextId::checkingBluetoothAndHelper));
            m_helperRuns.prepareBluetoothPermission([onDone](const HelperRuns::Outcome& outcome) {
                // An error that comes with notConnected does not fail the setup: its text is left
                // out and the absence is passed on instead. Any other error is handed over with
                // the helper's details and without a mode.
                if (outcome.error && !outcome.notConnected) {
                    onDone({outcome.error, std::nullopt, outcome.details, std::nullopt});
                } else {
                    // Complete also without connected AirPods; the mode then stays as it was.
                    onDone({std::nullopt, outcome.mode, std::nullopt, outcome.absence});
                }
            });
        });
    });
}

void PermissionSetup::requestSpeechPermission(std::function<void(bool)> completion) {
    switch (m_provider->speechAuthorizationStatus()) {
        case AuthorizationStatus::notDetermined:
            // The answer is moved to the GUI thread before the completion runs, since that
            // completion continues the walk and uses this object.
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
        // Every state other than undecided or authorized counts as refused, and no new prompt is
        // shown for it.
        default:
            completion(false);
            return;
    }
}

void PermissionSetup::requestMicrophonePermission(std::function<void(bool)> completion) {
    switch (m_provider->microphoneAuthorizationStatus()) {
        case AuthorizationStatus::notDetermined:
            m_provider->requestMicrophoneAccess([receiver = m_receiver, completion](bool granted) {
                // Posted with the receiver for the same reason as the speech answer: the
                // completion goes on to use m_helperRuns.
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
