#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>

#include "detection/permission_provider.h"

namespace zelvo {

// The speech recognition and microphone permissions, as the platform reports and grants them.
// Used on the GUI thread.
class PermissionChecks {
public:
    // Prompt answers are handed to the completions on the GUI thread, and only while `receiver`
    // lives.
    PermissionChecks(std::shared_ptr<PermissionProvider> provider, QObject* receiver)
        : m_provider(std::move(provider)), m_receiver(receiver) {}

    // Both granted already; Bluetooth is not part of this.
    bool corePermissionsGranted() const;

    // completion(granted): at once when the permission is decided, after the platform's prompt
    // when it was never asked.
    void requestSpeechPermission(std::function<void(bool)> completion);
    void requestMicrophonePermission(std::function<void(bool)> completion);

private:
    std::shared_ptr<PermissionProvider> m_provider;
    QPointer<QObject> m_receiver;
};

}  // namespace zelvo
