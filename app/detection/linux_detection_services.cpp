// SPDX-License-Identifier: Apache-2.0
#include "detection/pocketsphinx_recognizer.h"
#include "detection/pulse_audio_source.h"
#include "detection/wake_phrase_detector.h"

namespace zelvo {

WakePhraseDetectorServices linuxDetectionServices() {
    WakePhraseDetectorServices services;
    services.audioSource = std::make_shared<PulseAudioSource>();
    services.permissionProvider = std::make_shared<LinuxPermissionProvider>();
    services.makeRecognizer = makePocketSphinxRecognizer;
    // The gate's pauses and cooldown are measured in captured audio, not in the time the capture thread
    // gets to each buffer: when the decoder falls behind (a loaded machine) and then works through the
    // backlog, wall-clock time would shrink the pauses in it and change which calls are reported.
    services.clockFollowsAudio = true;
    return services;
}

std::shared_ptr<SpeechDetector> makeWakePhraseDetector(const std::string& localeIdentifier) {
    return WakePhraseDetector::create(localeIdentifier, linuxDetectionServices());
}

}  // namespace zelvo
