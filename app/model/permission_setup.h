// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "airpods/listening_mode.h"
#include "detection/permission_provider.h"
#include "model/helper_runs.h"

namespace zelvo {

// The one-time setup's walk through its stages, each only after the one before passed: speech
// recognition, the microphone (the platform's prompt where it was never asked), then Bluetooth
// and the helper, a Tolvane run. Used on the GUI thread.
class PermissionSetup {
public:
    struct Outcome {
        std::optional<QString> error;       // why the setup failed; absent when it is complete
        std::optional<ListeningMode> mode;  // the AirPods' mode, when they answered
        std::optional<QString> details;     // the helper's own text behind `error`
        // Complete, but the AirPods (or Bluetooth) could not be reached.
        std::optional<AirPodsAbsence> absence;
    };

    // Prompt answers and the helper's come back on the GUI thread, and only while `receiver` lives.
    PermissionSetup(std::shared_ptr<PermissionProvider> provider, HelperRuns& helperRuns, QObject* receiver)
        : m_provider(std::move(provider)), m_helperRuns(helperRuns), m_receiver(receiver) {}

    // Speech recognition and the microphone granted already; Bluetooth is not part of this.
    bool corePermissionsGranted() const;

    // onStage(status text) as each stage begins, onDone once at the end. Stages whose answer is
    // known already pass within this call; onDone comes later, after the helper's run.
    void run(std::function<void(const QString& status)> onStage, std::function<void(const Outcome&)> onDone);

private:
    // completion(granted): at once when the permission is decided, else after the prompt.
    void requestSpeechPermission(std::function<void(bool)> completion);
    void requestMicrophonePermission(std::function<void(bool)> completion);

    std::shared_ptr<PermissionProvider> m_provider;
    HelperRuns& m_helperRuns;
    QPointer<QObject> m_receiver;
};

}  // namespace zelvo
