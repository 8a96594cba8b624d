// SPDX-License-Identifier: Apache-2.0
#include "detection/wake_phrase_detector.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "detection_doubles.h"
#include "matching/wake_phrase_matching.h"

namespace zelvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace zelvo::testing;

// The third member is left out here, so none of these three is marked internal. The first member
// is the identifier the tests compare, the second the name shown to people.
const MicrophoneDevice kBuiltIn{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"};
const MicrophoneDevice kUsb{"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone"};
const MicrophoneDevice kHeadset{"bluez_source.00_1B_66_AA_BB_CC.handsfree_head_unit", "AirPods Pro"};
// A laptop microphone the server marks internal, described by its chip.
const MicrophoneDevice kInternal{
    "alsa_input.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__Mic1__source",
    "Tiger Lake-LP Smart Sound Technology Digital Microphone", true};

// What reached the two callbacks, from whichever thread.
struct Received {
    // Guards both vectors, as the callbacks may write from the capture queue while the test thread
    // reads.
    std::mutex mutex;
    std::vector<std::string> phrases;
    std::vector<DetectionError> errors;

    // Returns a copy made under the lock, so a matcher can walk through it while callbacks go on
    // adding.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return phrases;
    }
    std::vector<DetectionError> failures() {
        std::lock_guard lock(mutex);
        return errors;
    }
};

// Holds the state behind the fakes and builds a detector around them. Tests arrange the fields
// first, then call makeDetector, start and drain, and read the log and the received callbacks. The
// fields are public because the StartFailure lambdas, which are not members, change them.
class DetectorFixture : public ::testing::Test {
public:
    // One log for all the fakes, so its entries show the order of steps across permissions,
    // capture and recognition.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<FakeCaptureState> capture = std::make_shared<FakeCaptureState>();
    std::shared_ptr<FakeRecognitionState> recognition = std::make_shared<FakeRecognitionState>();
    // The external microphone comes first, so a detector that just took the first device would
    // fail.
    std::vector<MicrophoneDevice> devices{kUsb, kBuiltIn};
    AuthorizationStatus speech = AuthorizationStatus::authorized;
    bool microphone = true;
    bool hasRecognizer = true;
    // These two are null until makeDetector has run, so a test can set them up only after that.
    std::shared_ptr<ScriptedPermissionProvider> permissions;
    std::shared_ptr<FakeAudioSource> source;
    // Shared with the callbacks, so one that comes late still has somewhere to write.
    std::shared_ptr<Received> received = std::make_shared<Received>();

    void SetUp() override {
        capture->log = log;
        recognition->log = log;
    }

    std::shared_ptr<WakePhraseDetector> makeDetector(const std::string& locale = "en-US") {
        permissions = std::make_shared<ScriptedPermissionProvider>(log, speech, microphone);
        source = std::make_shared<FakeAudioSource>(capture, devices);
        WakePhraseDetectorServices services;
        services.audioSource = source;
        services.permissionProvider = permissions;
        // Called while the detector is being created, so hasRecognizer has to be set before
        // makeDetector. The recogniser is new on each call, but its state is the fixture's.
        services.makeRecognizer = [this](const std::string& id) -> std::unique_ptr<Recognizer> {
            log->add("make recognizer " + id);
            if (!hasRecognizer) {
                return nullptr;
            }
            return std::make_unique<FakeRecognizer>(recognition);
        };
        return WakePhraseDetector::create(locale, std::move(services));
    }

    // The callbacks keep the Received that is current at this call. Replacing `received`
    // afterwards separates later detectors from earlier ones.
    void start(WakePhraseDetector& detector, std::vector<std::string> phrases = {"James"}) {
        detector.start(
            phrases,
            [r = received](const std::string& phrase) {
                std::lock_guard lock(r->mutex);
                r->phrases.push_back(phrase);
            },
            [r = received](const DetectionError& error) {
                std::lock_guard lock(r->mutex);
                r->errors.push_back(error);
            });
    }

    // Waits until every task already on the capture queue has run.
    void drain() {
        // The queue can still be null when start failed before capture was set up; there is
        // nothing to wait for then. Otherwise an empty task is put behind those already waiting,
        // and sync returns once it has run.
        if (capture->queue) {
            capture->queue->sync([] {});
        }
    }
};

TEST_F(DetectorFixture, CreationMakesTheRecognizerForItsLocaleAndNothingElse) {
    auto detector = makeDetector("en-US");
    // ElementsAre allows no further entries, so creation may neither ask for a permission nor list
    // the microphones.
    EXPECT_THAT(log->entries(), ElementsAre("make recognizer en-US"));
    EXPECT_EQ(detector->localeIdentifier(), "en-US");
    EXPECT_EQ(detector->gate().detectionCooldown().count(), 8.0);
    EXPECT_EQ(detector->gate().recentMatchingResetInterval().count(), 1.2);
}

TEST_F(DetectorFixture, StartsInTheOrderOfChecksPermissionsSetupAndRecognition) {
    auto detector = makeDetector();
    // The spaces around the second phrase are there on purpose: the contextual strings expected
    // below are those of the trimmed phrase.
    start(*detector, {"James", " Dr. Smith "});
    drain();
    // The order matters. The recogniser is checked before the user is asked for anything, the
    // microphone permission comes after the speech one, and the recognition task exists before
    // capture runs, so the first buffer already has a request to go to.
    EXPECT_THAT(
        log->entries(),
        ElementsAre("make recognizer en-US", "is available", "supports on-device", "speech permission",
                    "microphone permission", "list microphones", "make input " + kBuiltIn.uniqueID,
                    "can add input " + kBuiltIn.uniqueID, "add input " + kBuiltIn.uniqueID, "set output",
                    "make request", "start task", "start running"));
    ASSERT_TRUE(recognition->settings);
    EXPECT_TRUE(recognition->settings->shouldReportPartialResults);
    EXPECT_TRUE(recognition->settings->requiresOnDeviceRecognition);
    EXPECT_EQ(recognition->settings->contextualStrings,
              wakePhraseContextualStrings({"James", "Dr. Smith"}, "en-US"));
    EXPECT_NE(capture->startedOn, std::this_thread::get_id()) << "the session starts on the capture queue";
    EXPECT_THAT(received->failures(), IsEmpty());
}

TEST_F(DetectorFixture, KoreanContextualStringsCarryTheAddressForms) {
    auto detector = makeDetector("ko-KR");
    start(*detector, {"민수"});
    drain();
    ASSERT_TRUE(recognition->settings);
    EXPECT_EQ(recognition->settings->contextualStrings, wakePhraseContextualStrings({"민수"}, "ko-KR"));
    // Without this, the comparison above would also hold if both sides gave only the bare name.
    EXPECT_GT(recognition->settings->contextualStrings.size(), 1U);
}

struct StartFailure {
    const char* name;
    // Runs on the fixture before the detector is made, to break one thing for the case.
    std::function<void(DetectorFixture&)> arrange;
    DetectionError expected;
    // Mind the order in the table: the microphone flag comes first although speech is asked first.
    // "false, true" means that speech was asked and its answer ended the start before the
    // microphone's turn.
    bool microphoneAsked;
    bool speechAsked;
};

// WithParamInterface and not TestWithParam, because the latter would bring in a second
// ::testing::Test base beside the fixture's.
class StartFailureTest : public DetectorFixture, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailureTest, ReportsExactlyOneErrorAndStartsNoCapture) {
    // Has to come before makeDetector, which reads the arranged fields and calls the recogniser
    // factory.
    GetParam().arrange(*this);
    auto detector = makeDetector();
    start(*detector);
    drain();
    // Exactly one error: a start that reported the cause and then a follow-up failure would not
    // pass.
    EXPECT_THAT(received->failures(), ElementsAre(GetParam().expected));
    EXPECT_EQ(log->contains("speech permission"), GetParam().speechAsked);
    EXPECT_EQ(log->contains("microphone permission"), GetParam().microphoneAsked);
    EXPECT_FALSE(log->contains("start running"));
    EXPECT_FALSE(log->contains("start task"));
    EXPECT_THAT(received->calls(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryErrorOfStart, StartFailureTest,
    ::testing::Values(
        StartFailure{"NoRecognizerForTheLocale", [](DetectorFixture& f) { f.hasRecognizer = false; },
                     AppError::speechUnavailable("en-US"), false, false},
        StartFailure{"RecognizerUnavailable", [](DetectorFixture& f) { f.recognition->available = false; },
                     AppError::speechUnavailable("en-US"), false, false},
        StartFailure{"NoOnDeviceRecognition", [](DetectorFixture& f) { f.recognition->onDevice = false; },
                     AppError::onDeviceSpeechUnavailable("en-US"), false, false},
        StartFailure{"SpeechDenied", [](DetectorFixture& f) { f.speech = AuthorizationStatus::denied; },
                     AppError::permissionDenied("Speech Recognition"), false, true},
        StartFailure{"SpeechRestricted",
                     [](DetectorFixture& f) { f.speech = AuthorizationStatus::restricted; },
                     AppError::permissionDenied("Speech Recognition"), false, true},
        StartFailure{"SpeechNotDetermined",
                     [](DetectorFixture& f) { f.speech = AuthorizationStatus::notDetermined; },
                     AppError::permissionDenied("Speech Recognition"), false, true},
        StartFailure{"MicrophoneDenied", [](DetectorFixture& f) { f.microphone = false; },
                     AppError::permissionDenied("Microphone"), true, true},
        StartFailure{"OnlyExternalMicrophones",
                     [](DetectorFixture& f) {
                         // There are microphones here, yet the error is the same as for an empty
                         // list: an external one is not taken as a fallback.
                         f.devices = {kUsb, kHeadset};
                     },
                     AppError::microphoneMissing(), true, true},
        StartFailure{"NoMicrophoneAtAll", [](DetectorFixture& f) { f.devices = {}; },
                     AppError::microphoneMissing(), true, true},
        StartFailure{"SessionRefusesTheInput", [](DetectorFixture& f) { f.capture->canAddInput = false; },
                     AppError::captureSetup("Cannot add Built-in Audio Analog Stereo as input."), true, true},
        StartFailure{"SessionRefusesTheOutput", [](DetectorFixture& f) { f.capture->canAddOutput = false; },
                     AppError::captureSetup("Cannot add audio output."), true, true}),
    [](const auto& param) { return std::string(param.param.name); });

// Services left empty stand for what is missing: no recogniser factory is no recogniser, no provider is
// Linux's (both granted), no audio source is no microphone. Each is an error, never a null dereference.
TEST(EmptyServicesTest, MissingServicesAreReportedErrors) {
    const struct {
        const char* name;
        // False leaves all the services empty; true fills in only the recogniser, so the start
        // gets past its checks and fails at the microphone.
        bool withRecognizer;
        DetectionError expected;
    } cases[] = {
        {"NothingAtAll", false, AppError::speechUnavailable("en-US")},
        {"OnlyARecognizer", true, AppError::microphoneMissing()},
    };
    for (const auto& c : cases) {
        auto recognition = std::make_shared<FakeRecognitionState>();
        recognition->log = std::make_shared<CallLog>();
        WakePhraseDetectorServices services;
        if (c.withRecognizer) {
            services.makeRecognizer = [recognition](const std::string&) {
                return std::make_unique<FakeRecognizer>(recognition);
            };
        }
        auto detector = WakePhraseDetector::create("en-US", std::move(services));
        std::vector<DetectionError> errors;
        detector->start(
            {"James"}, [](const std::string&) { ADD_FAILURE() << "a call without audio"; },
            [&errors](const DetectionError& error) { errors.push_back(error); });
        // Stopping after a failed start, even twice, has to be harmless and must add no second
        // error to the one expected below.
        detector->stop();
        detector->stop();
        EXPECT_THAT(errors, ElementsAre(c.expected)) << c.name;
        EXPECT_FALSE(recognition->log->contains("start task")) << c.name;
    }
}

// The two platform failures need the source, which exists only once the detector is made.
TEST_F(DetectorFixture, PlatformErrorsOfTheSourcePassUnchanged) {
    const PlatformError unreachable{"PulseAudio", "Cannot connect to the sound server: Connection refused."};
    const PlatformError gone{"PulseAudio",
                             "The microphone Built-in Audio Analog Stereo is no longer available."};
    // Two rounds: in the first, listing the microphones fails; in the second, listing works and
    // making the input fails.
    for (const auto& [listing, input] : std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}) {
        // A new store for each round, or the second would still see the first round's error and
        // count two.
        received = std::make_shared<Received>();
        auto detector = makeDetector();
        if (listing) {
            source->listingError = unreachable;
        }
        if (input) {
            source->inputError = gone;
        }
        start(*detector);
        // There is no drain before this, so the error has to be in by the time start returns.
        EXPECT_THAT(received->failures(),
                    ElementsAre(listing ? DetectionError(unreachable) : DetectionError(gone)));
        EXPECT_FALSE(log->contains("start task"));
    }
}

TEST_F(DetectorFixture, RecogniserChecksReportBeforeStartReturnsAndAskNoPermission) {
    recognition->onDevice = false;
    auto detector = makeDetector();
    start(*detector);
    // No drain: the report has to be there already.
    EXPECT_THAT(received->failures(),
                ElementsAre(DetectionError(AppError::onDeviceSpeechUnavailable("en-US"))));
}

struct MicrophoneChoice {
    const char* name;
    std::vector<MicrophoneDevice> devices;
    // Identifier of the expected device, or nullopt when none in the list counts as built in.
    std::optional<std::string> chosen;
};

class PreferredMicrophoneTest : public ::testing::TestWithParam<MicrophoneChoice> {};

TEST_P(PreferredMicrophoneTest, ChoosesTheMarkedBuiltInThenByName) {
    const auto choice = WakePhraseDetector::preferredBuiltInMicrophone(GetParam().devices);
    // Fatal, because the comparison below reads the expected identifier whenever a device was
    // chosen.
    ASSERT_EQ(choice.has_value(), GetParam().chosen.has_value());
    if (choice) {
        EXPECT_EQ(choice->uniqueID, *GetParam().chosen);
    }
}

// The cases fix the ranking. The internal mark and the exact identifier "BuiltInMicrophoneDevice"
// both beat a name, wherever they stand in the list: kHeadset, kBuiltIn, kInternal gives
// kInternal. Among equals the first wins. Names match in any letter case, as "BUILT-IN MIC" shows,
// while the identifier in lower case does not.
INSTANTIATE_TEST_SUITE_P(
    Devices, PreferredMicrophoneTest,
    ::testing::Values(
        MicrophoneChoice{"ExternalFirstThenBuiltIn", {kUsb, kBuiltIn}, kBuiltIn.uniqueID},
        MicrophoneChoice{"ExternalFirstThenInternalWithAnOddName", {kUsb, kInternal}, kInternal.uniqueID},
        MicrophoneChoice{
            "InternalBeatsAnEarlierBuiltInName", {kHeadset, kBuiltIn, kInternal}, kInternal.uniqueID},
        MicrophoneChoice{"FirstOfInternalAndIdentifier",
                         {kUsb, kInternal, {"BuiltInMicrophoneDevice", "Microphone"}},
                         kInternal.uniqueID},
        MicrophoneChoice{"IdentifierBeatsAnEarlierName",
                         {kBuiltIn, {"BuiltInMicrophoneDevice", "Microphone"}},
                         "BuiltInMicrophoneDevice"},
        MicrophoneChoice{"MacBookName", {kUsb, {"mac", "MacBook Pro Microphone"}}, "mac"},
        MicrophoneChoice{"UpperCaseBuiltIn", {{"a", "BUILT-IN MIC"}}, "a"},
        MicrophoneChoice{"KoreanName", {kHeadset, {"k", "내장 마이크"}}, "k"},
        MicrophoneChoice{"FirstOfTwoBuiltIns", {{"one", "Built-in Mic"}, {"two", "Built-in Mic"}}, "one"},
        MicrophoneChoice{"HeadsetAndUsbOnly", {kHeadset, kUsb}, std::nullopt},
        MicrophoneChoice{"IdentifierMustMatchExactly", {{"builtinmicrophonedevice", "Mic"}}, std::nullopt},
        MicrophoneChoice{"Empty", {}, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(DetectorFixture, BuffersReachTheRequestAndResultsReachTheGate) {
    recognition->onAppend = [](const AudioBuffer& buffer, const RecognitionResultHandler& handler) {
        // The first sample tells the two buffers apart: 1 is answered with "hey", which is no
        // call, and 2 with the full phrase.
        handler(buffer.front() == 1 ? "hey" : "hey james", std::nullopt);
    };
    auto detector = makeDetector();
    start(*detector);
    drain();
    capture->deliver(AudioBuffer(1600, 1));
    capture->deliver(AudioBuffer(1600, 2));
    drain();
    EXPECT_EQ(recognition->appended.size(), 2U);
    // Two buffers of 1600 samples at 16000 a second are 0.1 s each.
    EXPECT_DOUBLE_EQ(detector->processedAudioSeconds(), 0.2);
    // The callback gets the phrase as it was configured, not the lower-case text that was heard.
    EXPECT_THAT(received->calls(), ElementsAre("James"));
}

TEST_F(DetectorFixture, CaptureAndRecognitionErrorsReachOnErrorUnchanged) {
    auto detector = makeDetector();
    start(*detector);
    drain();
    const PlatformError gone{"PulseAudio", "The sound server went away: Connection terminated."};
    capture->fail(gone);
    drain();
    const PlatformError decoding{"PocketSphinx", "Speech recognition failed while decoding."};
    // Run on the capture queue, so it cannot overlap the detector's other tasks there. sync
    // returns when the handler is done, which is why no drain follows. The earlier capture error
    // must not have closed the way for this one.
    capture->queue->sync([&] { recognition->handler(std::nullopt, DetectionError(decoding)); });
    EXPECT_THAT(received->failures(), ElementsAre(DetectionError(gone), DetectionError(decoding)));
}

TEST_F(DetectorFixture, StopBeforeStartAndTwiceDoesNothing) {
    auto detector = makeDetector();
    // Stopping a detector that never started must leave it able to start; the single "stop
    // running" counted below shows that the later start really took place.
    detector->stop();
    detector->stop();
    start(*detector);
    drain();
    detector->stop();
    detector->stop();
    const auto entries = log->entries();
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "stop running"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "cancel task"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "end audio"), 1);
    EXPECT_THAT(received->failures(), IsEmpty());
}

TEST_F(DetectorFixture, StopTearsDownAndLaterBuffersAreDropped) {
    auto detector = makeDetector();
    start(*detector);
    drain();
    detector->stop();
    const auto entries = log->entries();
    // The log holds well over three entries after a full start, so stepping back three is within
    // range. Capture stops first, so that no new audio comes in, and the task is already cancelled
    // when its audio is ended.
    const std::vector<std::string> tail(entries.end() - 3, entries.end());
    EXPECT_THAT(tail, ElementsAre("stop running", "cancel task", "end audio"));
    capture->deliver(AudioBuffer(1600, 1));  // a buffer already on its way
    drain();
    EXPECT_THAT(recognition->appended, IsEmpty());
    // The late buffer must not move the audio clock either, beside not reaching the request.
    EXPECT_DOUBLE_EQ(detector->processedAudioSeconds(), 0.0);
}

// The capture thread can post a buffer or an error just before stop detaches the output; both reach the
// queue only after stop has returned, when no callback may come any more.
TEST_F(DetectorFixture, WhatTheCapturePostsWhileStoppingIsDropped) {
    // The hook stands for a capture thread that is still busy: it posts one buffer and one error
    // while stop is under way.
    capture->whileStopping = [](FakeCaptureState& state) {
        state.deliver(AudioBuffer(1600, 1));
        state.fail(PlatformError{"PulseAudio", "The sound server went away: Connection terminated."});
    };
    auto detector = makeDetector();
    start(*detector);
    drain();
    detector->stop();
    // Only now do the posted tasks surely have had their turn, so this drain is what makes the two
    // empty checks below mean something.
    drain();
    // Shows that the session was really stopped; had it never run, the checks below would hold for
    // the wrong reason.
    EXPECT_TRUE(log->contains("stop running"));
    EXPECT_THAT(recognition->appended, IsEmpty());
    EXPECT_THAT(received->failures(), IsEmpty());
}

TEST_F(DetectorFixture, LateResultAfterTheDetectorIsGoneIsIgnored) {
    auto detector = makeDetector();
    start(*detector);
    drain();
    // Copies of what a slow recogniser or capture thread could still be holding. They are called
    // after the detector is gone, so they must neither rely on it being there nor keep it working.
    auto handler = recognition->handler;
    auto onBuffer = capture->output.onBuffer;
    detector->stop();
    detector.reset();
    handler("hey james", std::nullopt);
    handler(std::nullopt, DetectionError(PlatformError{"PocketSphinx", "cancelled"}));
    onBuffer(AudioBuffer(1600, 0));
    EXPECT_THAT(received->calls(), IsEmpty());
    EXPECT_THAT(received->failures(), IsEmpty());
}

TEST_F(DetectorFixture, PermissionAnswersOnAnotherThreadStartCapture) {
    auto detector = makeDetector();
    // Answers are now held back until answerPending, so the test decides when, and on which
    // thread, each one arrives.
    permissions->deferred = true;
    start(*detector);
    EXPECT_THAT(log->entries(), ElementsAre("make recognizer en-US", "is available", "supports on-device",
                                            "speech permission"));
    // Joining at once finishes each answer before the next step. The second thread has something
    // to answer only because the first answer led to the microphone question.
    std::thread([&] { permissions->answerPending(); }).join();  // speech answer, asks for the microphone
    std::thread([&] { permissions->answerPending(); }).join();  // microphone answer
    drain();
    EXPECT_TRUE(log->contains("start running"));
}

TEST_F(DetectorFixture, SpeechAnswerAfterTheDetectorIsGoneDoesNothing) {
    auto detector = makeDetector();
    permissions->deferred = true;
    start(*detector);
    // Dropped while the speech question is still open: the waiting answer must not carry on the
    // start by itself.
    detector.reset();
    permissions->answerPending();
    EXPECT_FALSE(log->contains("microphone permission"));
    EXPECT_THAT(received->failures(), IsEmpty());
}

TEST_F(DetectorFixture, MicrophoneAnswerAfterStopStartsNoCapture) {
    auto detector = makeDetector();
    permissions->deferred = true;
    start(*detector);
    // Answers speech, which leaves the microphone question open when stop is called.
    permissions->answerPending();
    detector->stop();
    permissions->answerPending();
    // Listing the microphones is the first step after the permissions, so its absence shows that
    // setup did not even begin, although the answer was yes.
    EXPECT_FALSE(log->contains("list microphones"));
    EXPECT_FALSE(log->contains("start running"));
}

TEST_F(DetectorFixture, AFiniteSourceEndsTheAudioThenTellsTheListener) {
    auto detector = makeDetector();
    std::promise<std::vector<std::string>> ended;
    // The log is copied inside the callback, so it shows what had happened at that moment and not
    // what came later. A second call would throw, as a promise takes only one value.
    detector->setOnCaptureEnded([&] { ended.set_value(log->entries()); });
    start(*detector);
    drain();
    capture->end();
    // Waits for the callback itself, so no drain is needed after the end of capture.
    auto entries = ended.get_future().get();
    EXPECT_EQ(entries.back(), "end audio");
}

TEST_F(DetectorFixture, AudioClockDrivesTheGateWhenDecodingFiles) {
    // Results 2 s of audio apart: with the audio clock the pause empties the window, so «Min» and « su»
    // never join, however fast the file is decoded.
    recognition->onAppend = [n = 0](const AudioBuffer&, const RecognitionResultHandler& handler) mutable {
        // Counts the buffers, each 0.1 s long. Results come at the 1st and the 20th, 19 buffers or
        // 1.9 s of audio apart, which is more than the gate's default reset interval of 1.2.
        ++n;
        if (n == 1) {
            handler("min", std::nullopt);
        } else if (n == 20) {
            handler("min su", std::nullopt);
        }
    };
    auto perms = std::make_shared<ScriptedPermissionProvider>(log, AuthorizationStatus::authorized, true);
    source = std::make_shared<FakeAudioSource>(capture, devices);
    WakePhraseDetectorServices services;
    services.audioSource = source;
    services.permissionProvider = perms;
    services.makeRecognizer = [this](const std::string&) {
        return std::make_unique<FakeRecognizer>(recognition);
    };
    // The reason for building the services by hand, as makeDetector leaves this setting alone. By
    // the wall clock the twenty buffers would pass almost at once, and the pause between the
    // results would not be seen.
    services.clockFollowsAudio = true;
    auto detector = WakePhraseDetector::create("en-US", services);
    start(*detector, {"Min su"});
    drain();
    for (int i = 0; i < 20; ++i) {
        capture->deliver(AudioBuffer(1600, 0));
    }
    drain();
    EXPECT_THAT(received->calls(), IsEmpty());
}

TEST_F(DetectorFixture, LastOwnerLettingGoOnTheCaptureQueueIsSafe) {
    auto detector = makeDetector();
    start(*detector);
    drain();
    // Two signals: `posted` holds the task back until this thread has finished with the queue, and
    // `released` tells this thread that the detector has been let go.
    std::promise<void> posted;
    std::promise<void> released;
    // Fetched before the detector is moved into the task, and not used again after the post, since
    // the queue may not outlast the detector.
    auto* queue = capture->queue;
    // The queue holds the only owner for a moment and drops it inside its own task (once this thread
    // is done posting to the queue).
    queue->async([owner = std::move(detector), wait = posted.get_future().share(), &released]() mutable {
        wait.wait();
        // The teardown runs here, on the capture queue's own thread. If it waited for that queue,
        // it would wait for the very task it is in and never finish.
        owner.reset();
        released.set_value();
    });
    posted.set_value();
    // Returns only after the reset, so the log is complete when it is read, and the promise
    // captured by reference is still alive when the task sets it.
    released.get_future().get();
    EXPECT_TRUE(log->contains("stop running"));
}

}  // namespace
}  // namespace zelvo
