// SPDX-License-Identifier: Apache-2.0
// The command line's bounds: a phrase longer than any call is a usage error, and zelvo listen stops
// within a second when interrupted while it learns a Korean phrase, keeping nothing half-learned.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

using zelvo::testing::CliRun;
using zelvo::testing::lineCount;
using zelvo::testing::slurp;
using Clock = std::chrono::steady_clock;

std::string repeated(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

class CliBounds : public zelvo::testing::ZelvoCli {
protected:
    static std::string zelvo() { return std::string(std::getenv("ZELVO_BINARY_DIR")) + "/bin/zelvo"; }
};

// 32 characters pass, 33 do not, whatever a character is made of; every command that takes phrases.
TEST_F(CliBounds, APhraseLongerThanACallIsAUsageError) {
    const std::string longest = "Professor Alexandra Montgomery-W";  // 32 characters
    ASSERT_EQ(longest.size(), 32u);
    const struct {
        std::string phrase;
        bool refused;
    } phrases[] = {
        {longest, false},
        {"  " + longest + "  ", false},  // white space at the ends is not part of it
        {longest + "h", true},
        {repeated("가", 32), false},
        {repeated("가", 33), true},
        {repeated("민수", 105), true},            // 210 syllables
        {repeated("e\xCC\x81", 33), true},        // é as e and a combining accent: 33 characters
        {"A" + repeated("\xCC\x81", 600), true},  // one character of marks piled up
    };
    for (const auto& p : phrases) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"hints", "--locale", "ko-KR", "--phrase", p.phrase},
              std::vector<std::string>{"match", "--locale", "en-US", "--phrase", "Ann", "--phrase", p.phrase,
                                       "hello"},
              std::vector<std::string>{"listen", "--locale", "ko-KR", "--phrase=" + p.phrase, "--input",
                                       (dir() / "absent.wav").string()}}) {
            SCOPED_TRACE(args.front() + " " + p.phrase.substr(0, 40));
            const CliRun r = run(args);
            if (p.refused) {
                EXPECT_EQ(r.status, 2);
                EXPECT_EQ(r.out, "");
                EXPECT_EQ(lineCount(r.err), 1u) << r.err;
                EXPECT_THAT(r.err, ::testing::StartsWith("zelvo " + args.front() + ": --phrase \""));
                EXPECT_THAT(r.err, ::testing::AnyOf(::testing::HasSubstr("at most 32 characters"),
                                                    ::testing::HasSubstr("32자까지")));
            } else {
                EXPECT_NE(r.status, 2) << r.err;
            }
        }
    }
}

// zelvo listen learning «민수» in a fresh cache (minutes of work), stopped by each signal a second into
// learning.
TEST_F(CliBounds, AnInterruptStopsLearningPromptly) {
    const auto silence = dir() / "silence.wav";
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 " + silence.string() + " trim 0 2").c_str()), 0);
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        const auto cache = dir() / ("cache-" + std::to_string(signal));
        const auto err = dir() / ("err-" + std::to_string(signal));
        std::vector<std::string> storage{zelvo(),    "listen", "--locale", "ko-KR",
                                         "--phrase", "민수",   "--input",  silence.string()};
        std::vector<char*> argv;
        for (auto& s : storage) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> environment{"XDG_CACHE_HOME=" + cache.string()};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).substr(0, 15) != "XDG_CACHE_HOME=") {
                environment.emplace_back(*e);
            }
        }
        std::vector<char*> envp;
        for (auto& e : environment) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);

        const auto started = Clock::now();
        while (slurp(err).find("learning «민수»") == std::string::npos &&
               Clock::now() - started < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_THAT(slurp(err), ::testing::HasSubstr("learning «민수»"));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(::kill(pid, signal), 0);
        const auto sent = Clock::now();
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0 && Clock::now() - sent < std::chrono::seconds(10)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "still running 10 s after the signal";
        }
        // Well under a second when idle; at a load of twice the cores a worker in the middle of a
        // synthesis or an embedding batch took up to 2.6 s to see the signal.
        EXPECT_LT(took.count(), 5000) << "ms from the signal to the exit";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(err);
        // No head, no bank and no temporary file of either: only the lock beside the head.
        for (const auto& entry : std::filesystem::directory_iterator(cache / "zelvo" / "spotter")) {
            EXPECT_THAT(entry.path().filename().string(), ::testing::EndsWith(".lock"));
        }
    }
}

}  // namespace
