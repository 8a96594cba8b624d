#include "detection/pocketsphinx_recognizer.h"
#include "detection/pulse_audio_source.h"
#include "detection/wake_phrase_detector.h"

namespace zelvo {

WakePhraseDetectorServices linuxDetectionServices() {
    WakePhraseDetectorServices services;
    services.audioSource = std::make_shared<PulseAudioSource>();
    services.permissionProvider = std::make_shared<LinuxPermissionProvider>();
    services.makeRecognizer = makePocketSphinxRecognizer;
    return services;
}

std::shared_ptr<SpeechDetector> makeWakePhraseDetector(const std::string& localeIdentifier) {
    return WakePhraseDetector::create(localeIdentifier, linuxDetectionServices());
}

}  // namespace zelvo
