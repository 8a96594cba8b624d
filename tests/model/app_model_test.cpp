// SPDX-License-Identifier: Apache-2.0
#include "model/app_model.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <system_error>
#include <thread>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/app_locale.h"
#include "common/texts.h"
#include "model/settings_store.h"
#include "model_doubles.h"
#include "support/expected_language.h"
#include "support/temporary_directory.h"
#include "support/test_exit.h"

namespace fs = std::filesystem;
using namespace zelvo;
using namespace zelvo::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Takes the wording that appText selects, so the tests compare with the text the model shows in
// the current language instead of fixing one language.
QString T(const char* korean, const char* english) {
    return QString::fromStdString(appText(korean, english));
}
// For sentences put together at run time, such as a microphone's name inside a message. Two
// literals still choose the overload above, which fits them without a conversion.
QString T(const std::string& korean, const std::string& english) {
    return QString::fromStdString(appText(korean, english));
}

// Keeps the event loop running while it polls, which lets results from worker threads arrive.
// After 5 s it returns false, so callers wrap it in ASSERT_TRUE to stop a test whose later checks
// would make no sense.
bool waitUntil(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 5000);
}

// Runs everything already posted to the GUI thread.
void drain() {
    // Handling one event can post the next, hence several rounds. This does not wait for other
    // threads: work still running on a worker needs waitUntil.
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A missing key and a value of another type both read as nullopt. A string stored under a key that
// is asked for as bool thus looks absent, so tests that need to know whether the key exists ask
// contains() or the map itself.
template <typename T>
std::optional<T> stored(const MemorySettingsStore& store, const char* key) {
    const auto it = store.values.find(key);
    if (it == store.values.end() || !std::holds_alternative<T>(it->second)) {
        return std::nullopt;
    }
    return std::get<T>(it->second);
}

// The refused input said next to `field`; none when nothing is (or it is said next to the other).
std::optional<QString> refusedAt(const AppModel& m, InputRefusal::Field field) {
    const auto refusal = m.inputRefusal();
    return refusal && refusal->field == field ? std::optional(refusal->text) : std::nullopt;
}

// The same shortcut that many tests put in the store as 45, 0x1200 and "K": the modifiers control
// and shift together make 0x1200. The key event carries a small "k", the setting a capital.
const HotKeySetting kCtrlShiftK{45, hotKeyModifier::control | hotKeyModifier::shift, "K"};
// The second combination, used as the newly recorded one, also when another program is meant to
// hold it.
const HotKeySetting kSuperJ{44, hotKeyModifier::command, "J"};

// Holds the doubles a model is built on and outlives the model itself, so a test can destroy one
// model and build another on the same store to play a restart. Tests set the doubles up first,
// then call one of the make methods, act on the model and read the doubles again.
class AppModelTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A test may end with a command still held. Destroying the model waits for a run in
        // flight, so the hold has to be lifted first or the teardown would block.
        airPods->release();
        model.reset();
        drain();
    }

    // Tests that play a restart reset the model before calling this again. Assigning to a live
    // model would build the new one while the old one still exists, and both would use the same
    // store.
    AppModel& make(std::shared_ptr<SettingsStore> settings = nullptr) {
        auto keys = std::make_unique<FakeHotKeys>();
        // Ownership moves to the model with the services below, and this raw pointer remains for
        // the test to press keys and read calls. It dangles from model.reset() until the next
        // make().
        hotKeys = keys.get();
        // Set before the model exists, since its constructor already registers a stored shortcut
        // and may have to meet the refusal there.
        hotKeys->refuseWith = refuseHotKeysWith;
        AppModelServices services{
            settings ? settings : store,
            airPods,
            detectors.factory(),
            std::move(keys),
            permissions,
            microphoneList(),
            [mics = microphones](std::function<void()> onChange) { return mics->watch(std::move(onChange)); },
            loginStart,
            [this] { return clock; }};
        model = std::make_unique<AppModel>(std::move(services));
        return *model;
    }

    // Setup done earlier, phrases stored, both permissions still granted.
    AppModel& makeReady(std::vector<std::string> phrases = {"Ann"}) {
        // Overwrites these two keys and leaves the others, so a test may store a mode, a shortcut
        // or a microphone before calling this. An empty list stands for a user who has removed all
        // phrases.
        store->values["permissionSetupComplete"] = true;
        store->values["wakePhrases"] = phrases;
        return make();
    }

    AppModel& makeDetecting(std::vector<std::string> phrases = {"Ann"}) {
        AppModel& m = makeReady(std::move(phrases));
        m.setDetectionEnabled(true);
        // EXPECT and not ASSERT, because an ASSERT returns without a value and cannot be used in a
        // function that returns a reference.
        EXPECT_TRUE(m.isDetectionEnabled());
        return m;
    }

    void finishCommand() {
        // Draining first matters: until the posted event is handled the busy flag is down, and the
        // wait below would be satisfied before the command had begun. The drain at the end
        // delivers what the finished command posted.
        drain();  // a detected call or a key press is posted before it becomes a command
        ASSERT_TRUE(waitUntil([&] { return !model->isCommandRunning(); }));
        drain();
    }

    std::shared_ptr<MemorySettingsStore> store = std::make_shared<MemorySettingsStore>();
    std::shared_ptr<test::BlockingAirPods> airPods = std::make_shared<test::BlockingAirPods>();
    std::shared_ptr<ScriptedPermissions> permissions = std::make_shared<ScriptedPermissions>();
    std::shared_ptr<test::ListedMicrophones> microphones = std::make_shared<test::ListedMicrophones>();
    // The lambda holds its own share of the double, so a listing that runs on another thread does
    // not depend on the fixture's member.
    std::function<std::vector<MicrophoneDevice>()> microphoneList() {
        return [mics = microphones] { return mics->list(); };
    }
    std::shared_ptr<LoginStart> loginStart;  // none: no switch
    // The recent calls' clock.
    QDateTime clock = QDateTime(QDate(2026, 3, 2), QTime(10, 42));
    // Handed to the hot-key double in make(), so a value assigned afterwards has no effect on the
    // model already built.
    std::optional<std::int32_t> refuseHotKeysWith;
    DetectorLog detectors;
    // Not owned; it points into the current model's services and is replaced by each make().
    FakeHotKeys* hotKeys = nullptr;
    std::unique_ptr<AppModel> model;  // last: goes first
};

// ---- Construction and persistence ----------------------------------------------------------

using Construction = AppModelTest;

TEST_F(Construction, FirstLaunchWithAnEmptyStore) {
    AppModel& m = make();
    EXPECT_TRUE(m.activeWakePhrases().isEmpty());
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
    EXPECT_FALSE(m.isPermissionSetupComplete());
    EXPECT_EQ(m.permissionStatusText(), T("권한 준비 필요", "Permissions required"));
    EXPECT_EQ(m.hotKeySetting(), std::nullopt);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_FALSE(m.isDetectionEnabled() || m.isCommandRunning() || m.isRecordingShortcut());
    EXPECT_EQ(m.wakePhraseDraft(), QString());
    // Defaults are held in memory and not written out, so starting the application once leaves an
    // empty store as it was.
    EXPECT_EQ(store->writes, 0);
    EXPECT_TRUE(hotKeys->calls.empty());
    EXPECT_EQ(permissions->speechQueries, 0);  // the stored flag is false: nothing to re-check
}

// An empty optional means that the key is absent, which differs from a key holding an empty list
// or a blank string. The last two fields describe the store after the constructor has run.
struct MigrationCase {
    const char* name;
    std::optional<std::vector<std::string>> wakePhrases;
    std::optional<std::string> wakePhrase;
    std::vector<std::string> active;
    std::optional<std::vector<std::string>> storedList;  // after construction
    std::optional<std::string> storedSingle;
};

class Migration : public AppModelTest, public ::testing::WithParamInterface<MigrationCase> {};

// Covers the older key with one phrase and the newer key with a list. The input keys are stored,
// the model is built, and then both the phrases in use and the two keys are checked, since reading
// and rewriting follow different rules.
TEST_P(Migration, OfTheSinglePhraseKey) {
    const auto& c = GetParam();
    if (c.wakePhrases) {
        store->values["wakePhrases"] = *c.wakePhrases;
    }
    if (c.wakePhrase) {
        store->values["wakePhrase"] = *c.wakePhrase;
    }
    AppModel& m = make();
    std::vector<std::string> active;
    for (const auto& phrase : m.activeWakePhrases()) {
        active.push_back(phrase.toStdString());
    }
    EXPECT_EQ(active, c.active);
    EXPECT_EQ(stored<std::vector<std::string>>(*store, "wakePhrases"), c.storedList);
    EXPECT_EQ(stored<std::string>(*store, "wakePhrase"), c.storedSingle);
}

// A lone "  Ann \\n" is trimmed and moved into the list, with the single key rewritten as "Ann". A
// blank one becomes an empty list and its key goes. An existing list wins even when empty, so a
// user who removed every phrase does not get the old one back. Duplicates are cleaned for use
// while the stored list stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(
        MigrationCase{"singleWithBlanksMoves",
                      std::nullopt,
                      "  Ann \n",
                      {"Ann"},
                      std::vector<std::string>{"Ann"},
                      "Ann"},
        MigrationCase{
            "blankSingleIsRemoved", std::nullopt, "   ", {}, std::vector<std::string>{}, std::nullopt},
        MigrationCase{
            "emptyListWins", std::vector<std::string>{}, "Ann", {}, std::vector<std::string>{}, "Ann"},
        MigrationCase{"duplicatesKeptInStore",
                      std::vector<std::string>{" Ann ", "ANN"},
                      std::nullopt,
                      {"Ann"},
                      std::vector<std::string>{" Ann ", "ANN"},
                      std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Construction, AStoredModeThatIsNotARawValueGivesNoiseCancellationAndStaysStored) {
    // Raw values are compared with their letter case, so "ANC" is unknown even though it resembles
    // "anc". The default applies in memory, and the unknown text is neither corrected nor removed.
    store->values["selectedMode"] = std::string("ANC");
    AppModel& m = make();
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "ANC");
    EXPECT_EQ(store->writes, 0);

    store->values["permissionSetupComplete"] = true;
    // The first model ends before the store is changed for the second. The new value "normal"
    // differs from the default, which proves that a known raw value is really read.
    model.reset();
    store->values["selectedMode"] = std::string("normal");
    EXPECT_EQ(make().selectedMode(), ListeningMode::normal);
}

TEST_F(Construction, SetupCountsOnlyWhileBothPermissionsAreStillGranted) {
    store->values["permissionSetupComplete"] = true;
    permissions->microphoneStatus = AuthorizationStatus::denied;
    AppModel& revoked = make();
    EXPECT_FALSE(revoked.isPermissionSetupComplete());
    EXPECT_EQ(revoked.permissionStatusText(), T("권한 준비 필요", "Permissions required"));
    // The stored flag survives the withdrawal. It is checked against the current permissions at
    // the start, so granting them again is enough, as the last part of this test shows, without
    // another setup.
    EXPECT_EQ(stored<bool>(*store, "permissionSetupComplete"), true);

    model.reset();
    permissions->microphoneStatus = AuthorizationStatus::authorized;
    permissions->speechStatus = AuthorizationStatus::restricted;
    // The constructor above already asked for the microphone, so the counter goes back to zero to
    // count the next model's queries alone.
    permissions->microphoneQueries = 0;
    EXPECT_FALSE(make().isPermissionSetupComplete());
    EXPECT_EQ(permissions->microphoneQueries, 0);  // speech decides first

    model.reset();
    permissions->speechStatus = AuthorizationStatus::authorized;
    AppModel& ready = make();
    EXPECT_TRUE(ready.isPermissionSetupComplete());
    EXPECT_EQ(ready.permissionStatusText(), T("권한 준비 완료", "Permissions ready"));
}

TEST_F(Construction, RegistersTheStoredShortcut) {
    store->values["hotKeyKeyCode"] = std::uint32_t{45};
    // Equality with kCtrlShiftK below shows how the number is read: 0x1200 is control and shift
    // together. Both the shown setting and the registration must carry it.
    store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
    store->values["hotKeyDisplayKey"] = std::string("K");
    AppModel& m = make();
    EXPECT_EQ(m.hotKeySetting(), kCtrlShiftK);
    EXPECT_EQ(hotKeys->registered, kCtrlShiftK);
}

// The three keys form one setting. With one of them missing the other two are not used, and no
// registration is attempted with a partial shortcut.
TEST_F(Construction, AShortcutWithoutItsDisplayKeyIsNotLoaded) {
    store->values["hotKeyKeyCode"] = std::uint32_t{45};
    store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
    AppModel& m = make();
    EXPECT_EQ(m.hotKeySetting(), std::nullopt);
    EXPECT_TRUE(hotKeys->calls.empty());
}

TEST_F(Construction, AShortcutThatCanNoLongerBeRegisteredIsStillShownWithoutAnError) {
    store->values["hotKeyKeyCode"] = std::uint32_t{45};
    store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
    store->values["hotKeyDisplayKey"] = std::string("K");
    // The refusal has to be in place before make(), as registration happens during construction.
    // The setting is still shown since it is what the user stored; hotKeys->registered tells
    // whether it is actually in force.
    refuseHotKeysWith = 10;
    AppModel& m = make();
    EXPECT_EQ(m.hotKeySetting(), kCtrlShiftK);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(hotKeys->registered, std::nullopt);
}

TEST_F(Construction, AnUnreadableSettingsFileGivesDefaultsAndSaysWhere) {
    const test::TemporaryDirectory dir("zelvo-model");
    // One value of the wrong type, a string where the key code is a number, makes the whole file
    // count as unreadable. The valid phrase beside it is therefore not used either, and the list
    // is empty.
    std::ofstream(dir / "settings.json") << R"({"wakePhrases": ["Ann"], "hotKeyKeyCode": "45"})";
    AppModel& m = make(std::make_shared<JsonSettingsStore>(dir.path()));
    EXPECT_TRUE(m.activeWakePhrases().isEmpty());
    ASSERT_TRUE(m.errorMessage().has_value());
    EXPECT_THAT(m.errorMessage()->toStdString(), HasSubstr((dir / "settings.json.corrupt-").string()));
    // The directory is a local variable and disappears at the end of this body, earlier than
    // TearDown. The model and its file-backed store have to be gone by then.
    model.reset();
}

// The headset has already changed when the write fails, so the model shows the new mode and
// reports the failed write separately. The command itself ends normally and the busy flag goes
// down.
TEST_F(Construction, AFailedSettingsWriteIsShownAndTheAppKeepsGoing) {
    AppModel& m = makeReady();
    store->failWrites = true;
    m.setAirPodsMode(ListeningMode::normal);
    finishCommand();
    EXPECT_EQ(m.selectedMode(), ListeningMode::normal);
    ASSERT_TRUE(m.errorMessage().has_value());
    EXPECT_THAT(m.errorMessage()->toStdString(), HasSubstr("/ro/zelvo/settings.json"));
    EXPECT_FALSE(m.isCommandRunning());
}

// A control on the panel may have moved itself before the model refused or repeated a value.
// Notifying on an unchanged value puts such a control back in line, so a comparison that skips
// equal values would break it.
TEST_F(Construction, EveryAssignmentNotifiesAlsoWithTheSameValue) {
    AppModel& m = makeReady();
    QSignalSpy detection(&m, &AppModel::isDetectionEnabledChanged);
    QSignalSpy draft(&m, &AppModel::wakePhraseDraftChanged);
    m.setDetectionEnabled(false);
    m.setDetectionEnabled(false);
    m.setWakePhraseDraft(QStringLiteral("x"));
    m.setWakePhraseDraft(QStringLiteral("x"));
    EXPECT_EQ(detection.count(), 2);
    EXPECT_EQ(draft.count(), 2);
    EXPECT_EQ(draft.at(1).at(0).toString(), QStringLiteral("x"));
}

TEST_F(Construction, FailWhileDetectingStopsTheDetector) {
    AppModel& m = makeDetecting();
    // A detector error goes through fail().
    detectors.last().error(AppError::microphoneMissing());
    // The error travels through the event queue, and neither the message nor the stop is there
    // until it has been delivered.
    drain();
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(AppError::microphoneMissing().errorDescription()));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.last().stopCount, 1);
}

// ---- Permission setup ------------------------------------------------------------------------

using PermissionSetup = AppModelTest;

// Follows one setup from start to end through the status texts, in the order speech, microphone,
// helper, finished. The prepared mode differs from the initial one, so the selected and the stored
// mode must come from the helper's answer.
TEST_F(PermissionSetup, AllGrantedAndAirPodsInTransparency) {
    AppModel& m = make();
    airPods->onPrepare([] { return ListeningMode::transparency; });
    QSignalSpy status(&m, &AppModel::permissionStatusTextChanged);
    QSignalSpy running(&m, &AppModel::isCommandRunningChanged);
    m.preparePermissions();
    // Both permissions are decided already, yet the helper step runs elsewhere, so the command is
    // still busy when preparePermissions returns.
    EXPECT_TRUE(m.isCommandRunning());
    finishCommand();

    QStringList texts;
    for (const auto& args : status) {
        texts << args.at(0).toString();
    }
    EXPECT_EQ(texts, (QStringList{
                         T("음성 인식 모델 확인 중", "Checking the speech model"),
                         T("마이크 확인 중", "Checking the microphone"),
                         T("Bluetooth와 AirPods 도우미 확인 중", "Checking Bluetooth and the AirPods helper"),
                         T("권한 준비 완료", "Permissions ready")}));
    EXPECT_TRUE(m.isPermissionSetupComplete());
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "transparency");
    EXPECT_EQ(stored<bool>(*store, "permissionSetupComplete"), true);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    // Up once at the start and down once at the end: the steps between belong to one command and
    // do not release the flag.
    EXPECT_EQ(running.count(), 2);
    // The counters cannot be negative, so a sum of zero means neither prompt was shown. A
    // permission that is already granted is not asked for again.
    EXPECT_EQ(permissions->speechPrompts + permissions->microphonePrompts, 0);
}

// Starting at every login is the user's own choice, made with the panel's switch: a successful
// first setup does not make it.
TEST_F(PermissionSetup, ASuccessfulSetupLeavesStartAtLoginOff) {
    const test::TemporaryDirectory dir("zelvo-setup-login");
    const fs::path entry = dir / "autostart" / "zelvo.desktop";
    // Given to the fixture before make(), which passes it on to the services; without it the model
    // offers no switch. The autostart folder does not exist yet, so switching on has to create it
    // along with the entry.
    loginStart = std::make_shared<LoginStart>(entry, "/usr/bin/zelvo");
    AppModel& m = make();
    EXPECT_TRUE(m.isLoginStartAvailable());
    m.preparePermissions();
    finishCommand();
    EXPECT_TRUE(m.isPermissionSetupComplete());
    EXPECT_FALSE(m.isLoginStartEnabled());
    EXPECT_FALSE(fs::exists(entry));
    m.setLoginStartEnabled(true);
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(m.isLoginStartEnabled());
}

// The steps stop at the first refusal. A denied speech prompt means the microphone is not even
// queried and the helper does not run, while the failure is stored as an explicit false instead of
// leaving the key absent.
TEST_F(PermissionSetup, SpeechRefusedAtThePromptEndsBeforeTheMicrophone) {
    permissions->speechStatus = AuthorizationStatus::notDetermined;
    permissions->speechPromptAnswer = AuthorizationStatus::denied;
    AppModel& m = make();
    m.preparePermissions();
    finishCommand();
    EXPECT_EQ(permissions->speechPrompts, 1);
    EXPECT_EQ(permissions->microphoneQueries, 0);
    EXPECT_EQ(m.errorMessage(),
              T("음성 인식 권한을 허용해야 합니다.", "Speech Recognition permission is required."));
    EXPECT_EQ(m.permissionStatusText(), T("권한 준비 필요", "Permissions required"));
    EXPECT_EQ(stored<bool>(*store, "permissionSetupComplete"), false);
    EXPECT_FALSE(m.isPermissionSetupComplete());
    EXPECT_EQ(airPods->prepareCalls(), 0);
}

// No answers are set here, so the prompts give the double's default one. One prompt for each
// permission and a finished setup show that a grant just given counts like an older one.
TEST_F(PermissionSetup, PromptsThatAreGrantedGoOnToBluetooth) {
    permissions->speechStatus = AuthorizationStatus::notDetermined;
    permissions->microphoneStatus = AuthorizationStatus::notDetermined;
    AppModel& m = make();
    m.preparePermissions();
    finishCommand();
    EXPECT_EQ(permissions->speechPrompts, 1);
    EXPECT_EQ(permissions->microphonePrompts, 1);
    EXPECT_TRUE(m.isPermissionSetupComplete());
}

TEST_F(PermissionSetup, MicrophoneDeniedEarlierFailsAtOnce) {
    permissions->microphoneStatus = AuthorizationStatus::denied;
    AppModel& m = make();
    m.preparePermissions();
    // Both decided already: the outcome is there before preparePermissions returns.
    EXPECT_FALSE(m.isCommandRunning());
    EXPECT_EQ(m.errorMessage(), T("마이크 권한을 허용해야 합니다.", "Microphone permission is required."));
    // A denied permission is final for the application: it fails the setup without prompting
    // again. The prompt belongs to the undetermined state.
    EXPECT_EQ(permissions->microphonePrompts, 0);
    EXPECT_EQ(airPods->prepareCalls(), 0);
}

// Absence of the headset proves nothing against the setup, since the helper ran and could tell.
// The setup therefore completes without a message, and the stored mode "normal" stays because no
// mode was read.
TEST_F(PermissionSetup, AirPodsNotConnectedStillCompletes) {
    store->values["selectedMode"] = std::string("normal");
    AppModel& m = make();
    airPods->onPrepare([]() -> ListeningMode { throw AppError::airPodsNotConnected(); });
    m.preparePermissions();
    finishCommand();
    EXPECT_TRUE(m.isPermissionSetupComplete());
    EXPECT_EQ(m.selectedMode(), ListeningMode::normal);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(m.permissionStatusText(), T("권한 준비 완료", "Permissions ready"));
}

// Runs the setup on one model with changing helper answers: an application error, a platform
// error, then success. That order also shows that the second failure replaces the first one's text
// and details.
TEST_F(PermissionSetup, AFailingHelperFailsTheSetupWithItsText) {
    AppModel& m = make();
    airPods->onPrepare(
        []() -> ListeningMode { throw AppError::helperMissing("/opt/zelvo/libexec/tolvane"); });
    m.preparePermissions();
    finishCommand();
    EXPECT_FALSE(m.isPermissionSetupComplete());
    // Said for the user; the helper's own text behind it.
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(appText(TextId::helperMissingSummary)));
    EXPECT_EQ(m.errorDetails(),
              QStringLiteral("AirPods helper was not found at /opt/zelvo/libexec/tolvane."));
    EXPECT_EQ(stored<bool>(*store, "permissionSetupComplete"), false);

    // A platform error is shown by its own description, behind the same kind of sentence.
    airPods->onPrepare([]() -> ListeningMode {
        throw std::system_error(std::make_error_code(std::errc::permission_denied), "cannot start tolvane");
    });
    m.preparePermissions();
    finishCommand();
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(appText(TextId::helperNotStartedSummary)));
    ASSERT_TRUE(m.errorDetails().has_value());
    // The text of a std::system_error is the given prefix followed by the platform's own wording
    // for the code, so the test looks for the prefix instead of comparing the whole.
    EXPECT_THAT(m.errorDetails()->toStdString(), HasSubstr("cannot start tolvane"));

    // A retry that gets as far clears the details with the message.
    airPods->onPrepare([] { return ListeningMode::anc; });
    m.preparePermissions();
    finishCommand();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(m.errorDetails(), std::nullopt);
}

TEST_F(PermissionSetup, ASecondCallWhileOneRunsDoesNothing) {
    AppModel& m = make();
    airPods->hold();
    m.preparePermissions();
    // One waiting call means the worker has reached the helper step and is blocked there. The
    // second request is then certain to arrive while the first setup is running.
    ASSERT_TRUE(waitUntil([&] { return airPods->waiting() == 1; }));
    // Attached after the first setup has announced its steps, so any text counted here would come
    // from the second call.
    QSignalSpy status(&m, &AppModel::permissionStatusTextChanged);
    m.preparePermissions();
    m.setAirPodsMode(ListeningMode::normal);  // the first setup is still running: not complete yet
    EXPECT_EQ(m.errorMessage(), T("먼저 권한 준비를 완료해 주세요.", "Complete permission setup first."));
    EXPECT_EQ(status.count(), 0);
    airPods->release();
    finishCommand();
    EXPECT_EQ(airPods->prepareCalls(), 1);
    EXPECT_TRUE(airPods->setModeCalls().empty());
}

// The earlier setup still counts while it is repeated, in contrast to a first setup, which answers
// a mode request with a message. Requests from the panel and the shortcut are dropped, not queued:
// after the release no mode was set and the callback did not run.
TEST_F(PermissionSetup, ARerunDropsModeRequestsSilently) {
    AppModel& m = makeReady();
    airPods->hold();
    m.preparePermissions();
    ASSERT_TRUE(waitUntil([&] { return airPods->waiting() == 1; }));
    bool succeeded = false;
    m.setAirPodsMode(ListeningMode::normal, [&] { succeeded = true; });
    hotKeys->press();
    drain();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    airPods->release();
    finishCommand();
    EXPECT_TRUE(airPods->setModeCalls().empty());
    EXPECT_FALSE(succeeded);
}

// The failed setup does not itself stop a detector that is running. The next detected call needs
// the completed setup, finds it missing, and that failure ends detection with its own message.
TEST_F(PermissionSetup, AFailedRerunLeavesDetectionOnUntilTheNextCall) {
    AppModel& m = makeDetecting();
    airPods->onPrepare([]() -> ListeningMode { throw AppError::helperTimedOut(); });
    m.preparePermissions();
    finishCommand();
    EXPECT_FALSE(m.isPermissionSetupComplete());
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(appText(TextId::helperTimedOutSummary)));
    EXPECT_EQ(m.errorDetails(), QStringLiteral("AirPods helper timed out."));

    detectors.last().detect("Ann");
    drain();
    EXPECT_EQ(m.errorMessage(), T("먼저 권한 준비를 완료해 주세요.", "Complete permission setup first."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.last().stopCount, 1);
}

TEST_F(PermissionSetup, ADestroyedModelIgnoresTheLatePromptAnswer) {
    permissions->speechStatus = AuthorizationStatus::notDetermined;
    AppModel& m = make();
    m.preparePermissions();  // the answer is posted, not yet handled
    // The model goes while the answer sits in the event queue. Delivering it afterwards must
    // neither touch the destroyed object nor carry the setup on to the helper, which the unchanged
    // call count confirms.
    model.reset();
    drain();  // nothing to crash into
    EXPECT_EQ(airPods->prepareCalls(), 0);
}

// ---- Detection control and call handling ------------------------------------------------------

using Detection = AppModelTest;

// The input is what an earlier run left behind, the output whether the new model listens. An
// absent detection key is a case of its own and must count as off.
struct RestoreCase {
    const char* name;
    std::optional<bool> stored;  // "detectionEnabled"; absent: an older file without it
    bool setupComplete;
    std::vector<std::string> phrases;
    bool listens;
};

class DetectionRestore : public AppModelTest, public ::testing::WithParamInterface<RestoreCase> {};

// Detection that was on when Zelvo last ended listens again at start, once the setup is done.
TEST_P(DetectionRestore, AtStart) {
    const RestoreCase& c = GetParam();
    if (c.stored) {
        store->values["detectionEnabled"] = *c.stored;
    }
    store->values["permissionSetupComplete"] = c.setupComplete;
    store->values["wakePhrases"] = c.phrases;
    // The wish to listen is read in the constructor, so the test only builds the model and touches
    // no switch.
    AppModel& m = make();
    drain();
    EXPECT_EQ(m.isDetectionEnabled(), c.listens);
    // Counting the created detectors catches one that was started and stopped again, which the
    // switch alone would hide.
    EXPECT_EQ(detectors.created.size(), c.listens ? 1u : 0u);
    if (c.listens) {
        EXPECT_EQ(detectors.last().startedPhrases, c.phrases);
        EXPECT_EQ(m.errorMessage(), std::nullopt);
    }
    if (!c.setupComplete) {
        EXPECT_EQ(store->values.count("detectionEnabled"), c.stored ? 1u : 0u) << "left for a later start";
    }
}

// Listening needs both the stored wish and the finished setup. In onButSetupIncomplete the wish is
// there, but the detector is not started and the stored value stays for a start at which the setup
// is complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, DetectionRestore,
    ::testing::Values(RestoreCase{"olderFileMeansOff", std::nullopt, true, {"Ann"}, false},
                      RestoreCase{"storedOff", false, true, {"Ann"}, false},
                      RestoreCase{"storedOn", true, true, {"Ann", "James"}, true},
                      RestoreCase{"onButSetupIncomplete", true, false, {"Ann"}, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Detection, TheSwitchIsStoredAndQuittingKeepsIt) {
    AppModel& m = makeReady();
    m.setDetectionEnabled(false);
    EXPECT_FALSE(store->contains("detectionEnabled")) << "off needs no key";
    m.setDetectionEnabled(true);
    EXPECT_EQ(stored<bool>(*store, "detectionEnabled"), true);
    // Destroying the model also ends listening, but not as the user's decision. If that path
    // stored "off", detection would not come back at the next start.
    model.reset();  // quitting (or the session ending) while listening
    EXPECT_EQ(stored<bool>(*store, "detectionEnabled"), true);

    AppModel& again = make();
    // On right after construction, with no drain in between: the restored switch is set
    // synchronously.
    EXPECT_TRUE(again.isDetectionEnabled());
    again.setDetectionEnabled(false);
    EXPECT_EQ(stored<bool>(*store, "detectionEnabled"), false);
}

// A failure counts like switching off by hand. The stored value follows, so the next start does
// not run into the same failure unasked.
TEST_F(Detection, AFailureThatTurnsItOffIsStored) {
    AppModel& m = makeDetecting();
    detectors.last().error(DetectionError(AppError::microphoneMissing()));
    drain();
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(stored<bool>(*store, "detectionEnabled"), false);
}

// A stored "on" with no phrase left reports it as a switch turned on would.
TEST_F(Detection, RestoredWithoutPhrasesSaysSo) {
    store->values["detectionEnabled"] = true;
    AppModel& m = makeReady({});
    // No event loop has run yet, so the missing phrase is found and reported while the model is
    // being built.
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(m.errorMessage(), T("호출어를 먼저 추가해야 합니다.", "Add a call phrase first."));
    EXPECT_EQ(stored<bool>(*store, "detectionEnabled"), false);
}

TEST_F(Detection, NeedsTheSetupAndAPhrase) {
    AppModel& notReady = make();
    QSignalSpy switchSpy(&notReady, &AppModel::isDetectionEnabledChanged);
    notReady.setDetectionEnabled(true);
    EXPECT_EQ(notReady.errorMessage(),
              T("먼저 권한 준비를 완료해 주세요.", "Complete permission setup first."));
    EXPECT_FALSE(notReady.isDetectionEnabled());
    EXPECT_EQ(switchSpy.count(), 1);  // the switch is told to go back off
    EXPECT_TRUE(detectors.created.empty());

    model.reset();
    // Neither entry contains a letter or a digit, so cleaning leaves an empty list. Having stored
    // entries is not enough; a phrase must remain that can be matched.
    AppModel& noPhrase = makeReady({"  ", "!!"});
    noPhrase.setDetectionEnabled(true);
    EXPECT_EQ(noPhrase.errorMessage(), T("호출어를 먼저 추가해야 합니다.", "Add a call phrase first."));
    EXPECT_FALSE(noPhrase.isDetectionEnabled());
    EXPECT_TRUE(detectors.created.empty());
}

// Switching on while already on leaves the running detector alone instead of replacing it. It
// receives the cleaned list, in which \" Ann \" and \"ann\" are one phrase, and the recogniser's
// locale follows the language of the build.
TEST_F(Detection, OnTwiceStartsOneDetectorForTheBuildLocale) {
    AppModel& m = makeReady({" Ann ", "ann", "James"});
    m.setDetectionEnabled(true);
    m.setDetectionEnabled(true);
    ASSERT_EQ(detectors.created.size(), 1u);
    EXPECT_EQ(detectors.last().startCount, 1);
    EXPECT_EQ(detectors.last().localeIdentifier, zelvo::test::expectEnglish() ? "en-US" : "ko-KR");
    EXPECT_THAT(detectors.last().startedPhrases, ElementsAre("Ann", "James"));
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

TEST_F(Detection, OffTwiceStopsOnceAndKeepsTheBanner) {
    AppModel& m = makeDetecting();
    airPods->onSetMode([](ListeningMode) { throw AppError::airPodsNotConnected(); });
    m.setAirPodsMode(ListeningMode::normal);
    finishCommand();
    // A message from an earlier command has to be present, otherwise the last check could not show
    // that switching off leaves it in place.
    ASSERT_TRUE(m.errorMessage().has_value());
    m.setDetectionEnabled(false);
    m.setDetectionEnabled(false);
    EXPECT_EQ(detectors.last().stopCount, 1);
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_TRUE(m.errorMessage().has_value());
}

// The detector fails while start() is still running. The report is queued, so detection is on for
// a moment and goes off when the event is handled, and the detector that failed is still stopped
// properly.
TEST_F(Detection, AnErrorDuringStartSwitchesDetectionOff) {
    detectors.errorOnStart = DetectionError(AppError::speechUnavailable("ko-KR"));
    AppModel& m = makeReady();
    m.setDetectionEnabled(true);
    drain();
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Speech recognizer is unavailable for ko-KR."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.last().stopCount, 1);
}

// A listening process that died is started again by the detector: the model says so once, on the
// banner until the panel is closed, and keeps detection, phrases, mode and microphone as they were.
TEST_F(Detection, ARestartedListenerIsSaidOnceAndChangesNothing) {
    AppModel& m = makeDetecting();
    const QString microphone = m.microphoneChoice();
    const auto detectorsBefore = detectors.created.size();
    const QStringList phrases = m.activeWakePhrases();
    const ListeningMode mode = m.selectedMode();
    const std::string why = "Listening stopped (the recogniser crashed). Zelvo is starting it again.";
    // Two reports with the same text arrive before any is handled. Comparing the banner with the
    // single sentence makes sure the repeated text is not appended to itself.
    detectors.last().restart(why);
    detectors.last().restart(why);
    drain();
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(why)) << "said once";
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.created.size(), detectorsBefore) << "the detector restarts its own process";
    EXPECT_EQ(detectors.last().stopCount, 0);
    EXPECT_EQ(m.activeWakePhrases(), phrases);
    EXPECT_EQ(m.selectedMode(), mode);
    EXPECT_EQ(m.microphoneChoice(), microphone);
    m.noticeSeen();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    // A stopped detector's late word is not said.
    auto& old = detectors.last();
    m.setDetectionEnabled(false);
    old.restart(why);
    drain();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

TEST_F(Detection, AnErrorQueuedBeforeTheSwitchGoesOffIsDropped) {
    AppModel& m = makeDetecting();
    // The error is posted but not delivered when the switch goes off. By the time it arrives it
    // belongs to a detector the user has already ended, and showing it would report a problem with
    // something no longer running.
    detectors.last().error(PlatformError{"PulseAudio", "Connection refused"});
    m.setDetectionEnabled(false);
    drain();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

TEST_F(Detection, ACallSwitchesToTransparencyThenAnnounces) {
    AppModel& m = makeDetecting();
    QStringList announced;
    m.onCallDetected = [&](const QString& phrase) {
        // The mode is in place and the busy flag down before the notice.
        EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
        EXPECT_FALSE(m.isCommandRunning());
        announced << phrase;
    };
    detectors.last().detect("Ann");
    ASSERT_TRUE(waitUntil([&] { return !announced.isEmpty(); }));
    drain();
    EXPECT_EQ(announced, QStringList{QStringLiteral("Ann")});
    EXPECT_THAT(airPods->setModeCalls(), ElementsAre(ListeningMode::transparency));
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "transparency");
    EXPECT_TRUE(m.isDetectionEnabled());
}

// The headset is held in the first command, so the second call surely meets a busy model. It is
// dropped and not saved for later: after the release there is one announcement and one mode
// change.
TEST_F(Detection, ASecondCallWhileTheFirstRunsIsDropped) {
    AppModel& m = makeDetecting({"Ann", "James"});
    QStringList announced;
    m.onCallDetected = [&](const QString& phrase) { announced << phrase; };
    airPods->hold();
    detectors.last().detect("Ann");
    ASSERT_TRUE(waitUntil([&] { return airPods->waiting() == 1; }));
    detectors.last().detect("James");
    drain();
    airPods->release();
    finishCommand();
    EXPECT_EQ(announced, QStringList{QStringLiteral("Ann")});
    EXPECT_EQ(airPods->setModeCalls().size(), 1u);
}

TEST_F(Detection, ACallWhileAirPodsAreDisconnectedKeepsDetecting) {
    AppModel& m = makeDetecting();
    int announced = 0;
    m.onCallDetected = [&](const QString&) { ++announced; };
    // Being disconnected is the one helper failure here that leaves detection running. The call is
    // not announced, since no mode was changed, and the selected mode stays what it was.
    airPods->onSetMode([](ListeningMode) { throw AppError::airPodsNotConnected(); });
    detectors.last().detect("Ann");
    ASSERT_TRUE(waitUntil([&] { return m.errorMessage().has_value(); }));
    finishCommand();
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(m.errorMessage(), T("AirPods가 연결되어 있지 않습니다. 연결한 뒤 다시 시도해 주세요.",
                                  "AirPods are not connected. Connect them and try again."));
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.last().stopCount, 0);
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
}

TEST_F(Detection, ACallWithAFailingHelperSwitchesDetectionOff) {
    AppModel& m = makeDetecting();
    int announced = 0;
    m.onCallDetected = [&](const QString&) { ++announced; };
    // A refusal by the helper will probably repeat, so detection ends with it, unlike for a
    // disconnected headset. The user sees a general sentence and the helper's own words go to the
    // details.
    airPods->onSetMode([](ListeningMode) { throw AppError::helperFailed("Peer refused the mode."); });
    detectors.last().detect("Ann");
    ASSERT_TRUE(waitUntil([&] { return m.errorMessage().has_value(); }));
    finishCommand();
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(appText(TextId::helperFailedSummary)));
    EXPECT_EQ(m.errorDetails(), QStringLiteral("Peer refused the mode."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.last().stopCount, 1);
}

// ---- AirPods commands --------------------------------------------------------------------------

// ---- Microphone choice ------------------------------------------------------------------------

const MicrophoneDevice kBuiltIn{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo",
                                true};
// Present in the lists of many tests to show that a headset's microphone is neither offered in the
// row nor taken as the automatic one.
const MicrophoneDevice kHeadset{"bluez_source.00_1B_66_AA_BB_CC.handsfree_head_unit", "AirPods Pro", false,
                                true};
// The usual chosen source. Its identifier is what the store keeps as the choice, while the
// readable name appears in banners once the model has seen it listed.
const MicrophoneDevice kUsb{"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone"};
const MicrophoneDevice kWebcam{"alsa_input.usb-046d_HD_Webcam_C615-02.analog-stereo", "HD Webcam C615"};

using Microphones = AppModelTest;

TEST_F(Microphones, TheRowOffersEverySourceButTheBuiltInOneAndHeadsets) {
    microphones->set({kHeadset, kUsb, kBuiltIn, kWebcam});
    AppModel& m = makeReady();
    EXPECT_EQ(microphones->reads(), 0) << "automatic: nothing to check at start";
    QSignalSpy listed(&m, &AppModel::microphonesChanged);
    m.refreshMicrophones();
    // The listing arrives later, away from the call that asked for it, so the test waits for the
    // signal. The offered sources keep the order in which the server gave them.
    ASSERT_TRUE(waitUntil([&] { return listed.count() == 1; }));
    EXPECT_EQ(m.microphones(), (std::vector<MicrophoneDevice>{kUsb, kWebcam}));
    EXPECT_EQ(m.microphoneChoice(), QString());
}

// Before the setup the sound server is left alone even when a refresh is requested. The stored
// choice is shown regardless, because it needs no listing.
TEST_F(Microphones, NotListedBeforeTheSetup) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    AppModel& m = make();
    m.refreshMicrophones();
    drain();
    EXPECT_EQ(microphones->reads(), 0);
    EXPECT_EQ(m.microphoneChoice(), QString::fromStdString(kUsb.uniqueID));
}

TEST_F(Microphones, AChoiceIsStoredAndARunningDetectionMovesToIt) {
    microphones->set({kBuiltIn, kUsb});
    AppModel& m = makeDetecting();
    EXPECT_EQ(detectors.last().microphone, "") << "automatic";
    m.refreshMicrophones();
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    m.chooseMicrophone(QString::fromStdString(kUsb.uniqueID));
    EXPECT_EQ(stored<std::string>(*store, "microphoneSource"), kUsb.uniqueID);
    // A running detector cannot change its source, so the choice stops it and creates a second
    // one. Detection stays on from the user's point of view.
    ASSERT_EQ(detectors.created.size(), 2u);
    EXPECT_EQ(detectors.created[0]->stopCount, 1);
    EXPECT_EQ(detectors.last().microphone, kUsb.uniqueID);
    EXPECT_TRUE(m.isDetectionEnabled());

    model.reset();  // the next start records from it too
    AppModel& again = make();
    EXPECT_EQ(again.microphoneChoice(), QString::fromStdString(kUsb.uniqueID));
    again.setDetectionEnabled(true);
    EXPECT_EQ(detectors.last().microphone, kUsb.uniqueID);

    // An empty identifier means automatic. The key is removed instead of being stored empty, and
    // the running detector is replaced once more.
    again.chooseMicrophone(QString());  // back to automatic
    EXPECT_FALSE(store->contains("microphoneSource"));
    EXPECT_EQ(detectors.last().microphone, "");
}

// The caller supplies whatever the model can know of the source: the readable name if it was
// listed before, otherwise the bare identifier.
QString goneText(const std::string& name) {
    return T("마이크 " + name + "을(를) 찾을 수 없어 내장 마이크(자동)를 사용합니다.",
             "The microphone " + name + " is gone; using the built-in microphone (automatic).");
}

// Gone before detection started: the detector took the automatic one; the choice stays stored.
TEST_F(Microphones, AChosenSourceThatIsGoneAtStartIsKeptWithABanner) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    // The chosen source is missing from the very first listing, so no readable name was learned
    // and the banner has to fall back to the identifier.
    microphones->set({kBuiltIn, kHeadset});
    AppModel& m = makeDetecting();
    EXPECT_EQ(detectors.last().microphone, kUsb.uniqueID) << "the detector falls back by itself";
    ASSERT_TRUE(waitUntil([&] { return m.errorMessage().has_value(); }));
    EXPECT_EQ(*m.errorMessage(), goneText(kUsb.uniqueID));
    // Separate notices are joined by a line break, so its absence shows that the missing source is
    // reported once, although both the start and the listing may notice it.
    EXPECT_FALSE(m.errorMessage()->contains(QLatin1Char('\n')));
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.created.size(), 1u) << "already on the automatic one: no restart";
    EXPECT_EQ(m.microphoneChoice(), QString::fromStdString(kUsb.uniqueID));
    EXPECT_EQ(stored<std::string>(*store, "microphoneSource"), kUsb.uniqueID);
}

// Unplugged while listening: the source's events move detection to the built-in microphone, and
// back to the chosen one when it is plugged in again. The old stream's own failure, which arrives
// after the move, is not the new detector's.
TEST_F(Microphones, UnpluggingTheChosenSourceListensOnTheBuiltInOneUntilItIsBack) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    microphones->set({kBuiltIn, kUsb});
    AppModel& m = makeDetecting();
    // The first listing must be in before the source is pulled out, as it tells the model the
    // readable name that the banner uses afterwards.
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    ASSERT_EQ(detectors.created.size(), 1u);

    // plug() changes the list and raises the server's event, while set() alone changes it
    // silently. The event makes the model list again, find the choice missing and start a second
    // detector on the automatic source.
    microphones->plug({kBuiltIn});
    ASSERT_TRUE(waitUntil([&] { return detectors.created.size() == 2; }));
    drain();
    EXPECT_EQ(detectors.created[0]->stopCount, 1);
    EXPECT_EQ(detectors.last().microphone, "") << "the automatic one";
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(m.errorMessage(), goneText("Yeti Stereo Microphone"));
    EXPECT_EQ(stored<std::string>(*store, "microphoneSource"), kUsb.uniqueID) << "the choice is kept";
    // Sent by the first detector after the second has taken over. Treating it as a current failure
    // would switch off detection that is working.
    detectors.created[0]->error(
        PlatformError{"PulseAudio", "The microphone Yeti Stereo Microphone is no longer available."});
    drain();
    EXPECT_TRUE(m.isDetectionEnabled());

    microphones->plug({kBuiltIn, kUsb});
    ASSERT_TRUE(waitUntil([&] { return detectors.created.size() == 3; }));
    drain();
    // The choice stayed in the store throughout, so its return is enough for a third detector to
    // use it again. The notice about its absence has then lost its ground and disappears.
    EXPECT_EQ(detectors.last().microphone, kUsb.uniqueID);
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(m.errorMessage(), std::nullopt) << "back: the banner goes";
}

// Which comes first, the stream's failure or the server's event, is not fixed: a failure that
// comes first waits for the listing, which says the source has gone.
TEST_F(Microphones, TheStreamFailingFirstAlsoMovesToTheBuiltInOne) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    microphones->set({kBuiltIn, kUsb});
    AppModel& m = makeDetecting();
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    microphones->set({kBuiltIn});  // no event yet
    detectors.last().error(
        PlatformError{"PulseAudio", "The microphone Yeti Stereo Microphone is no longer available."});
    // The failure by itself neither ends detection nor shows its text. The model lists the sources
    // first, and since the chosen one is missing it starts a second detector instead.
    ASSERT_TRUE(waitUntil([&] { return detectors.created.size() == 2; }));
    drain();
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.last().microphone, "");
    EXPECT_EQ(m.errorMessage(), goneText("Yeti Stereo Microphone"));
}

TEST_F(Microphones, WithNoMicrophoneLeftDetectionSwitchesOffAndSaysSo) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    // No built-in microphone here: once the USB source is gone, just the headset's is left. The
    // model does not fall back to that, so no second detector is created.
    microphones->set({kUsb, kHeadset});
    AppModel& m = makeDetecting();
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    microphones->plug({kHeadset});  // the AirPods' microphone is never taken
    ASSERT_TRUE(waitUntil([&] { return !m.isDetectionEnabled(); }));
    EXPECT_EQ(
        m.errorMessage(),
        T("마이크 Yeti Stereo Microphone을(를) 찾을 수 없고 다른 마이크도 없어 호출 감지를 껐습니다.",
          "The microphone Yeti Stereo Microphone is gone and no other microphone was found; call detection "
          "is off."));
    EXPECT_EQ(detectors.created.size(), 1u);
    EXPECT_EQ(stored<std::string>(*store, "microphoneSource"), kUsb.uniqueID);
}

// A failure of a source that is still there is not an unplugging: detection ends with its text.
TEST_F(Microphones, AFailureWhileTheSourceIsStillListedSwitchesOff) {
    // The only source stays in the list throughout, which separates this failure from an
    // unplugging. The listing that follows the error still shows the microphone, so the error's
    // own text ends detection.
    microphones->set({kBuiltIn});
    AppModel& m = makeDetecting();
    ASSERT_TRUE(waitUntil([&] { return microphones->reads() == 1; }));
    drain();
    detectors.last().error(PlatformError{"PulseAudio", "Recording failed: Timeout."});
    ASSERT_TRUE(waitUntil([&] { return !m.isDetectionEnabled(); }));
    EXPECT_EQ(m.errorMessage(), QStringLiteral("Recording failed: Timeout."));
    EXPECT_EQ(detectors.created.size(), 1u);
}

TEST_F(Microphones, AGoneSourceIsNamedByTheDescriptionLastSeenAndTheBannerGoesWhenItIsBack) {
    microphones->set({kBuiltIn, kUsb});
    AppModel& m = makeReady();
    m.refreshMicrophones();
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    m.chooseMicrophone(QString::fromStdString(kUsb.uniqueID));
    // Detection is off, so nothing has to move to another source. The event still updates the
    // banner, which names the source by the description from the earlier listing.
    microphones->plug({kBuiltIn});  // unplugged
    ASSERT_TRUE(waitUntil([&] { return m.errorMessage().has_value(); }));
    EXPECT_EQ(*m.errorMessage(), goneText("Yeti Stereo Microphone"));
    EXPECT_EQ(m.microphoneChoice(), QString::fromStdString(kUsb.uniqueID));
    microphones->plug({kBuiltIn, kUsb});
    ASSERT_TRUE(waitUntil([&] { return !m.errorMessage().has_value(); }));
    EXPECT_TRUE(detectors.created.empty()) << "detection stays off";
}

// Automatic: the built-in microphone, else the server's default capture source unless it is a
// headset's; the row's first item names what it takes.
TEST_F(Microphones, AutomaticIsTheBuiltInOneElseTheDefaultSource) {
    // The shared constants carry no default flag, so copies are marked here. Which source the
    // server calls default matters when there is no built-in one.
    MicrophoneDevice usbDefault = kUsb;
    usbDefault.isDefault = true;
    MicrophoneDevice headsetDefault = kHeadset;
    headsetDefault.isDefault = true;
    const struct {
        const char* name;
        std::vector<MicrophoneDevice> devices;
        QString automatic;
        std::vector<MicrophoneDevice> offered;
    } cases[] = {
        {"built-in and a default USB one",
         {usbDefault, kBuiltIn},
         T("내장 마이크 (자동)", "Built-in microphone (automatic)"),
         {usbDefault}},
        {"a desktop with a USB one",
         {kWebcam, usbDefault},
         T("Yeti Stereo Microphone (자동)", "Yeti Stereo Microphone (automatic)"),
         {kWebcam}},
        {"a headset as the default",
         {headsetDefault, kWebcam},
         T("자동 (마이크 없음)", "Automatic (no microphone found)"),
         {kWebcam}},
    };
    // Worked through: with a built-in microphone that one is automatic and the default USB source
    // is offered. Without it the default USB source becomes the automatic one and leaves the
    // offered list, where the webcam remains. A headset as default is not taken, so the automatic
    // item says that no microphone was found.
    for (const auto& c : cases) {
        microphones->set(c.devices);
        AppModel& m = makeReady();
        m.refreshMicrophones();
        ASSERT_TRUE(waitUntil([&] { return microphones->reads() > 0 && !m.microphones().empty(); }))
            << c.name;
        EXPECT_EQ(m.automaticMicrophoneText(), c.automatic) << c.name;
        EXPECT_EQ(m.microphones(), c.offered) << c.name;
        // The next round needs a fresh model: this one has already listed the sources, and its
        // filled list would satisfy the wait before the new devices were read.
        model.reset();
        drain();
    }
}

// A server that does not answer is not the same as a server without the chosen source. Treating
// the failed listing as an empty one would announce a missing microphone without any evidence.
TEST_F(Microphones, AnUnreachableServerChangesNothing) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    microphones->unreachable();
    AppModel& m = makeReady();
    ASSERT_TRUE(waitUntil([&] { return microphones->reads() == 1; }));
    drain();
    EXPECT_EQ(m.microphoneChoice(), QString::fromStdString(kUsb.uniqueID));
    EXPECT_EQ(stored<std::string>(*store, "microphoneSource"), kUsb.uniqueID);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

using Commands = AppModelTest;

// A refresh is a background read. It updates and stores the mode but does not raise the busy flag,
// which would make the panel flicker, and it sends no mode to the headset.
TEST_F(Commands, RefreshShowsAModeChangedElsewhereQuietly) {
    AppModel& m = makeReady();
    airPods->onCurrentMode([] { return ListeningMode::normal; });
    QSignalSpy busy(&m, &AppModel::isCommandRunningChanged);
    m.refreshAirPodsMode();
    ASSERT_TRUE(waitUntil([&] { return airPods->currentModeCalls() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return m.selectedMode() == ListeningMode::normal; }));
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "normal");
    EXPECT_EQ(busy.count(), 0);
    EXPECT_TRUE(airPods->setModeCalls().empty());
}

TEST_F(Commands, RefreshIsSkippedBeforeSetupAndWhileACommandRuns) {
    AppModel& before = make();
    before.refreshAirPodsMode();
    drain();
    EXPECT_EQ(airPods->currentModeCalls(), 0);
    model.reset();

    AppModel& m = makeReady();
    // With the command held, the refresh certainly comes during a run. It is skipped rather than
    // postponed, so the count of reads is still zero after the command has finished.
    airPods->hold();
    m.setAirPodsMode(ListeningMode::transparency);
    m.refreshAirPodsMode();  // the command will report the mode
    airPods->release();
    finishCommand();
    EXPECT_EQ(airPods->currentModeCalls(), 0);
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
}

// The read was queued first; the pick the user made meanwhile wins over what it read.
TEST_F(Commands, ACommandStartedDuringARefreshDecides) {
    AppModel& m = makeReady();
    airPods->onCurrentMode([] { return ListeningMode::normal; });
    airPods->hold();
    m.refreshAirPodsMode();
    ASSERT_TRUE(waitUntil([&] { return airPods->waiting() == 1; }));
    // The read is already blocked inside the helper and will answer \"normal\". The command starts
    // behind it, and when both are released the older answer must not overwrite the mode the user
    // asked for.
    m.setAirPodsMode(ListeningMode::transparency);
    airPods->release();
    finishCommand();
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "transparency");
}

// Nobody asked for this read, so its failure is kept from the banner, does not stop detection and
// leaves the last known mode standing.
TEST_F(Commands, AnUnreadableModeIsNoError) {
    AppModel& m = makeDetecting();
    airPods->onCurrentMode([]() -> ListeningMode { throw AppError::airPodsNotConnected(); });
    QSignalSpy banner(&m, &AppModel::errorMessageChanged);
    m.refreshAirPodsMode();
    ASSERT_TRUE(waitUntil([&] { return airPods->currentModeCalls() == 1; }));
    drain();
    EXPECT_EQ(banner.count(), 0);
    EXPECT_TRUE(m.isDetectionEnabled());
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
}

TEST_F(Commands, PickingOffRunsTheHelperOnceAndStoresIt) {
    AppModel& m = makeReady();
    int succeeded = 0;
    m.setAirPodsMode(ListeningMode::normal, [&] { ++succeeded; });
    // The flag rises before setAirPodsMode returns, which lets the panel lock its controls without
    // waiting for the event loop.
    EXPECT_TRUE(m.isCommandRunning());
    finishCommand();
    EXPECT_THAT(airPods->setModeCalls(), ElementsAre(ListeningMode::normal));
    EXPECT_EQ(m.selectedMode(), ListeningMode::normal);
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "normal");
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(succeeded, 1);
}

TEST_F(Commands, TheCurrentModeIsSetAgainAndRewritten) {
    // An unknown value makes the model start with noise cancellation. Choosing that same mode
    // again still runs the helper, notifies and rewrites the key, since the headset may be in
    // another mode than the model believes.
    store->values["selectedMode"] = std::string("bogus");
    AppModel& m = makeReady();
    QSignalSpy mode(&m, &AppModel::selectedModeChanged);
    m.setAirPodsMode(ListeningMode::anc);
    finishCommand();
    EXPECT_EQ(airPods->setModeCalls().size(), 1u);
    EXPECT_EQ(mode.count(), 1);
    EXPECT_EQ(stored<std::string>(*store, "selectedMode"), "anc");
}

// The stored raw value the model starts with, and the mode one press should lead to.
struct ToggleCase {
    const char* name;
    const char* from;
    ListeningMode target;
};

class ShortcutToggle : public AppModelTest, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(ShortcutToggle, AlternatesBetweenNoiseCancellationAndTransparency) {
    store->values["selectedMode"] = std::string(GetParam().from);
    AppModel& m = makeReady();
    hotKeys->press();
    // The press becomes a command by way of the event queue. Waiting for the recorded call ensures
    // that the command has really begun before the test waits for its end.
    ASSERT_TRUE(waitUntil([&] { return !airPods->setModeCalls().empty(); }));
    finishCommand();
    EXPECT_THAT(airPods->setModeCalls(), ElementsAre(GetParam().target));
    EXPECT_EQ(m.selectedMode(), GetParam().target);
}

// Noise cancellation goes to transparency and the other modes go to noise cancellation. From
// \"off\" the first press therefore switches cancellation on, and from there presses alternate.
INSTANTIATE_TEST_SUITE_P(Cases, ShortcutToggle,
                         ::testing::Values(ToggleCase{"fromAnc", "anc", ListeningMode::transparency},
                                           ToggleCase{"fromTransparency", "transparency", ListeningMode::anc},
                                           ToggleCase{"fromOff", "normal", ListeningMode::anc}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(Commands, ASecondShortcutPressWhileTheFirstRunsIsIgnored) {
    AppModel& m = makeReady();
    airPods->hold();
    hotKeys->press();
    ASSERT_TRUE(waitUntil([&] { return airPods->waiting() == 1; }));
    // Were this press saved for later, it would toggle back from transparency, so both the single
    // recorded call and the final mode show that it was dropped.
    hotKeys->press();
    drain();
    airPods->release();
    finishCommand();
    EXPECT_EQ(airPods->setModeCalls().size(), 1u);
    EXPECT_EQ(m.selectedMode(), ListeningMode::transparency);
}

// The shortcut can be pressed before the setup is done. The press then leads to the same message
// as the switch does and does not reach the headset.
TEST_F(Commands, TheShortcutBeforeSetupAsksForItAndStopsDetection) {
    AppModel& m = make();
    hotKeys->press();
    drain();
    EXPECT_EQ(m.errorMessage(), T("먼저 권한 준비를 완료해 주세요.", "Complete permission setup first."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_TRUE(airPods->setModeCalls().empty());
}

// The callback belongs to success alone. A disconnected headset ends the command without it, the
// mode stays, and detection goes on.
TEST_F(Commands, NotConnectedLeavesTheModeAndSkipsOnSuccess) {
    AppModel& m = makeDetecting();
    airPods->onSetMode([](ListeningMode) { throw AppError::airPodsNotConnected(); });
    bool succeeded = false;
    m.setAirPodsMode(ListeningMode::transparency, [&] { succeeded = true; });
    finishCommand();
    EXPECT_FALSE(succeeded);
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
    EXPECT_TRUE(m.isDetectionEnabled());
}

// Nothing is known of the mode after a timeout, so the old one stays selected. The busy flag has
// to go down all the same, or no further command could start.
TEST_F(Commands, ATimeOutShowsItsTextAndStopsDetection) {
    AppModel& m = makeDetecting();
    airPods->onSetMode([](ListeningMode) { throw AppError::helperTimedOut(); });
    m.setAirPodsMode(ListeningMode::transparency);
    finishCommand();
    EXPECT_EQ(m.errorMessage(), QString::fromStdString(appText(TextId::helperTimedOutSummary)));
    EXPECT_EQ(m.errorDetails(), QStringLiteral("AirPods helper timed out."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(m.selectedMode(), ListeningMode::anc);
    EXPECT_FALSE(m.isCommandRunning());
}

TEST_F(Commands, AModelDestroyedWhileACommandRunsNeverCallsBack) {
    AppModel& m = makeReady();
    bool succeeded = false;
    airPods->hold();
    m.setAirPodsMode(ListeningMode::normal, [&] { succeeded = true; });
    ASSERT_TRUE(waitUntil([&] { return airPods->waiting() == 1; }));
    // Destroying the model blocks this thread until the held run returns, so the release must come
    // from another one. The short sleep gives the destructor time to be waiting first.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        airPods->release();
    });
    model.reset();  // waits for the run in flight
    // The thread uses the fixture through references, so it has to finish before the test goes on
    // to its end. The drain after it would deliver a late success callback, which must not happen.
    releaser.join();
    drain();
    EXPECT_FALSE(succeeded);
}

// ---- Phrase editing and shortcut recording ---------------------------------------------------

using Editing = AppModelTest;

TEST_F(Editing, ADraftWithBlanksIsAppendedTrimmedAndStored) {
    AppModel& m = makeReady({"Ann"});
    m.setWakePhraseDraft(QStringLiteral("  James \n"));
    EXPECT_TRUE(m.canAddWakePhrase());
    m.addWakePhraseFromDraft();
    EXPECT_EQ(m.activeWakePhrases(), (QStringList{QStringLiteral("Ann"), QStringLiteral("James")}));
    EXPECT_EQ(stored<std::vector<std::string>>(*store, "wakePhrases"),
              (std::vector<std::string>{"Ann", "James"}));
    // The older single key is kept in step with the list and holds its first phrase.
    EXPECT_EQ(stored<std::string>(*store, "wakePhrase"), "Ann");
    EXPECT_EQ(m.wakePhraseDraft(), QString());
}

// Besides the draft, a case states whether the add button may be used. Where a draft repeats a
// listed phrase, the message quotes the listed spelling, not the typed one.
struct DraftCase {
    const char* name;
    const char* draft;
    bool canAdd;
    const char* repeats = nullptr;  // the listed phrase the draft names again
};

class Drafts : public AppModelTest, public ::testing::WithParamInterface<DraftCase> {};

TEST_P(Drafts, CanBeAddedOnlyWhenNew) {
    AppModel& m = makeReady({"Kim Minsu", "Zoë"});
    // Detection is on so that a refused draft can be seen to leave the running detector alone.
    m.setDetectionEnabled(true);
    m.setWakePhraseDraft(QString::fromUtf8(GetParam().draft));
    EXPECT_EQ(m.canAddWakePhrase(), GetParam().canAdd);
    const QStringList before = m.activeWakePhrases();
    // Drafts that can be added and blank ones end here, because adding them has other effects: the
    // list grows, or the user is asked for a phrase and detection stops. Separate tests look at
    // both.
    if (GetParam().canAdd || QString::fromUtf8(GetParam().draft).trimmed().isEmpty()) {
        return;
    }
    m.addWakePhraseFromDraft();
    EXPECT_EQ(m.activeWakePhrases(), before);
    EXPECT_TRUE(m.isDetectionEnabled()) << "neither a repeat nor punctuation stops detection";
    if (const char* repeated = GetParam().repeats) {
        // Said, with the draft left for the user to change.
        EXPECT_EQ(m.wakePhraseDraft(), QString::fromUtf8(GetParam().draft));
        // Next to the field, not on the banner (the tray's attention is for what needs the user).
        EXPECT_EQ(
            refusedAt(m, InputRefusal::Field::phrase),
            T("이미 목록에 있는 호출어입니다: ", "Already a call phrase: ") + QString::fromUtf8(repeated));
        EXPECT_EQ(m.errorMessage(), std::nullopt);
    } else {
        // No letters or digits: refused in words next to the field
        // (ADraftWithoutALetterOrDigitIsRefusedInWords).
        EXPECT_EQ(m.wakePhraseDraft(), QString::fromUtf8(GetParam().draft));
        EXPECT_TRUE(refusedAt(m, InputRefusal::Field::phrase).has_value());
        EXPECT_EQ(m.errorMessage(), std::nullopt);
    }
}

// Comparison ignores case, punctuation and accents: \" kim-minsu! \" repeats \"Kim Minsu\" and
// \"zoe\" repeats \"Zoë\". A draft with nothing to say cannot be added either but repeats no
// phrase.
INSTANTIATE_TEST_SUITE_P(
    Cases, Drafts,
    ::testing::Values(DraftCase{"new", "James", true},
                      DraftCase{"letterCase", "KIM MINSU", false, "Kim Minsu"},
                      DraftCase{"spacingAndPunctuation", " kim-minsu! ", false, "Kim Minsu"},
                      DraftCase{"diacritics", "zoe", false, "Zoë"}, DraftCase{"punctuationOnly", "?!", false},
                      DraftCase{"empty", "", false}, DraftCase{"blank", " \t ", false}),
    [](const auto& param) { return std::string(param.param.name); });

// A control character (ESC, BEL, a tab, a C1 control, a bidirectional override) in a draft is
// refused in words, with the draft left to mend: its fragment would take part in matching and
// keep the name from being reported.
TEST_F(Editing, ADraftWithControlCharactersIsRefusedAndShownEscaped) {
    const struct {
        const char* draft;
        const char* shown;
    } cases[] = {
        {"James\x1b[31m", "James\\x1b[31m"}, {"\aJames", "\\x07James"},
        {"Ja\tmes", "Ja\\x09mes"},           {"Ja\u0085mes", "Ja\\u0085mes"},
        {"James\u202e", "James\\u202e"},     {"\u2066James\u2069", "\\u2066James\\u2069"},
        {"Ja\x7fmes", "Ja\\x7fmes"},
    };
    // One model serves all drafts, so a refusal that changed the list or stopped detection would
    // also show in the following rounds.
    AppModel& m = makeDetecting({"Ann"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draft);
        m.setWakePhraseDraft(QString::fromUtf8(c.draft));
        m.addWakePhraseFromDraft();
        EXPECT_EQ(m.activeWakePhrases(), QStringList{QStringLiteral("Ann")});
        EXPECT_EQ(stored<std::vector<std::string>>(*store, "wakePhrases"), std::vector<std::string>{"Ann"});
        EXPECT_EQ(m.wakePhraseDraft(), QString::fromUtf8(c.draft));
        EXPECT_EQ(
            refusedAt(m, InputRefusal::Field::phrase),
            T("호출어에는 제어 문자를 넣을 수 없습니다: ", "A call phrase cannot hold control characters: ") +
                QString::fromUtf8(c.shown));
        EXPECT_EQ(m.errorMessage(), std::nullopt);
        EXPECT_TRUE(m.isDetectionEnabled());
    }
    // Marks and other format characters that are part of writing stay allowed.
    m.setWakePhraseDraft(QString::fromUtf8("Jos\u00e9 \u200d"));
    m.addWakePhraseFromDraft();
    EXPECT_EQ(m.activeWakePhrases().size(), 2);
}

// A draft of only emoji or punctuation has nothing to say: refused in words, the draft kept.
TEST_F(Editing, ADraftWithoutALetterOrDigitIsRefusedInWords) {
    const char* drafts[] = {"\xF0\x9F\x98\x80", "?!", "\xF0\x9F\x91\x8B\xF0\x9F\x8F\xBD \xE2\x80\xA6"};
    AppModel& m = makeDetecting({"Ann"});
    for (const char* draft : drafts) {
        SCOPED_TRACE(draft);
        m.setWakePhraseDraft(QString::fromUtf8(draft));
        m.addWakePhraseFromDraft();
        EXPECT_EQ(m.activeWakePhrases(), QStringList{QStringLiteral("Ann")});
        EXPECT_EQ(m.wakePhraseDraft(), QString::fromUtf8(draft));
        // The draft is quoted as typed, between curly quotes, as it holds no control character
        // that would need spelling out.
        EXPECT_EQ(refusedAt(m, InputRefusal::Field::phrase),
                  T("호출어에는 소리 내어 부를 글자나 숫자가 있어야 합니다: ",
                    "A call phrase needs a letter or a digit that can be said: ") +
                      QStringLiteral("\u201c") + QString::fromUtf8(draft) + QStringLiteral("\u201d"));
        EXPECT_EQ(m.errorMessage(), std::nullopt);
        EXPECT_TRUE(m.isDetectionEnabled());
    }
}

// Stored phrases of only emoji or white space would be dropped unseen by the list's cleaning;
// they are left out with the damaged-settings notice instead, and the file keeps them.
TEST_F(Construction, StoredPhrasesWithoutALetterOrDigitAreLeftOutWithANotice) {
    const QString without =
        T("저장된 설정에서 글자나 숫자가 없는 호출어를 뺐습니다: ",
          "Call phrases without a letter or a digit were left out of the stored settings: ");
    // The two reasons have their own sentences. In the last case \"Jim\" with a control character
    // falls under this one although it has letters, the lone ellipsis under the other, and the
    // control sentence comes first, with a space between.
    const QString controls = T("저장된 설정에서 제어 문자가 든 호출어를 뺐습니다: ",
                               "Call phrases with control characters were left out of the stored settings: ");
    const struct {
        const char* name;
        std::vector<std::string> list;
        QStringList active;
        QString note;
    } cases[] = {
        {"an emoji and a blank phrase",
         {"Ann", "\xF0\x9F\x98\x80", "  ", "Kim"},
         {QStringLiteral("Ann"), QStringLiteral("Kim")},
         without + QStringLiteral("\u201c\U0001F600\u201d, \u201c  \u201d")},
        {"an empty phrase", {"", "Ann"}, {QStringLiteral("Ann")}, without + QStringLiteral("\u201c\u201d")},
        {"with a control character too",
         {"Jim\x07", "\xE2\x80\xA6"},
         {},
         controls + QStringLiteral("Jim\\x07 ") + without + QStringLiteral("\u201c\u2026\u201d")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round starts from an empty store, so what the previous case stored cannot feed into
        // the next model.
        store->values.clear();
        store->values["wakePhrases"] = c.list;
        AppModel& m = make();
        EXPECT_EQ(m.activeWakePhrases(), c.active);
        EXPECT_EQ(m.errorMessage(), c.note);
        // Leaving phrases out concerns the list in use; the stored list must still be the
        // original, with the dropped entries in it.
        EXPECT_EQ(stored<std::vector<std::string>>(*store, "wakePhrases"), c.list);
        model.reset();
    }
}

// A draft longer than any call (a paste of a paragraph) is refused in words and left to shorten; a
// name, a title and an address form fit. The add button goes grey with it.
TEST_F(Editing, ADraftLongerThanACallIsRefused) {
    AppModel& m = makeDetecting({"Ann"});
    // Built to sit exactly on the limit: 4 + 1 + 6 + 1 characters of name, title and spaces, then
    // 20 more, make 32. The refused drafts have 33, 210 and 40.
    const QString longest = QStringLiteral("남궁민수 선임연구원님 ") + QString(20, QChar(0xAC00));  // 32
    const struct {
        QString draft;
        bool refused;
    } cases[] = {
        {QString(33, QChar(0xAC00)), true},
        {QString(210, QChar(0xBBFC)), true},
        {QStringLiteral("Professor Alexandra Montgomery-Whitfield"), true},
        {longest, false},
    };
    // The accepted draft comes last, so the refused ones can be checked against the unchanged list
    // with just \"Ann\" in it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.draft.toStdString());
        m.setWakePhraseDraft(c.draft);
        EXPECT_EQ(m.canAddWakePhrase(), !c.refused);
        m.addWakePhraseFromDraft();
        if (c.refused) {
            EXPECT_EQ(m.activeWakePhrases(), QStringList{QStringLiteral("Ann")});
            EXPECT_EQ(m.wakePhraseDraft(), c.draft);
            EXPECT_EQ(
                refusedAt(m, InputRefusal::Field::phrase),
                T("호출어는 32자까지 쓸 수 있습니다.", "A call phrase can have at most 32 characters."));
            EXPECT_EQ(m.errorMessage(), std::nullopt);
            EXPECT_TRUE(m.isDetectionEnabled());
        } else {
            EXPECT_EQ(m.activeWakePhrases().size(), 2);
        }
    }
}

// Stored phrases with control characters (a hand-edited file, another version) are left out with
// a notice on the damaged-settings path; the file keeps them until the list is next saved.
TEST_F(Construction, StoredPhrasesWithControlCharactersAreLeftOutWithANotice) {
    // Both keys are covered, as a bad phrase may also sit in the older single one. There the list
    // ends up empty, and the notice names the phrase with its character spelled out.
    const struct {
        const char* name;
        std::optional<std::vector<std::string>> list;
        std::optional<std::string> single;
        QStringList active;
        std::string dropped;
    } cases[] = {
        {"in the list",
         std::vector<std::string>{"Ann", "James\x1b", "Bo\u202eb", "Kim"},
         std::nullopt,
         {QStringLiteral("Ann"), QStringLiteral("Kim")},
         "James\\x1b, Bo\\u202eb"},
        {"the single key", std::nullopt, std::string("\aJim"), {}, "\\x07Jim"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->values.clear();
        if (c.list) {
            store->values["wakePhrases"] = *c.list;
        }
        if (c.single) {
            store->values["wakePhrase"] = *c.single;
        }
        AppModel& m = make();
        EXPECT_EQ(m.activeWakePhrases(), c.active);
        EXPECT_EQ(m.errorMessage(),
                  T("저장된 설정에서 제어 문자가 든 호출어를 뺐습니다: ",
                    "Call phrases with control characters were left out of the stored settings: ") +
                      QString::fromStdString(c.dropped));
        // This holds for the case with a list. The single key is subject to the migration, so its
        // state afterwards is not compared here.
        if (c.list) {
            EXPECT_EQ(stored<std::vector<std::string>>(*store, "wakePhrases"), c.list);
        }
        model.reset();
    }
}

// An empty field is handled unlike other refused drafts: the request goes to the banner and
// detection ends, as with a failure. The draft keeps its blanks.
TEST_F(Editing, ABlankDraftAsksForAPhraseAndStopsDetection) {
    AppModel& m = makeDetecting();
    m.setWakePhraseDraft(QStringLiteral("   "));
    m.addWakePhraseFromDraft();
    EXPECT_EQ(m.errorMessage(), T("호출어를 먼저 입력해야 합니다.", "Enter a call phrase first."));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(m.wakePhraseDraft(), QStringLiteral("   "));
}

TEST_F(Editing, AddingWhileDetectingRestartsWithTheLongerList) {
    AppModel& m = makeDetecting({"Ann"});
    m.setWakePhraseDraft(QStringLiteral("James"));
    m.addWakePhraseFromDraft();
    // A detector gets its phrases when it starts, so a longer list means stopping the old one and
    // creating another. The switch stays on through the exchange.
    ASSERT_EQ(detectors.created.size(), 2u);
    EXPECT_EQ(detectors.created[0]->stopCount, 1);
    EXPECT_THAT(detectors.created[1]->startedPhrases, ElementsAre("Ann", "James"));
    EXPECT_TRUE(m.isDetectionEnabled());
}

TEST_F(Editing, EditingWhileDetectionIsOffLeavesItOff) {
    AppModel& m = makeReady({"Ann"});
    m.setWakePhraseDraft(QStringLiteral("James"));
    m.addWakePhraseFromDraft();
    m.removeWakePhrase(QStringLiteral("Ann"));
    EXPECT_EQ(m.activeWakePhrases(), QStringList{QStringLiteral("James")});
    EXPECT_FALSE(m.isDetectionEnabled());
    // Neither the addition nor the removal may create a detector; the list is picked up when the
    // user next switches detection on.
    EXPECT_TRUE(detectors.created.empty());
}

TEST_F(Editing, RemovingTakesEveryPhraseWithTheSameNormalizedText) {
    AppModel& m = makeReady({"Min su", "Minsu", "Ann"});
    // \"Min su\" and \"Minsu\" count as different phrases in the list, hence three entries.
    // Removal compares the joined text, in which both read \"minsu\", so one request takes the two
    // together.
    ASSERT_EQ(m.activeWakePhrases().size(), 3);
    m.removeWakePhrase(QStringLiteral("MINSU"));
    EXPECT_EQ(m.activeWakePhrases(), QStringList{QStringLiteral("Ann")});
}

TEST_F(Editing, RemovingTheOnlyPhraseWhileDetectingEndsDetection) {
    AppModel& m = makeDetecting({"Ann"});
    m.removeWakePhrase(QStringLiteral("Ann"));
    EXPECT_TRUE(m.activeWakePhrases().isEmpty());
    // The empty list is stored, not removed. At the next start an existing list wins over the
    // single key, so the last phrase cannot return.
    EXPECT_EQ(stored<std::vector<std::string>>(*store, "wakePhrases"), std::vector<std::string>{});
    EXPECT_FALSE(store->contains("wakePhrase"));
    EXPECT_FALSE(m.isDetectionEnabled());
    EXPECT_EQ(detectors.created.size(), 1u);
    // Ending detection because the user emptied the list is a normal result, unlike switching it
    // on without a phrase, and shows no error.
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

// Builds an event in the order key code, modifier flags, characters.
KeyEvent key(std::uint32_t code, std::uint32_t flags, const char* characters) {
    return KeyEvent{code, flags, characters};
}

using Recording = AppModelTest;

TEST_F(Recording, ACombinationIsRegisteredShownAndStored) {
    AppModel& m = makeReady();
    // The result tells whether the event was used for recording. It is false before recording
    // starts and after it ends, so other handlers can have the key then.
    EXPECT_FALSE(m.handleRecordingKeyEvent(key(45, eventFlag::control, "k")));  // not recording
    m.startShortcutRecording();
    EXPECT_TRUE(m.isRecordingShortcut());
    // A modifier pressed alone is taken without complaint, since the user has not reached the main
    // key yet. Refusing it would show an error at the beginning of any combination.
    EXPECT_TRUE(m.handleRecordingKeyEvent(key(37, eventFlag::control, "")));  // Control alone: still building
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_TRUE(m.handleRecordingKeyEvent(key(45, eventFlag::control | eventFlag::shift, "k")));
    EXPECT_FALSE(m.isRecordingShortcut());
    EXPECT_EQ(m.hotKeySetting(), kCtrlShiftK);
    EXPECT_EQ(hotKeys->registered, kCtrlShiftK);
    EXPECT_EQ(stored<std::uint32_t>(*store, "hotKeyKeyCode"), 45u);
    // Control and shift from the event are stored as 0x1200, the same number the construction
    // tests put in the store, so what is written here can be read back at a start.
    EXPECT_EQ(stored<std::uint32_t>(*store, "hotKeyModifiers"), 0x1200u);
    EXPECT_EQ(stored<std::string>(*store, "hotKeyDisplayKey"), "K");
    EXPECT_FALSE(m.handleRecordingKeyEvent(key(44, eventFlag::command, "j")));  // recording is over
}

TEST_F(Recording, AKeyWithoutAModifierAsksAgainAndTheNextPressCounts) {
    AppModel& m = makeReady();
    m.startShortcutRecording();
    EXPECT_TRUE(m.handleRecordingKeyEvent(key(45, 0, "k")));
    EXPECT_EQ(refusedAt(m, InputRefusal::Field::shortcut),
              T("Shift, Ctrl, Alt, Super 중 하나와 함께 키를 눌러주세요.",
                "Press a key together with Shift, Ctrl, Alt or Super."));
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    // The refusal does not end the recording, so the user can simply press again, and the next
    // valid combination removes the refusal as well.
    EXPECT_TRUE(m.isRecordingShortcut());
    m.handleRecordingKeyEvent(key(44, eventFlag::command, "j"));
    EXPECT_EQ(m.hotKeySetting(), kSuperJ);
    EXPECT_EQ(m.inputRefusal().has_value(), false);
}

TEST_F(Recording, EscapeEndsRecordingAndBringsTheOldShortcutBack) {
    store->values["hotKeyKeyCode"] = std::uint32_t{45};
    store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
    store->values["hotKeyDisplayKey"] = std::string("K");
    AppModel& m = makeReady();
    // Drops the registration made during construction, so the recorded calls begin with the
    // recording itself.
    hotKeys->calls.clear();
    m.startShortcutRecording();
    EXPECT_EQ(hotKeys->registered, std::nullopt);  // released so the panel sees the keys
    m.handleRecordingKeyEvent(key(45, 0, "k"));    // refused next to the field
    // Escape ends the recording even with modifiers held, when it would otherwise qualify as a
    // combination. It is taken by the recording and does not reach the rest of the panel.
    EXPECT_TRUE(
        m.handleRecordingKeyEvent(key(keyCode::escape, eventFlag::control | eventFlag::command, "\x1b")));
    EXPECT_FALSE(m.isRecordingShortcut());
    EXPECT_EQ(m.hotKeySetting(), kCtrlShiftK);
    EXPECT_EQ(hotKeys->registered, kCtrlShiftK);
    EXPECT_THAT(hotKeys->calls, ElementsAre("unregister", "register Shift+Ctrl+K"));
    EXPECT_EQ(m.inputRefusal().has_value(), false);  // over with the recording
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

TEST_F(Recording, CancelBringsTheOldShortcutBackAndHidesTheBanner) {
    store->values["hotKeyKeyCode"] = std::uint32_t{45};
    store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
    store->values["hotKeyDisplayKey"] = std::string("K");
    AppModel& m = makeReady();
    m.startShortcutRecording();
    m.handleRecordingKeyEvent(key(45, 0, "k"));
    // Does by method call what Escape does by key: the grab that startShortcutRecording released
    // is taken again. Without that, the shortcut would still be shown but would not work.
    m.cancelShortcutRecording();
    EXPECT_FALSE(m.isRecordingShortcut());
    EXPECT_EQ(hotKeys->registered, kCtrlShiftK);
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

// Distinguishes what is shown from what is grabbed, as the two differ when the old shortcut has
// been taken in the meantime. The recorded calls fix the order of releasing and registering.
struct RefusedCase {
    const char* name;
    bool previousStored;                      // ⌃⇧K, from the last start
    std::vector<HotKeySetting> heldByOthers;  // the new ⌘J, perhaps ⌃⇧K too by now
    std::optional<HotKeySetting> shownAfter;
    std::optional<HotKeySetting> grabbedAfter;
    std::vector<std::string> callsAfterRecordingStarted;
};

// Found by Google Test through its name and argument types, so a failing case is reported by its
// name instead of a dump of the structure.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedRegistration : public AppModelTest, public ::testing::WithParamInterface<RefusedCase> {};

// Recording a combination another program holds keeps the shortcut that worked: grabbed again,
// shown, stored unchanged, with the refusal on the banner.
TEST_P(RefusedRegistration, KeepsTheWorkingShortcut) {
    const auto& c = GetParam();
    if (c.previousStored) {
        store->values["hotKeyKeyCode"] = std::uint32_t{45};
        store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
        store->values["hotKeyDisplayKey"] = std::string("K");
    }
    AppModel& m = makeReady();
    // Snapshots for the end of the test: a refused attempt must leave the values as they were, and
    // the write count shows they were not rewritten on the way.
    const auto storedBefore = store->values;
    const int writesBefore = store->writes;
    hotKeys->calls.clear();
    m.startShortcutRecording();
    // Set after the recording has begun, so the stored shortcut could still be registered at the
    // start and the conflict arises with the new key.
    hotKeys->heldElsewhere = c.heldByOthers;
    m.handleRecordingKeyEvent(key(44, eventFlag::command, "j"));
    EXPECT_FALSE(m.isRecordingShortcut());
    EXPECT_EQ(m.hotKeySetting(), c.shownAfter);
    EXPECT_EQ(hotKeys->registered, c.grabbedAfter);
    EXPECT_EQ(hotKeys->calls, c.callsAfterRecordingStarted);
    EXPECT_EQ(refusedAt(m, InputRefusal::Field::shortcut),
              QString::fromStdString(
                  HotKeyError::registrationFailed(10, HotKeyError::Cause::taken).errorDescription()));
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    EXPECT_EQ(store->writes, writesBefore);
    EXPECT_EQ(store->values, storedBefore);

    // The next launch finds what was stored.
    model.reset();
    // The new model comes with a fresh hot-key double in which nothing is held elsewhere, so what
    // it shows depends on the store alone.
    AppModel& restarted = make();
    EXPECT_EQ(restarted.hotKeySetting(), c.previousStored ? std::optional(kCtrlShiftK) : std::nullopt);
}

// With an earlier shortcut the order is release it, try the new one, then take the old one back.
// Without one there is nothing to release or restore, and a single attempt is recorded. If the old
// one is held elsewhere too, the last attempt fails but the setting stays shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedRegistration,
    ::testing::Values(RefusedCase{"previousComesBack",
                                  true,
                                  {kSuperJ},
                                  kCtrlShiftK,
                                  kCtrlShiftK,
                                  {"unregister", "register " + kSuperJ.displayName(),
                                   "register " + kCtrlShiftK.displayName()}},
                      RefusedCase{"noPreviousShortcut",
                                  false,
                                  {kSuperJ},
                                  std::nullopt,
                                  std::nullopt,
                                  {"register " + kSuperJ.displayName()}},
                      // As at launch: shown and stored, though it cannot be grabbed right now.
                      RefusedCase{"previousTakenMeanwhile",
                                  true,
                                  {kSuperJ, kCtrlShiftK},
                                  kCtrlShiftK,
                                  std::nullopt,
                                  {"unregister", "register " + kSuperJ.displayName(),
                                   "register " + kCtrlShiftK.displayName()}}),
    [](const auto& param) { return std::string(param.param.name); });

// A desktop portal that refuses later (the user declined, or no keys were bound): the banner
// says so in words; the shortcut stays shown and stored, as one refused at launch.
TEST_F(Recording, ALaterRefusalIsShownInTheBanner) {
    AppModel& m = makeReady();
    m.startShortcutRecording();
    m.handleRecordingKeyEvent(key(45, eventFlag::control | eventFlag::option, "k"));
    ASSERT_TRUE(m.hotKeySetting().has_value());
    // The model must have installed this handler by now; calling an empty std::function would
    // throw and hide the real reason.
    ASSERT_TRUE(hotKeys->onRegistrationFailed);
    // Plays a refusal that arrives after the registration first seemed to work. The recording is
    // over by then, so the message goes to the banner and not next to the field.
    hotKeys->onRegistrationFailed(HotKeyError::registrationFailed(1, HotKeyError::Cause::declined));
    drain();
    EXPECT_EQ(m.errorMessage(),
              QString::fromStdString(
                  HotKeyError::registrationFailed(1, HotKeyError::Cause::declined).errorDescription()));
    EXPECT_TRUE(m.hotKeySetting().has_value());
    EXPECT_EQ(stored<std::uint32_t>(*store, "hotKeyKeyCode"), 45u);
}

// Clearing during a recording has to do both: end the recording and forget the shortcut that
// Escape or cancelling would bring back. All three keys go, so the restarted model finds nothing
// to register.
TEST_F(Recording, ClearingRemovesTheShortcutForGood) {
    store->values["hotKeyKeyCode"] = std::uint32_t{45};
    store->values["hotKeyModifiers"] = std::uint32_t{0x1200};
    store->values["hotKeyDisplayKey"] = std::string("K");
    AppModel& m = makeReady();
    m.startShortcutRecording();
    m.clearShortcut();
    EXPECT_FALSE(m.isRecordingShortcut());
    EXPECT_EQ(m.hotKeySetting(), std::nullopt);
    EXPECT_EQ(hotKeys->registered, std::nullopt);
    EXPECT_FALSE(store->contains("hotKeyKeyCode") || store->contains("hotKeyModifiers") ||
                 store->contains("hotKeyDisplayKey"));
    model.reset();
    AppModel& restarted = make();
    EXPECT_EQ(restarted.hotKeySetting(), std::nullopt);
    EXPECT_TRUE(hotKeys->calls.empty());
}

// ---- The settings-were-reset notice -----------------------------------------------------------

const char* const kResetNote =
    "The settings file was damaged and Zelvo started with defaults. It was kept as "
    "/cfg/zelvo/settings.json.corrupt-20261218T093632Z (not valid JSON)";

// The function performs the operation on a model the test has built. setupDone decides how that
// model starts, because the first setup can only be tried on one that has none behind it.
struct ClearingCase {
    const char* name;
    bool setupDone;
    std::function<void(AppModel&)> succeed;  // an operation whose success clears the banner
};

// Prints the case by name. The structure holds a std::function, whose bytes would tell a reader
// nothing.
void PrintTo(const ClearingCase& c, std::ostream* out) {
    *out << c.name;
}

class Notice : public AppModelTest, public ::testing::WithParamInterface<ClearingCase> {};

TEST_P(Notice, SurvivesEverySuccessUntilThePanelShowedIt) {
    store->note = kResetNote;
    AppModel& m = GetParam().setupDone ? makeReady() : make();
    EXPECT_EQ(m.errorMessage(), QString::fromUtf8(kResetNote));
    GetParam().succeed(m);
    // Some of the operations are finished as soon as they return. The wait is then satisfied at
    // once, so one path serves both kinds.
    finishCommand();
    EXPECT_EQ(m.errorMessage(), QString::fromUtf8(kResetNote));
    m.noticeSeen();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
    // Cancelling clears the current error, which would uncover a notice still kept behind it.
    // Nothing may appear now.
    m.cancelShortcutRecording();  // clears the banner again: the notice is gone for good
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

// Covers the operations that clear an error when they succeed: the setup, a mode command,
// detection, phrases and the shortcut. The first case runs without a completed setup, the others
// with one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Notice,
    ::testing::Values(ClearingCase{"firstStartSetup", false, [](AppModel& m) { m.preparePermissions(); }},
                      ClearingCase{"setupAgain", true, [](AppModel& m) { m.preparePermissions(); }},
                      ClearingCase{"modeCommand", true,
                                   [](AppModel& m) { m.setAirPodsMode(ListeningMode::normal); }},
                      ClearingCase{"detectionOn", true, [](AppModel& m) { m.setDetectionEnabled(true); }},
                      ClearingCase{"phraseAdded", true,
                                   [](AppModel& m) {
                                       m.setWakePhraseDraft(QStringLiteral("Bob"));
                                       m.addWakePhraseFromDraft();
                                   }},
                      ClearingCase{"shortcutRecorded", true,
                                   [](AppModel& m) {
                                       m.startShortcutRecording();
                                       m.handleRecordingKeyEvent(key(44, eventFlag::command, "j"));
                                   }},
                      ClearingCase{"shortcutCleared", true, [](AppModel& m) { m.clearShortcut(); }}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(Notice, AnErrorOnTopShowsFirstAndTheNoticeComesBackAfterIt) {
    store->note = kResetNote;
    AppModel& m = makeReady({});
    m.setDetectionEnabled(true);  // no phrase yet
    EXPECT_EQ(m.errorMessage(), T("호출어를 먼저 추가해야 합니다.", "Add a call phrase first."));
    // The notice was hidden behind the error when the panel closed, so it does not count as seen
    // and must return once the error is gone.
    m.noticeSeen();  // the panel closed while the error covered the notice
    m.cancelShortcutRecording();
    EXPECT_EQ(m.errorMessage(), QString::fromUtf8(kResetNote));
}

TEST_F(Notice, ASecondNoticeIsAddedAndBothGoTogether) {
    store->note = kResetNote;
    AppModel& m = make();
    m.showNotice(QStringLiteral("Second."));
    // Notices share the banner, one to a line in the order they came, and closing the panel
    // settles them together.
    EXPECT_EQ(m.errorMessage(), QString::fromUtf8(kResetNote) + QStringLiteral("\nSecond."));
    m.noticeSeen();
    EXPECT_EQ(m.errorMessage(), std::nullopt);
}

TEST_F(Notice, WithoutOneSeeingThePanelLeavesAnErrorAlone) {
    AppModel& m = makeReady({});
    m.setDetectionEnabled(true);
    // Closing the panel settles notices, not errors. This error has no notice behind it and
    // remains until something else clears it.
    m.noticeSeen();
    EXPECT_EQ(m.errorMessage(), T("호출어를 먼저 추가해야 합니다.", "Add a call phrase first."));
}

// ---- What the panel says of the headset, recent calls, refused input --------------------------

using Headset = AppModelTest;

// Each way a helper run can answer, and what the AirPods row then knows: the mode only while the
// AirPods answered; an absence is named, and a later answer brings the mode back.
TEST_F(Headset, EveryRunThatAnswersSetsTheState) {
    struct Case {
        const char* name;
        // A function that makes the error, not the error itself, so that every run throws a new
        // one. An empty function stands for a headset that answers.
        std::function<AppError()> error;  // empty: the AirPods answer ANC
        AirPodsState state;
    };
    const std::vector<Case> cases = {
        {"not paired", [] { return AppError::airPodsNotPaired(); }, AirPodsState::notPaired},
        {"not connected", [] { return AppError::airPodsNotConnected(); }, AirPodsState::notConnected},
        {"no Bluetooth", [] { return AppError::bluetoothUnavailable("BlueZ is not running."); },
         AirPodsState::bluetoothUnavailable},
        {"answers", {}, AirPodsState::ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        AppModel& m = make();
        EXPECT_EQ(m.airPodsState(), AirPodsState::unknown);
        // Serves the setup and the later reads, which both return a mode. Setting a mode returns
        // nothing and needs its own lambda further down.
        const auto answer = [error = c.error]() -> ListeningMode {
            if (error) {
                throw error();
            }
            return ListeningMode::anc;
        };
        // The setup completes silently without AirPods, and says which absence it met.
        airPods->onPrepare(answer);
        m.preparePermissions();
        finishCommand();
        EXPECT_TRUE(m.isPermissionSetupComplete());
        EXPECT_EQ(m.errorMessage(), std::nullopt);
        EXPECT_EQ(m.airPodsState(), c.state);
        // A mode command meets the same.
        airPods->onSetMode([error = c.error](ListeningMode) {
            if (error) {
                throw error();
            }
        });
        m.setAirPodsMode(ListeningMode::transparency);
        finishCommand();
        EXPECT_EQ(m.airPodsState(), c.state);
        // The panel's re-read: the headset appears.
        airPods->onCurrentMode([] { return ListeningMode::normal; });
        // Shows recovery from each absence. The read gives \"normal\", a mode not used before in
        // the round, so the wait cannot be satisfied by an older state.
        m.refreshAirPodsMode();
        ASSERT_TRUE(waitUntil([&] {
            return m.airPodsState() == AirPodsState::ready && m.selectedMode() == ListeningMode::normal;
        }));
        // And goes again.
        airPods->onCurrentMode(answer);
        // In the last case the state is ready before and after, so waiting for the state alone
        // would end at once. The increased read count proves that the new read took place.
        const int reads = airPods->currentModeCalls();
        m.refreshAirPodsMode();
        ASSERT_TRUE(waitUntil([&] { return airPods->currentModeCalls() > reads; }));
        ASSERT_TRUE(waitUntil([&] { return m.airPodsState() == c.state; }));
    }
}

TEST_F(Headset, AnUnknownAnswerLeavesTheStateAndTheMode) {
    AppModel& m = makeReady();
    // A failed helper says nothing about whether the headset is there. The state stays unknown
    // instead of being guessed, in contrast to the errors that name an absence.
    airPods->onCurrentMode([]() -> ListeningMode { throw AppError::helperFailed("Peer refused."); });
    m.refreshAirPodsMode();
    drain();
    ASSERT_TRUE(waitUntil([&] { return airPods->currentModeCalls() == 1; }));
    drain();
    EXPECT_EQ(m.airPodsState(), AirPodsState::unknown);
    EXPECT_EQ(m.errorMessage(), std::nullopt) << "the re-read is quiet";
}

TEST_F(Headset, TheShortcutsModeChangeIsHandedOnOnlyWhenItWasSet) {
    AppModel& m = makeReady();
    std::vector<ListeningMode> shown;
    // Collects the modes handed on. The first press goes from noise cancellation to transparency
    // and is recorded; the second fails, and the third change comes from the panel, so the list
    // ends with one entry.
    m.onShortcutModeChanged = [&](ListeningMode mode) { shown.push_back(mode); };
    hotKeys->press();
    finishCommand();
    // From here on mode commands fail, until another test step lifts it. The second press is
    // handled but sets nothing, so nothing is handed on.
    airPods->failWith(AppError::airPodsNotConnected());
    hotKeys->press();
    finishCommand();
    m.setAirPodsMode(ListeningMode::normal);  // not the shortcut
    finishCommand();
    EXPECT_EQ(shown, std::vector<ListeningMode>{ListeningMode::transparency});
}

using RecentCalls = AppModelTest;

TEST_F(RecentCalls, EveryCallThatReachesTheAirPodsIsKeptNewestFirst) {
    AppModel& m = makeDetecting({"Olivia", "Ann"});
    QSignalSpy recorded(&m, &AppModel::callRecorded);
    detectors.last().detect("Olivia");
    finishCommand();
    // One minute later, 10:43, which gives the second call a time of its own in the texts compared
    // below.
    clock = clock.addSecs(60);
    airPods->failWith(AppError::airPodsNotConnected());  // heard all the same
    detectors.last().detect("Ann");
    finishCommand();
    ASSERT_EQ(m.recentCalls().size(), 2u);
    EXPECT_EQ(m.recentCalls()[0].phrase, QStringLiteral("Ann"));
    EXPECT_EQ(m.recentCalls()[1].phrase, QStringLiteral("Olivia"));
    EXPECT_EQ(recorded.count(), 2);
    // Seen on the same day, a call is described by its time alone. The comparison below moves the
    // viewing date by a day, and the text then includes the date of the call.
    EXPECT_EQ(AppModel::recentCallText(m.recentCalls()[1], clock),
              T("10:42에 «Olivia» 호출", "Olivia called at 10:42"));
    // A call of another day keeps its date.
    EXPECT_EQ(AppModel::recentCallText(m.recentCalls()[0], clock.addDays(1)),
              T("2026-03-02 10:43에 «Ann» 호출", "Ann called at 2026-03-02 10:43"));

    // One dropped while a command is in flight leaves no trace.
    airPods->failWith(std::nullopt);
    // The mode command is held so that the detected call meets a busy model. A call dropped in
    // this way is not recorded, and the count stays at two.
    airPods->hold();
    m.setAirPodsMode(ListeningMode::anc);
    drain();
    detectors.last().detect("Olivia");
    drain();
    airPods->release();
    finishCommand();
    EXPECT_EQ(m.recentCalls().size(), 2u);

    // Eight more after the two kept ones make ten calls, enough to reach the limit; beyond it the
    // list must stop growing.
    for (int i = 0; i < 8; ++i) {
        detectors.last().detect("Ann");
        finishCommand();
    }
    EXPECT_EQ(m.recentCalls().size(), AppModel::recentCallLimit);
}

TEST_F(RecentCalls, TheNotificationSwitchIsOffUntilSwitchedOnAndStored) {
    AppModel& m = makeReady();
    EXPECT_FALSE(m.isCallNotificationEnabled());
    // The switch being off is a default and not a stored value. Once switched on it is written and
    // read back by the next model.
    EXPECT_FALSE(store->values.contains("callNotifications"));
    m.setCallNotificationEnabled(true);
    EXPECT_EQ(stored<bool>(*store, "callNotifications"), true);
    model.reset();
    EXPECT_TRUE(make().isCallNotificationEnabled());
}

using Refusals = AppModelTest;

// A refusal goes by itself: when the field is edited or recorded again, when the panel closes,
// and after a while; it never turns the tray's attention on.
TEST_F(Refusals, ClearThemselves) {
    AppModel& m = makeDetecting({"Ann"});
    // Produces the same refusal for each way of clearing it: \"ann\" repeats the listed \"Ann\".
    // It also confirms that a refusal alone does not call for attention.
    const auto refuseAnn = [&] {
        m.setWakePhraseDraft(QStringLiteral("ann"));
        m.addWakePhraseFromDraft();
        ASSERT_TRUE(refusedAt(m, InputRefusal::Field::phrase).has_value());
        EXPECT_FALSE(m.errorNeedsAttention());
    };
    refuseAnn();
    // One changed letter is enough. The refusal spoke about the previous draft, so it goes with
    // the edit, whether or not the new draft could be added.
    m.setWakePhraseDraft(QStringLiteral("anne"));
    EXPECT_FALSE(m.inputRefusal().has_value());

    refuseAnn();
    m.noticeSeen();  // the panel closed
    EXPECT_FALSE(m.inputRefusal().has_value());

    // Shortened ahead of the refusal it is meant for, so the test can see it expire within the
    // waiting time.
    m.setInputRefusalDuration(std::chrono::milliseconds(50));
    refuseAnn();
    EXPECT_TRUE(waitUntil([&] { return !m.inputRefusal().has_value(); }));

    m.startShortcutRecording();
    m.handleRecordingKeyEvent(key(45, 0, "k"));
    EXPECT_TRUE(refusedAt(m, InputRefusal::Field::shortcut).has_value());
    // A refusal belongs to its field: editing the phrase leaves the shortcut's refusal standing,
    // and it takes the end of the recording to clear it.
    m.setWakePhraseDraft(QStringLiteral("x"));  // another field: stays
    EXPECT_TRUE(refusedAt(m, InputRefusal::Field::shortcut).has_value());
    m.cancelShortcutRecording();
    EXPECT_FALSE(m.inputRefusal().has_value());
    EXPECT_TRUE(m.isDetectionEnabled());
}

// A message on the banner does not by itself call for attention. The missing microphone has a
// working substitute, whereas the blank draft at the end stops detection and needs the user.
TEST_F(Refusals, ListeningOnTheAutomaticMicrophoneNeedsNoAttention) {
    store->values["microphoneSource"] = kUsb.uniqueID;
    microphones->set({kBuiltIn});
    AppModel& m = makeDetecting();
    ASSERT_TRUE(waitUntil([&] { return m.errorMessage().has_value(); }));
    EXPECT_FALSE(m.errorNeedsAttention()) << "it goes on listening";
    m.setDetectionEnabled(false);
    m.setDetectionEnabled(true);
    m.setWakePhraseDraft(QString());
    m.addWakePhraseFromDraft();  // a failure
    EXPECT_TRUE(m.errorNeedsAttention());
}

TEST_F(Microphones, TheFirstPanelAfterTheSetupListsEverySource) {
    microphones->set({kBuiltIn, kUsb});
    AppModel& m = make();
    m.preparePermissions();
    finishCommand();
    // No refresh is requested in this test. The finished setup has to start the listing itself, or
    // the first panel would show an empty row.
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    EXPECT_EQ(m.microphones(), std::vector<MicrophoneDevice>{kUsb});
}

// Unplugged, the chosen source is named by the description it was last listed with, also after
// a restart that finds it gone.
TEST_F(Microphones, AnUnpluggedChoiceKeepsItsDescription) {
    microphones->set({kBuiltIn, kUsb});
    AppModel& m = makeReady();
    m.refreshMicrophones();
    ASSERT_TRUE(waitUntil([&] { return !m.microphones().empty(); }));
    m.chooseMicrophone(QString::fromStdString(kUsb.uniqueID));
    // The readable name is stored next to the identifier, because after a restart a source that is
    // gone can no longer be asked for it.
    EXPECT_EQ(stored<std::string>(*store, "microphoneDescription"), kUsb.localizedName);
    // Changed without an event while the old model lives, so the absence is first discovered by
    // the next model, which must take the name from the store.
    microphones->set({kBuiltIn});
    model.reset();
    AppModel& again = make();
    EXPECT_EQ(again.microphoneChoiceDescription(), QString::fromStdString(kUsb.localizedName));
    ASSERT_TRUE(waitUntil([&] { return again.isMicrophoneChoiceMissing(); }));
    again.chooseMicrophone(QString());
    // The description belongs to the choice and goes with it; left behind, it would describe a
    // source that is no longer chosen.
    EXPECT_FALSE(store->values.contains("microphoneDescription"));
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Created before the tests because the event queue, the signal spies and the waiting helpers
    // depend on it. Google Test has already removed its own flags from argv by then.
    QCoreApplication app(argc, argv);
    return zelvo::test::exitCode(RUN_ALL_TESTS());
}
