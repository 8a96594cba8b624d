#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "detection/audio_source.h"
#include "detection/permission_provider.h"
#include "detection/recognizer.h"
#include "detection/speech_detector.h"

namespace zelvo {

// The platform services a detector uses; tests pass doubles.
struct WakePhraseDetectorServices {
    std::shared_ptr<AudioSource> audioSource;
    std::shared_ptr<PermissionProvider> permissionProvider;
    RecognizerFactory makeRecognizer;
};

// PulseAudio capture, PocketSphinx recognition, both permissions authorised.
WakePhraseDetectorServices linuxDetectionServices();

// The call detector with the real services, for the locale identifier ("en-US"; "ko-KR" has no
// recogniser on Linux and reports speechUnavailable on start).
std::shared_ptr<SpeechDetector> makeWakePhraseDetector(const std::string& localeIdentifier);

}  // namespace zelvo
