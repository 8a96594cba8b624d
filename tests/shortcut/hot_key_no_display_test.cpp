// SPDX-License-Identifier: Apache-2.0
// Without an X11 display the hot key cannot be registered, and says so with its own status.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include <cstdlib>

#include "shortcut/hot_key_controller.h"

namespace zelvo {
namespace {

void expectNoDisplay(HotKeyController& controller) {
    try {
        controller.registerHotKey({45, hotKeyModifier::control, "K"});
        ADD_FAILURE() << "registered without a display";
    } catch (const HotKeyError& error) {
        EXPECT_EQ(error, HotKeyError::registrationFailed(HotKeyController::noDisplayStatus));
    }
    EXPECT_FALSE(controller.isRegistered());
    controller.unregisterHotKey();
}

TEST(HotKeyNoDisplayTest, WithoutAnyApplication) {
    HotKeyController controller;
    expectNoDisplay(controller);
}

TEST(HotKeyNoDisplayTest, OnANonX11Platform) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "hot_key_no_display_test";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    HotKeyController controller;
    expectNoDisplay(controller);
}

}  // namespace
}  // namespace zelvo
