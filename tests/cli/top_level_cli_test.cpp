// SPDX-License-Identifier: Apache-2.0
// zelvo --version and --help: answered without a display, as over ssh or in a package script.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

using zelvo::testing::ZelvoCli;
using CliRun = zelvo::testing::CliRun;

class TopLevelCli : public ZelvoCli {
protected:
    void SetUp() override {
        ZelvoCli::SetUp();
        // With none of these Qt cannot open a display: a run that tried would fail or hang.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
            unsetenv(name);
        }
        setenv("XDG_RUNTIME_DIR", dir().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir().c_str(), 1);
    }
};

TEST_F(TopLevelCli, VersionAndHelpExitWithoutADisplay) {
    const struct {
        std::vector<std::string> args;
        std::string firstLine;
    } cases[] = {
        {{"--version"}, "zelvo " ZELVO_TEST_VERSION},
        {{"-V"}, "zelvo " ZELVO_TEST_VERSION},
        {{"--help"}, "usage: zelvo                        the tray app"},
        {{"-h"}, "usage: zelvo                        the tray app"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.firstLine) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
}

TEST_F(TopLevelCli, HelpNamesEverySubCommandAndTheVersionOption) {
    const CliRun r = run({"--help"});
    for (const char* word : {"\n  match ", "\n  hints ", "\n  gate ", "\n  listen ", "--version"}) {
        EXPECT_NE(r.out.find(word), std::string::npos) << word << " in\n" << r.out;
    }
}

TEST_F(TopLevelCli, AnUnknownOptionIsAUsageErrorNotTheTrayApp) {
    const CliRun r = run({"--verison"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("unknown command '--verison'"), std::string::npos) << r.err;
}

}  // namespace
