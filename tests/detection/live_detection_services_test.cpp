// SPDX-License-Identifier: Apache-2.0
// The detector as the app builds it (linuxDetectionServices), with its capture and recogniser replaced
// by doubles: the calls it reports depend on the audio, not on when the capture thread gets to it.
#include <chrono>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detection/wake_phrase_detector.h"
#include "detection_doubles.h"

namespace zelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace zelvo::testing;

const MicrophoneDevice kBuiltIn{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"};

struct Calls {
    std::mutex mutex;
    std::vector<std::string> phrases;
};

// Plays `buffers` 100 ms buffers into the app's detector; the recogniser answers `results` after the
// buffer with that number. Paced, a buffer comes every 100 ms and is decoded at once, as on an idle
// machine; unpaced, they all wait in the queue and are decoded in one burst, as when a loaded machine's
// decoder falls behind the capture and then catches up.
std::vector<std::string> callsFor(const std::vector<std::pair<int, std::string>>& results, int buffers,
                                  bool paced, const std::vector<std::string>& phrases) {
    auto log = std::make_shared<CallLog>();
    auto capture = std::make_shared<FakeCaptureState>();
    auto recognition = std::make_shared<FakeRecognitionState>();
    capture->log = log;
    recognition->log = log;
    recognition->onAppend = [results, n = 0](const AudioBuffer&,
                                             const RecognitionResultHandler& handler) mutable {
        ++n;
        for (const auto& [at, text] : results) {
            if (at == n) {
                handler(text, std::nullopt);
            }
        }
    };
    auto services = linuxDetectionServices();
    services.audioSource =
        std::make_shared<FakeAudioSource>(capture, std::vector<MicrophoneDevice>{kBuiltIn});
    services.permissionProvider =
        std::make_shared<ScriptedPermissionProvider>(log, AuthorizationStatus::authorized, true);
    services.makeRecognizer = [recognition](const std::string&) {
        return std::make_unique<FakeRecognizer>(recognition);
    };
    auto detector = WakePhraseDetector::create("en-US", std::move(services));
    auto calls = std::make_shared<Calls>();
    detector->start(
        phrases,
        [calls](const std::string& phrase) {
            std::lock_guard lock(calls->mutex);
            calls->phrases.push_back(phrase);
        },
        [](const DetectionError&) {});
    capture->queue->sync([] {});
    for (int i = 0; i < buffers; ++i) {
        capture->deliver(AudioBuffer(1600, 0));
        if (paced) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    capture->queue->sync([] {});
    detector->stop();
    std::lock_guard lock(calls->mutex);
    return calls->phrases;
}

TEST(LiveDetectionServicesTest, APauseInTheAudioEmptiesTheWindowEvenWhenTheBacklogIsDecodedAtOnce) {
    // «min» and, 2 s of audio later, «su»: the pause keeps them apart, so «Min su» is not called.
    const std::vector<std::pair<int, std::string>> results{{2, "min"}, {22, "min su"}};
    for (const bool paced : {true, false}) {
        EXPECT_THAT(callsFor(results, 24, paced, {"Min su"}), IsEmpty()) << (paced ? "paced" : "in a burst");
    }
}

TEST(LiveDetectionServicesTest, TheCooldownIsAudioTimeEvenWhenTheBacklogIsDecodedAtOnce) {
    // Two calls 9 s of audio apart are both reported (the cooldown is 8 s), however late they are decoded.
    const std::vector<std::pair<int, std::string>> results{{2, "hey james"},
                                                           {92, "hey james later hey james"}};
    EXPECT_THAT(callsFor(results, 94, false, {"James"}), ElementsAre("James", "James"));
}

}  // namespace
}  // namespace zelvo
