// SPDX-License-Identifier: Apache-2.0
// The X11 hot key against a real X server: Xvfb, started and stopped by this test, with
// xdotool and raw xcb connections as the other clients.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/app_model.h"
#include "model_doubles.h"
#include "shortcut/hot_key_controller.h"
#include "support/test_exit.h"

// Runs the hot key code against a private X server, so grabs, conflicts and key delivery are the
// server's own behaviour. Main starts Xvfb and puts its display in the environment, which Qt, the
// raw xcb clients and each spawned xdotool then pick up. Tests inject strokes with xdotool while
// spinning the Qt event loop, and use extra xcb connections to hold combinations or to probe
// whether one is free. The tests share one server, so lock state or held keys left behind by one
// would reach the next.
extern char** environ;

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// X keycodes, passed as they are to the grabs and compared with the detail of key events. xdotool
// is given key names instead, so the tests rely on the server's keymap placing j, k and l on 44,
// 45 and 46.
constexpr std::uint32_t kKeyJ = 44;
constexpr std::uint32_t kKeyK = 45;
constexpr std::uint32_t kKeyL = 46;
// The raw X mask for what the controller calls control plus option. Lock bits are added to it
// where a test needs a lock variant.
constexpr std::uint16_t kControlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

// Starts a program found through PATH, with our current environment, and returns its pid, or
// nothing when it could not be started. The caller has to reap the child. args must hold at least
// the program name.
std::optional<pid_t> spawn(const std::vector<std::string>& args,
                           const posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> argv;
    // posix_spawnp wants writable char pointers. They point into this copy, so it must be complete
    // before the first pointer is taken and must outlive the call.
    std::vector<std::string> copy = args;
    for (auto& arg : copy) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

// Lets Qt deliver X events until done() or the time limit.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done() is tested before the deadline, so a condition met during the last round of events
    // still counts, and one that already holds returns without handling any events. A predicate
    // that is always false turns the call into a timed wait that keeps events flowing.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Runs xdotool to its end while Qt keeps handling events; true when it succeeded.
bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> full{"xdotool"};
    full.insert(full.end(), args.begin(), args.end());
    const auto pid = spawn(full);
    if (!pid) {
        return false;
    }
    int status = 0;
    // WNOHANG keeps this a poll. A blocking waitpid would stop Qt from handling the very key
    // events xdotool is producing.
    spinUntil([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 20s);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Another X client, for holding grabs of its own.
class OtherClient {
public:
    // A null display name means DISPLAY, which main has pointed at the private server. Each object
    // is a connection of its own, so the server sees it as a different client from the controller
    // and from other instances.
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    // Disconnecting makes the server drop this client's grabs and destroy its window, so a holder
    // or probe stops affecting later tests at the end of its scope.
    ~OtherClient() { xcb_disconnect(m_connection); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    bool isConnected() const { return xcb_connection_has_error(m_connection) == 0; }
    // The X error code of grabbing the key, or 0 when granted.
    int grab(std::uint32_t key, std::uint16_t modifiers) {
        // The checked form keeps the error for xcb_request_check, which waits for the server's
        // verdict and returns null when the grab was granted. Error 10 is BadAccess: another
        // client already holds this key with exactly these modifiers.
        const auto cookie =
            xcb_grab_key_checked(m_connection, 0, m_root, modifiers, static_cast<xcb_keycode_t>(key),
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        const int code = error != nullptr ? error->error_code : 0;
        std::free(error);
        return code;
    }

    // Maps a window of this client that takes key events and gives it the input focus; the
    // window sees a press only when no grab takes it first.
    void openFocusedWindow() {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, m_root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(m_connection, m_window);
        // Must come after the map request, since X refuses focus to a window that is not viewable.
        // This test starts no window manager, so nothing delays the mapping or moves the focus
        // away.
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, m_window, XCB_CURRENT_TIME);
        sync();
    }
    bool hasFocus() {
        // Asks the server instead of remembering the request, so a refused or later lost focus
        // shows. No reply counts as not focused.
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const bool focused = reply != nullptr && reply->focus == m_window;
        std::free(reply);
        return focused;
    }
    // Presses of `key` this window has seen (the modifier presses around it are not grabbed).
    int keyPressesSeen(std::uint32_t key) {
        // Drains what has arrived without waiting, so callers must first allow time for delivery.
        // Every key is tallied, not just the one asked for: a J press drained while asking for K
        // is still there when J is asked for. The result is a total since the window opened, not
        // since the last call.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
            // The top bit marks events made with SendEvent; masking it off leaves the event type.
            if ((event->response_type & 0x7F) == XCB_KEY_PRESS) {
                ++m_keyPresses[reinterpret_cast<xcb_key_press_event_t*>(event)->detail];
            }
            std::free(event);
        }
        return m_keyPresses[key];
    }

private:
    // A round trip: everything sent before has been handled by the server.
    void sync() {
        // Which reply is asked for does not matter. Waiting for it flushes the queued requests,
        // and the server handles one connection's requests in order.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_window_t m_window = 0;
    std::map<std::uint32_t, int> m_keyPresses;
};

// Each test gets a fresh controller whose callback counts into m_presses. The controller is a
// member, so its destruction at the end of a test releases whatever the test left registered.
class X11HotKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_controller.onPressed = [this] { ++m_presses; };
    }

    // Sends the keys and waits until the press count reaches `expected`, then a little
    // longer so that extra presses would show.
    int pressesAfter(const std::vector<std::string>& keys, int expected) {
        // Counting from here lets one test call this repeatedly: when m_presses goes from 1 to 3
        // in the second call, that call returns 2. The result may exceed `expected`, which is how
        // duplicate reports are caught.
        const int before = m_presses;
        // EXPECT and not ASSERT, because gtest's fatal assertions only work in functions returning
        // void.
        EXPECT_TRUE(xdotool(keys));
        spinUntil([&] { return m_presses - before >= expected; }, expected > 0 ? 5s : 300ms);
        spinUntil([] { return false; }, 150ms);
        return m_presses - before;
    }

    HotKeyController m_controller;
    int m_presses = 0;
};

TEST_F(X11HotKeyTest, PressFromAnotherClientReachesOnPressed) {
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    EXPECT_TRUE(m_controller.isRegistered());
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k"}, 1), 1);
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k", "ctrl+alt+k"}, 2), 2);
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+k"}, 0), 0) << "other modifiers do not count";
    // The match on modifiers is exact: an extra Shift makes it a different combination, unlike
    // Caps Lock and Num Lock, which a later test shows to be ignored.
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+shift+k"}, 0), 0);
}

TEST_F(X11HotKeyTest, PressWhileAnotherWindowHasTheFocusReachesOnPressedOnly) {
    OtherClient other;
    ASSERT_TRUE(other.isConnected());
    other.openFocusedWindow();
    ASSERT_TRUE(other.hasFocus());
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k"}, 1), 1);
    EXPECT_EQ(other.keyPressesSeen(kKeyK), 0) << "the grab takes the press before the focused window";
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+j"}, 0), 0);
    // The control case: it proves that the window does receive key presses, so the zero for K
    // above is the grab's doing and not a window that hears nothing.
    EXPECT_EQ(other.keyPressesSeen(kKeyJ), 1) << "other keys still reach the focused window";
    EXPECT_TRUE(other.hasFocus());
}

TEST_F(X11HotKeyTest, WorksWithCapsLockAndNumLockOn) {
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    for (const char* lock : {"Num_Lock", "Caps_Lock", "Num_Lock"}) {  // Num, then both, then Caps
        ASSERT_TRUE(xdotool({"key", lock}));
        // No --clearmodifiers here, as it could undo the lock state under test.
        EXPECT_EQ(pressesAfter({"key", "ctrl+alt+k"}, 1), 1) << "after toggling " << lock;
    }
    // Lock state lives in the server, so Caps Lock is switched off again for the tests that
    // follow.
    ASSERT_TRUE(xdotool({"key", "Caps_Lock"}));
}

TEST_F(X11HotKeyTest, CommandIsSuperAndShiftIsShift) {
    m_controller.registerHotKey({kKeyK, hotKeyModifier::command | hotKeyModifier::shift, "K"});
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "super+shift+k"}, 1), 1);
}

TEST_F(X11HotKeyTest, HeldKeyCountsOnce) {
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    const int before = m_presses;
    ASSERT_TRUE(xdotool({"keydown", "--clearmodifiers", "ctrl+alt+k"}));
    spinUntil([] { return false; }, 1200ms);  // long enough for the server's auto-repeat
    // Also lets go of Control and Alt, which keydown left pressed on the shared server.
    ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+k"}));
    spinUntil([] { return false; }, 150ms);
    EXPECT_EQ(m_presses - before, 1);
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k"}, 1), 1) << "a new stroke counts again";
}

TEST_F(X11HotKeyTest, CombinationHeldByAnotherClientFailsAsTakenAndLeavesNothingGrabbed) {
    OtherClient holder;
    ASSERT_TRUE(holder.isConnected());
    // Held only with Num Lock, so our plain variant is granted first and must be given back.
    ASSERT_EQ(holder.grab(kKeyJ, kControlAlt | XCB_MOD_MASK_2), 0);
    try {
        m_controller.registerHotKey({kKeyJ, hotKeyModifier::control | hotKeyModifier::option, "J"});
        ADD_FAILURE() << "registration succeeded";
    } catch (const HotKeyError& error) {
        // The controller passes on the server's error code, 10, together with the cause.
        EXPECT_EQ(error, HotKeyError::registrationFailed(10, HotKeyError::Cause::taken));
    }
    EXPECT_FALSE(m_controller.isRegistered());
    OtherClient probe;
    // A new client being granted the key proves that nobody holds it. The Num Lock variant is not
    // probed, because the holder still has that one.
    EXPECT_EQ(probe.grab(kKeyJ, kControlAlt), 0) << "our partial grab was not released";
    EXPECT_EQ(probe.grab(kKeyJ, kControlAlt | XCB_MOD_MASK_LOCK), 0);
}

TEST_F(X11HotKeyTest, FailedRegistrationDropsThePreviousShortcut) {
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    OtherClient holder;
    ASSERT_EQ(holder.grab(kKeyJ, kControlAlt), 0);
    EXPECT_THROW(m_controller.registerHotKey({kKeyJ, hotKeyModifier::control | hotKeyModifier::option, "J"}),
                 HotKeyError);
    // The controller by itself does not return to the old shortcut after a failure. The recording
    // test further down shows the working shortcut grabbed again at the level of the model.
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k"}, 0), 0);
}

TEST_F(X11HotKeyTest, RegisteringAgainReplacesTheOldShortcut) {
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    m_controller.registerHotKey({kKeyL, hotKeyModifier::control | hotKeyModifier::option, "L"});
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k"}, 0), 0);
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+l"}, 1), 1);
    OtherClient probe;
    EXPECT_EQ(probe.grab(kKeyK, kControlAlt), 0) << "the old combination is free again";
    EXPECT_EQ(probe.grab(kKeyL, kControlAlt), 10) << "the new one is ours";
}

TEST_F(X11HotKeyTest, UnregisterFreesTheKeyAndIsHarmlessTwice) {
    // Unregistering before anything was registered has to be harmless as well.
    m_controller.unregisterHotKey();
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    m_controller.unregisterHotKey();
    m_controller.unregisterHotKey();
    EXPECT_FALSE(m_controller.isRegistered());
    EXPECT_EQ(pressesAfter({"key", "--clearmodifiers", "ctrl+alt+k"}, 0), 0);
    OtherClient probe;
    // Probes the variant with both locks, so releasing only the plain combination would not pass.
    EXPECT_EQ(probe.grab(kKeyK, kControlAlt | XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK), 0);
}

TEST_F(X11HotKeyTest, DestructionFreesTheKey) {
    {
        // The inner scope destroys the controller before the probe asks for the key.
        HotKeyController other;
        other.registerHotKey({kKeyL, hotKeyModifier::control, "L"});
    }
    OtherClient probe;
    EXPECT_EQ(probe.grab(kKeyL, XCB_MOD_MASK_CONTROL), 0);
}

TEST_F(X11HotKeyTest, PressWithoutCallbackDoesNothing) {
    // Replaces the counter from SetUp with an empty std::function. Calling that would throw, so
    // the press has to be dropped before the call.
    m_controller.onPressed = nullptr;
    m_controller.registerHotKey({kKeyK, hotKeyModifier::control | hotKeyModifier::option, "K"});
    EXPECT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+alt+k"}));
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(m_presses, 0);
}

TEST_F(X11HotKeyTest, KeyCodesXCannotGrabAreBadValue) {
    // X keycodes run from 8 to 255. Narrowed to X's 8 bits, 256 would become 0, which a grab reads
    // as any key, and 0xFFFFFFFF would become 255, so the range has to be checked on the full
    // value.
    for (const std::uint32_t code : {0u, 3u, 256u, 0xFFFFFFFFu}) {
        try {
            m_controller.registerHotKey({code, hotKeyModifier::control, "X"});
            ADD_FAILURE() << code;
        } catch (const HotKeyError& error) {
            EXPECT_EQ(error, HotKeyError::registrationFailed(HotKeyController::badValueStatus)) << code;
        }
        EXPECT_FALSE(m_controller.isRegistered());
    }
}

// The model with the real grab: recording a combination another client holds leaves the
// working shortcut grabbed, and pressing it still switches the AirPods.
TEST(X11ShortcutRecording, ACombinationHeldByAnotherClientKeepsTheWorkingShortcut) {
    auto store = std::make_shared<testing::MemorySettingsStore>();
    // The settings go in before the model is built, so that it starts with K as its working
    // shortcut.
    store->values["permissionSetupComplete"] = true;
    store->values["hotKeyKeyCode"] = kKeyK;
    store->values["hotKeyModifiers"] = std::uint32_t{hotKeyModifier::control | hotKeyModifier::option};
    store->values["hotKeyDisplayKey"] = std::string("K");
    auto airPods = std::make_shared<test::BlockingAirPods>();
    AppModel model(AppModelServices{store,
                                    airPods,
                                    nullptr,
                                    std::make_unique<HotKeyController>(),
                                    std::make_shared<testing::ScriptedPermissions>(),
                                    {},
                                    {},
                                    {},
                                    {}});
    OtherClient holder;
    ASSERT_TRUE(holder.isConnected());
    ASSERT_EQ(holder.grab(kKeyJ, kControlAlt), 0);

    model.startShortcutRecording();
    // Handed straight to the model, so this test needs no window or keyboard focus to record.
    EXPECT_TRUE(model.handleRecordingKeyEvent(KeyEvent{kKeyJ, eventFlag::control | eventFlag::option, "j"}));
    EXPECT_FALSE(model.isRecordingShortcut());
    // Said next to the shortcut field, not on the banner.
    ASSERT_TRUE(model.inputRefusal().has_value());
    EXPECT_EQ(model.inputRefusal()->field, InputRefusal::Field::shortcut);
    EXPECT_EQ(model.inputRefusal()->text,
              QString::fromStdString(
                  HotKeyError::registrationFailed(10, HotKeyError::Cause::taken).errorDescription()));
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    ASSERT_TRUE(model.hotKeySetting().has_value());
    EXPECT_EQ(model.hotKeySetting()->keyCode, kKeyK);
    // The refused J must reach neither the model's setting nor the store, or the next start would
    // try the taken combination.
    EXPECT_EQ(store->values.at("hotKeyKeyCode"), SettingValue(kKeyK));

    OtherClient probe;
    // The server does not say who holds a key, but neither holder nor probe has grabbed K before,
    // which leaves the model's controller.
    EXPECT_EQ(probe.grab(kKeyK, kControlAlt), 10) << "the working shortcut is ours again";
    EXPECT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+alt+k"}));
    EXPECT_TRUE(spinUntil([&] { return !airPods->setModeCalls().empty(); }));
    EXPECT_EQ(airPods->setModeCalls(), std::vector<ListeningMode>{ListeningMode::transparency});
    // Lets the command started by the press finish before the model and its doubles are destroyed.
    spinUntil([&] { return !model.isCommandRunning(); });
}

// A window standing in for the panel: its key presses go to the model's recording, as the
// panel's do.
class RecordingWindow final : public QWindow {
public:
    // Keeps only a reference, so the model must outlive the window. The test declares the window
    // after the model, which destroys it first.
    explicit RecordingWindow(AppModel& model) : m_model(model) { resize(200, 100); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        std::uint32_t flags = 0;
        const Qt::KeyboardModifiers held = event->modifiers();
        flags |= held.testFlag(Qt::ControlModifier) ? eventFlag::control : 0;
        flags |= held.testFlag(Qt::AltModifier) ? eventFlag::option : 0;
        flags |= held.testFlag(Qt::ShiftModifier) ? eventFlag::shift : 0;
        flags |= held.testFlag(Qt::MetaModifier) ? eventFlag::command : 0;
        const auto keysym = event->nativeVirtualKey();
        // Built from the keysym because with Control held the event's text can be a control
        // character. Printable ASCII keysyms equal their character codes: 0x6a gives "j", while
        // F1, 0xffbe, gives an empty string.
        const std::string characters =
            keysym >= 0x20 && keysym < 0x7f ? std::string(1, static_cast<char>(keysym)) : std::string();
        // On the xcb platform the native scan code is the X keycode, so J arrives as 44, the same
        // number the grabs use.
        m_model.handleRecordingKeyEvent(KeyEvent{event->nativeScanCode(), flags, characters, keysym});
    }

private:
    AppModel& m_model;
};

// Another client holds every lock variant of the combination: its passive grab used to take the
// press before the panel saw it, leaving the field on "Recording" in silence while the next
// combination was recorded instead. Held for the recording, the keyboard brings the press to the
// panel, and the registration says at once that the combination is taken.
TEST(X11ShortcutRecording, ACombinationHeldInEveryVariantIsSaidToBeTaken) {
    auto store = std::make_shared<testing::MemorySettingsStore>();
    store->values["permissionSetupComplete"] = true;
    AppModel model(AppModelServices{store,
                                    std::make_shared<test::BlockingAirPods>(),
                                    nullptr,
                                    std::make_unique<HotKeyController>(),
                                    std::make_shared<testing::ScriptedPermissions>(),
                                    {},
                                    {},
                                    {},
                                    {}});
    OtherClient holder;
    ASSERT_TRUE(holder.isConnected());
    // Plain, Caps Lock, Num Lock and both: whatever the lock state, the holder's grab matches the
    // stroke.
    for (const std::uint16_t lock : std::array<std::uint16_t, 4>{0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                                 XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2}) {
        ASSERT_EQ(holder.grab(kKeyJ, static_cast<std::uint16_t>(kControlAlt | lock)), 0);
    }
    RecordingWindow panel(model);
    panel.show();
    panel.requestActivate();
    // xdotool's strokes go to the focused window, so the panel has to be active before any key is
    // sent.
    ASSERT_TRUE(spinUntil([&] { return panel.isActive(); }));

    model.startShortcutRecording();
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+alt+j"}));
    EXPECT_TRUE(spinUntil([&] { return !model.isRecordingShortcut(); }, 5s)) << "still recording, in silence";
    // Said next to the shortcut field, not on the banner.
    ASSERT_TRUE(model.inputRefusal().has_value());
    EXPECT_EQ(model.inputRefusal()->field, InputRefusal::Field::shortcut);
    EXPECT_EQ(model.inputRefusal()->text,
              QString::fromStdString(
                  HotKeyError::registrationFailed(10, HotKeyError::Cause::taken).errorDescription()));
    EXPECT_EQ(model.errorMessage(), std::nullopt);
    EXPECT_FALSE(model.hotKeySetting().has_value());

    // The hold ends with the recording: the holder gets its combination again.
    holder.openFocusedWindow();
    // Nobody has grabbed L, so it reaches the holder's focused window unless the keyboard as a
    // whole is still held.
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+alt+l"}));
    spinUntil([] { return false; }, 200ms);
    EXPECT_EQ(holder.keyPressesSeen(kKeyL), 1) << "the keyboard is still held";
}

// A private Xvfb on a display number it picks itself.
class Xvfb {
public:
    // Starts the server and returns once it has reported its display number, which Xvfb does when
    // it is ready for clients. Returns false when the pipe, the spawn or the report fails.
    bool start() {
        std::array<int, 2> ends{};
        // Close-on-exec keeps both pipe ends out of the child; only the duplicate made on
        // descriptor 3 survives, and that is where -displayfd writes.
        if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const auto pid =
            spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "640x480x24"}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (!pid) {
            ::close(ends[0]);
            return false;
        }
        // Stored before the wait below, so that the destructor still ends the process when no
        // display number arrives.
        m_pid = *pid;
        std::string number;
        pollfd fd{ends[0], POLLIN, 0};
        // The number may come in pieces, and only the newline shows it is complete: "9" followed
        // by "9\n" gives ":99". Our own write end is closed by now, so a server that dies ends the
        // loop through a read of 0 instead of the time limit.
        while (number.find('\n') == std::string::npos && ::poll(&fd, 1, 15000) > 0) {
            char buffer[32];
            const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
            if (count <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(ends[0]);
        if (number.find('\n') == std::string::npos) {
            return false;
        }
        m_display = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    void stop() {
        // The guard makes a second call harmless, which happens when main stops the server and the
        // destructor runs afterwards. It also matters for -1 itself: kill would take that as every
        // process we may signal.
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    ~Xvfb() { stop(); }
    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace
}  // namespace zelvo

// The order matters: the display variables must be set before QGuiApplication connects, and the
// application must be gone before the server stops, so that Qt closes its connection while there
// is still a server behind it.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    zelvo::Xvfb server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    int result = 1;
    {
        QGuiApplication app(argc, argv);
        result = zelvo::test::exitCode(RUN_ALL_TESTS());
    }
    server.stop();
    return result;
}
