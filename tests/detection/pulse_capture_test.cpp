// SPDX-License-Identifier: Apache-2.0
// Capture and detection against a real PulseAudio daemon with virtual microphones.
#include <fcntl.h>
#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/serial_queue.h"
#include "detection/pulse_audio_source.h"
#include "detection/wake_phrase_detector.h"
#include "pulse_fixture.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;
using namespace zelvo::testing;

// Calls and errors from the detector, with a wait for the first error.
struct Heard {
    // Guards both vectors. The callbacks set up in startDetector lock it to append, so a test
    // locks it too before reading them.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<DetectionError> errors;

    // Returns the predicate's last result, so false means the timeout ran out first. The predicate
    // runs with the mutex held and must not lock it again. One that is constantly false turns this
    // into a pause of the full timeout.
    template <class Pred>
    bool waitFor(std::chrono::milliseconds timeout, Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return pred(*this); });
    }
};

// The callbacks hold their own shared_ptr to the record, so it stays alive as long as either of
// them does, even if the test has already returned.
std::shared_ptr<WakePhraseDetector> startDetector(const std::shared_ptr<Heard>& heard,
                                                  std::vector<std::string> phrases,
                                                  const std::string& microphone = "") {
    auto detector = WakePhraseDetector::create("en-US", linuxDetectionServices());
    detector->setMicrophone(microphone);
    detector->start(
        phrases,
        [heard](const std::string& phrase) {
            std::lock_guard lock(heard->mutex);
            heard->calls.push_back(phrase);
            heard->changed.notify_all();
        },
        [heard](const DetectionError& error) {
            std::lock_guard lock(heard->mutex);
            heard->errors.push_back(error);
            heard->changed.notify_all();
        });
    return detector;
}

// Which source is the server's default is the server's choice; these tests compare the rest.
std::vector<MicrophoneDevice> withoutDefault(std::vector<MicrophoneDevice> devices) {
    // The list was taken by value, so the caller's copy keeps its flags.
    for (auto& device : devices) {
        device.isDefault = false;
    }
    return devices;
}

TEST(PulseAudioSourceTest, ListsMicrophonesButNotMonitorsAndChoosesTheBuiltInOne) {
    PulseDaemon daemon;
    PulseAudioSource source;
    const auto microphones = withoutDefault(source.microphones());
    std::vector<std::string> names;
    for (const auto& m : microphones) {
        names.push_back(m.uniqueID);
        EXPECT_EQ(m.uniqueID.find(".monitor"), std::string::npos) << m.uniqueID;
    }
    // Equality covers the flags too, so the default flag has to be cleared first or the result
    // would depend on which source the server picked. The last flag, true here, marks a headset.
    EXPECT_THAT(microphones,
                Contains(MicrophoneDevice{kHeadsetSource, "AirPods Pro Hands-Free", false, true}));
    EXPECT_THAT(microphones,
                Contains(MicrophoneDevice{kBuiltInSource, "Built-in Audio Analog Stereo", true}));
    const auto chosen = WakePhraseDetector::preferredBuiltInMicrophone(microphones);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->uniqueID, kBuiltInSource);
}

// The PipeWire run must not pass by talking to a PulseAudio daemon.
TEST(PulseAudioSourceTest, TheServerIsTheOneAsked) {
    PulseDaemon daemon;
    const auto out = daemon.dir() + "/info";
    // The output file is read only after pactl has exited, when all of it has been written.
    ASSERT_EQ(waitExit(spawn({"pactl", "info"}, out)), 0);
    std::ifstream in(out);
    const std::string info((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Compares two booleans, so the test fails both ways: a PipeWire run answered by PulseAudio,
    // and a PulseAudio run answered by PipeWire.
    EXPECT_EQ(info.find("on PipeWire") != std::string::npos, onPipeWire()) << info;
}

// Laptops on PipeWire or SOF describe their microphone by its chip, not as "Built-in": the form factor
// the server reports picks it, and a Bluetooth source claiming to be internal is still not it.
TEST(PulseAudioSourceTest, AnInternalSourceIsChosenWhateverItsDescription) {
    PulseDaemon daemon(false);
    // The bus and the form factor contradict each other on purpose: a choice made by form factor
    // alone would accept this source.
    daemon.addSource("feed_odd_headset", "bluez_source.00_1B_66_AA_BB_DD.a2dp_source", "Headset Microphone",
                     "bluetooth", "internal");
    const std::string digital = "alsa_input.pci-0000_00_1f.3-platform-skl_hda_dsp_generic.HiFi__Mic1__source";
    daemon.addSource("feed_digital", digital, "Tiger Lake-LP Smart Sound Technology Digital Microphone",
                     "pci", "internal");
    PulseAudioSource source;
    const auto microphones = source.microphones();
    // The fixture's headset plus the two sources added above. Each of them is fed by a null sink
    // with a monitor of its own, so listing monitors would push the count past 3.
    ASSERT_EQ(microphones.size(), 3U);
    EXPECT_EQ(microphones.front().uniqueID, kHeadsetSource) << "the server's order is kept";
    const auto chosen = WakePhraseDetector::preferredBuiltInMicrophone(microphones);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->uniqueID, digital);
    EXPECT_TRUE(chosen->isBuiltIn);
    EXPECT_EQ(chosen->localizedName, "Tiger Lake-LP Smart Sound Technology Digital Microphone");
}

TEST(PulseAudioSourceTest, RecordsHundredMillisecondBuffersOfTheChosenSource) {
    PulseDaemon daemon;
    PulseAudioSource source;
    SerialQueue queue("test.capture");
    auto session = source.makeSession();
    auto input = source.makeInput({kBuiltInSource, "Built-in Audio Analog Stereo"});
    ASSERT_TRUE(session->canAddInput(*input));
    // The input is moved into the session, so canAddInput has to be asked before this.
    session->addInput(std::move(input));
    ASSERT_TRUE(session->canAddOutput());
    std::mutex mutex;
    std::condition_variable got;
    std::vector<std::size_t> sizes;
    std::int32_t loudest = 0;
    CaptureOutput output;
    // Captures the locals by reference, so the session has to be stopped before they go out of
    // scope. The mutex shares the sizes and the peak with the waiting test thread.
    output.onBuffer = [&](const AudioBuffer& buffer) {
        std::lock_guard lock(mutex);
        sizes.push_back(buffer.size());
        for (const auto s : buffer) {
            // The 32-bit type has room for 32768, the magnitude of the lowest 16-bit sample, which
            // a 16-bit integer can't hold.
            loudest = std::max<std::int32_t>(loudest, std::abs(s));
        }
        got.notify_all();
    };
    session->setOutput(output, queue);
    // The session is started and stopped on the queue given to setOutput; sync returns once the
    // call has finished there.
    queue.sync([&] { session->startRunning(); });
    const auto speech = speechFile(daemon.dir(), "hello", "hello there");
    daemon.waitForPlayer(daemon.play(speech));
    {
        std::unique_lock lock(mutex);
        // Ten buffers are one second of sound. The predicate is checked before any waiting, so
        // buffers that arrived while the player ran count.
        ASSERT_TRUE(got.wait_for(lock, 5s, [&] { return sizes.size() >= 10; }));
        // At 16000 samples a second, 100 ms is 16000 * 0.1 = 1600 samples.
        EXPECT_THAT(sizes, ::testing::Each(1600U));
        // Buffers of the right size could still hold nothing but silence; a peak above 1000 shows
        // that sound came through.
        EXPECT_GT(loudest, 1000) << "the played speech arrives";
    }
    queue.sync([&] { session->stopRunning(); });
    // Repeated on purpose: stopping a session that is already stopped has to be harmless.
    queue.sync([&] { session->stopRunning(); });
}

TEST(PulseAudioSourceTest, NoServerIsAPlatformError) {
    const test::TemporaryDirectory empty("zelvo-nopulse");
    // Both variables stay set for the rest of the process; a later PulseDaemon overwrites them
    // with its own directory.
    setenv("XDG_RUNTIME_DIR", empty.path().c_str(), 1);
    setenv("HOME", empty.path().c_str(), 1);
    PulseAudioSource source;
    try {
        source.microphones();
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the error's fields are checked as well.
        ADD_FAILURE() << "listing without a server succeeded";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.domain, "PulseAudio");
        EXPECT_THAT(error.description, ::testing::StartsWith("Cannot connect to the sound server"));
    }
}

TEST(LiveDetectionTest, HearsTheCallOnceFromTheBuiltInMicrophoneOnly) {
    PulseDaemon daemon;
    const auto call = speechFile(daemon.dir(), "call", "hey James, can you come here");
    // Minsu is one of the phrases listened for but is spoken only into the headset, so recording
    // the wrong source would show up as a second call.
    const auto other = speechFile(daemon.dir(), "other", "hey Minsu, can you come here", "awb");
    auto heard = std::make_shared<Heard>();
    auto detector = startDetector(heard, {"James", "Minsu"});
    std::this_thread::sleep_for(300ms);  // the stream connects
    // Not waited for here, so the headset's sentence and the one for the built-in microphone play
    // at the same time.
    const auto headset = daemon.play(other, "feed_headset");
    daemon.waitForPlayer(daemon.play(call));
    daemon.waitForPlayer(headset);
    heard->waitFor(2s, [](Heard&) { return false; });  // the last words and any late report
    // Stopped before the lock is taken: the callbacks need the same mutex, so a stop that waited
    // for one of them while the test held it would never return.
    detector->stop();
    std::lock_guard lock(heard->mutex);
    // Matches the whole list, so a second report of James fails just as a missing one does.
    EXPECT_THAT(heard->calls, ElementsAre("James"));
    EXPECT_THAT(heard->errors, IsEmpty());
}

// A desktop's USB microphone and webcam, and a USB headset.
constexpr const char* kUsbSource = "alsa_input.usb-Blue_Yeti-00.analog-stereo";
constexpr const char* kWebcamSource = "alsa_input.usb-046d_HD_Webcam_C615-02.analog-stereo";

// The order of the calls matters: OffersTheDesktopSourcesOnly expects the USB microphone ahead of
// the webcam.
void addDesktopSources(PulseDaemon& daemon) {
    daemon.addSource("feed_usb", kUsbSource, "Yeti Stereo Microphone", "usb", "microphone");
    daemon.addSource("feed_webcam", kWebcamSource, "HD Webcam C615", "usb", "webcam");
    // Shares the usb bus with the two sources above, so only the form factor tells it apart as a
    // headset.
    daemon.addSource("feed_usb_headset", "alsa_input.usb-Logitech_H390-00.mono-fallback", "H390 Headset",
                     "usb", "headset");
}

// What the panel offers besides the automatic choice: not the built-in source, no headset (USB or
// Bluetooth), no monitor of an output.
TEST(MicrophoneChoiceTest, OffersTheDesktopSourcesOnly) {
    PulseDaemon daemon;
    addDesktopSources(daemon);
    PulseAudioSource source;
    const auto all = withoutDefault(source.microphones());
    std::vector<std::string> names;
    for (const auto& m : WakePhraseDetector::selectableMicrophones(all)) {
        names.push_back(m.uniqueID);
    }
    // Two of five sources remain: the fixture's headset, the built-in source and the USB headset
    // are left out.
    EXPECT_THAT(names, ElementsAre(kUsbSource, kWebcamSource));
    EXPECT_THAT(all, Contains(MicrophoneDevice{kUsbSource, "Yeti Stereo Microphone", false, false}));
    EXPECT_THAT(all, Contains(MicrophoneDevice{"alsa_input.usb-Logitech_H390-00.mono-fallback",
                                               "H390 Headset", false, true}));
}

// A chosen source is recorded instead of the built-in one; one that is gone leaves the built-in one.
TEST(LiveDetectionTest, RecordsFromTheChosenSource) {
    PulseDaemon daemon;
    addDesktopSources(daemon);
    const auto call = speechFile(daemon.dir(), "call", "hey James, can you come here");
    const auto other = speechFile(daemon.dir(), "other", "hey Minsu, can you come here", "awb");
    // James is spoken into the USB source and Minsu into the built-in one, so the phrase heard
    // tells which source was recorded. The second row names a source that doesn't exist and
    // expects Minsu.
    for (const auto& [chosen, expected] : std::vector<std::pair<std::string, std::string>>{
             {kUsbSource, "James"}, {"alsa_input.gone", "Minsu"}}) {
        // A fresh record and detector for each row, so calls from the first can't count in the
        // second.
        auto heard = std::make_shared<Heard>();
        auto detector = startDetector(heard, {"James", "Minsu"}, chosen);
        std::this_thread::sleep_for(300ms);  // the stream connects
        const auto builtIn = daemon.play(other);
        daemon.waitForPlayer(daemon.play(call, "feed_usb"));
        daemon.waitForPlayer(builtIn);
        heard->waitFor(2s, [](Heard&) { return false; });
        detector->stop();
        std::lock_guard lock(heard->mutex);
        EXPECT_THAT(heard->calls, ElementsAre(expected)) << chosen;
        EXPECT_THAT(heard->errors, IsEmpty()) << chosen;
    }
}

// A desktop PC: no built-in microphone, a USB one the server takes as its default. Automatic
// records from it; with the default a headset's, nothing is taken.
TEST(LiveDetectionTest, WithoutABuiltInMicrophoneTheDefaultSourceListens) {
    PulseDaemon daemon(false);
    addDesktopSources(daemon);
    daemon.setDefaultSource(kUsbSource);
    PulseAudioSource source;
    const auto microphones = source.microphones();
    const auto automatic = WakePhraseDetector::automaticMicrophone(microphones);
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->uniqueID, kUsbSource);
    EXPECT_TRUE(automatic->isDefault);

    const auto call = speechFile(daemon.dir(), "call", "hey James, can you come here");
    auto heard = std::make_shared<Heard>();
    auto detector = startDetector(heard, {"James"});
    std::this_thread::sleep_for(300ms);  // the stream connects
    daemon.waitForPlayer(daemon.play(call, "feed_usb"));
    heard->waitFor(2s, [](Heard&) { return false; });
    detector->stop();
    {
        std::lock_guard lock(heard->mutex);
        EXPECT_THAT(heard->calls, ElementsAre("James"));
        EXPECT_THAT(heard->errors, IsEmpty());
    }

    // The USB microphone is still there, but a headset as default must not lead to it being picked
    // instead. The sources are listed again because the earlier list still carries the old default
    // flag.
    daemon.setDefaultSource(kHeadsetSource);
    EXPECT_EQ(WakePhraseDetector::automaticMicrophone(source.microphones()), std::nullopt);
}

// Sources coming and going reach the watch, and so does the server going away.
TEST(PulseAudioSourceTest, TheWatchSeesSourcesComeAndGo) {
    PulseDaemon daemon;
    PulseAudioSource source;
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    auto watch = source.watchMicrophones([&] {
        std::lock_guard lock(mutex);
        ++changes;
        changed.notify_all();
    });
    // Uses up what it has seen by setting the counter back to 0, so the next wait needs a new
    // change.
    auto waitForChange = [&](const char* what) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return changes > 0; })) << what;
        changes = 0;
    };
    ASSERT_TRUE(watch->isWatching());
    const auto module =
        daemon.addSource("feed_usb", kUsbSource, "Yeti Stereo Microphone", "usb", "microphone");
    waitForChange("plugged in");
    // addSource loads a null sink and then the remap source, so one plug-in can cause several
    // notifications. Late ones are let in and then cleared, or they would pass for the unplugging.
    std::this_thread::sleep_for(300ms);  // the rest of that change
    {
        std::lock_guard lock(mutex);
        changes = 0;
    }
    // Unloads only the remap module; the null sink feed_usb stays loaded.
    daemon.removeSource(module);
    waitForChange("unplugged");
    daemon.kill();
    {
        std::unique_lock lock(mutex);
        // Waits for the watch's own state, not the counter, because a notification alone doesn't
        // show that watching has ended.
        EXPECT_TRUE(changed.wait_for(lock, 5s, [&] { return !watch->isWatching(); })) << "server gone";
    }
    watch.reset();
    EXPECT_THROW(source.watchMicrophones([] {}), PlatformError);
}

TEST(LiveDetectionTest, ASentenceWithoutAPhraseReportsNothing) {
    PulseDaemon daemon;
    const auto sentence = speechFile(daemon.dir(), "plain", "can you pass me the salt please");
    auto heard = std::make_shared<Heard>();
    auto detector = startDetector(heard, {"James"});
    std::this_thread::sleep_for(300ms);
    daemon.waitForPlayer(daemon.play(sentence));
    // That nothing is reported can only be shown by waiting the time out.
    heard->waitFor(2s, [](Heard&) { return false; });
    detector->stop();
    std::lock_guard lock(heard->mutex);
    EXPECT_THAT(heard->calls, IsEmpty());
    EXPECT_THAT(heard->errors, IsEmpty());
}

TEST(LiveDetectionTest, OnlyAHeadsetIsMicrophoneMissing) {
    // Leaves the fixture's headset as the only source, which the detector must not fall back on.
    PulseDaemon daemon(false);
    auto heard = std::make_shared<Heard>();
    auto detector = startDetector(heard, {"James"});
    ASSERT_TRUE(heard->waitFor(5s, [](Heard& h) { return !h.errors.empty(); }));
    detector->stop();
    std::lock_guard lock(heard->mutex);
    EXPECT_THAT(heard->errors, ElementsAre(DetectionError(AppError::microphoneMissing())));
}

TEST(LiveDetectionTest, TheDaemonGoingAwayReachesOnError) {
    PulseDaemon daemon;
    auto heard = std::make_shared<Heard>();
    auto detector = startDetector(heard, {"James"});
    // Gives the stream time to connect, so that the kill hits a running recording and not the
    // start.
    std::this_thread::sleep_for(500ms);
    daemon.kill();
    ASSERT_TRUE(heard->waitFor(5s, [](Heard& h) { return !h.errors.empty(); }));
    detector->stop();
    std::lock_guard lock(heard->mutex);
    // Has to stop the test on failure, since front() on an empty vector is undefined. It also
    // requires that the loss is reported just once.
    ASSERT_EQ(heard->errors.size(), 1U);
    const auto* platform = heard->errors.front().platformError();
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->domain, "PulseAudio");
    EXPECT_THAT(platform->description, ::testing::StartsWith("The sound server went away"));
}

TEST(LiveDetectionTest, TheMicrophoneDisappearingReachesOnError) {
    PulseDaemon daemon;
    auto heard = std::make_shared<Heard>();
    auto detector = startDetector(heard, {"James"});
    std::this_thread::sleep_for(500ms);
    // The server itself keeps running, so this is the loss of one source and not of the
    // connection.
    daemon.removeBuiltInSource();
    ASSERT_TRUE(heard->waitFor(5s, [](Heard& h) { return !h.errors.empty(); }));
    detector->stop();
    std::lock_guard lock(heard->mutex);
    ASSERT_EQ(heard->errors.size(), 1U);
    // The message names the source by its description, not by its ID.
    EXPECT_EQ(heard->errors.front().localizedDescription(),
              "The microphone Built-in Audio Analog Stereo is no longer available.");
}

TEST(LiveDetectionTest, ZelvoListenPrintsTheCallAndEndsOnInterrupt) {
    PulseDaemon daemon;
    const auto call = speechFile(daemon.dir(), "call", "hey James, can you come here");
    const auto out = daemon.dir() + "/listen.jsonl";
    const auto zelvo = std::string(std::getenv("ZELVO_BINARY_DIR")) + "/bin/zelvo";
    // The child inherits the environment PulseDaemon has set, which leads it to the private
    // server. Its standard output goes to the file.
    const auto listener = spawn({zelvo, "listen", "--locale", "en-US", "--phrase", "James"}, out);
    std::this_thread::sleep_for(800ms);
    daemon.waitForPlayer(daemon.play(call));
    std::this_thread::sleep_for(1500ms);
    kill(listener, SIGINT);
    // The program has to handle the interrupt and exit normally: if SIGINT killed it, waitExit
    // would return 128 + 2 = 130.
    EXPECT_EQ(waitExit(listener), 0);
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1U);
    // The pattern has to match the whole line, for example {"t":2.41,"phrase":"James"}.
    EXPECT_THAT(lines.front(), ::testing::MatchesRegex(R"(\{"t":[0-9.]+,"phrase":"James"\})"));
}

}  // namespace
}  // namespace zelvo
