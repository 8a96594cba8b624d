// SPDX-License-Identifier: Apache-2.0
// zelvo listen on files, run as a user runs it: the real binary, the real recogniser, speech from flite.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace {

using ::testing::ElementsAre;
using zelvo::testing::CliRun;
using zelvo::testing::lineCount;
using Json = nlohmann::json;

std::vector<Json> jsonLines(const std::string& text) {
    std::vector<Json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(Json::parse(line, nullptr, false));
    }
    return lines;
}

class ListenCli : public zelvo::testing::ZelvoCli {
protected:
    std::vector<std::string> listen(std::vector<std::string> args) {
        args.insert(args.begin(), "listen");
        return args;
    }

    // Speech made by flite (22 kHz or 16 kHz, depending on the voice; listen converts it).
    std::string speech(const std::string& name, const std::string& text) {
        const auto path = (dir() / (name + ".wav")).string();
        std::vector<std::string> storage{"flite", "-voice", "slt", "-t", text, "-o", path};
        std::vector<char*> argv;
        for (auto& s : storage) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "flite", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        EXPECT_EQ(spawned, 0) << "flite is installed by scripts/install-deps.sh";
        if (spawned == 0) {
            waitpid(pid, &status, 0);
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "flite failed";
        return path;
    }
    // Korean speech from espeak-ng (22.05 kHz: listen resamples it), with a second of silence first.
    std::string koreanSpeech(const std::string& name, const std::string& text, const std::string& voice) {
        const auto said = (dir() / (name + ".said.wav")).string();
        const auto path = (dir() / (name + ".wav")).string();
        for (std::vector<std::string> storage :
             {std::vector<std::string>{"espeak-ng", "-v", "ko+" + voice, "-w", said, text},
              std::vector<std::string>{"sox", said, path, "pad", "1", "1"}}) {
            std::vector<char*> argv;
            for (auto& arg : storage) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            pid_t pid = 0;
            const int spawned = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
            EXPECT_EQ(spawned, 0) << storage[0] << " is installed by scripts/install-deps.sh";
            int status = 0;
            if (spawned == 0) {
                waitpid(pid, &status, 0);
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << storage[0] << " failed";
        }
        return path;
    }
};

// The Korean spotter learns into this folder, never the user's own cache.
class KoreanCache {
public:
    explicit KoreanCache(const std::filesystem::path& folder) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) {
            m_old = old;
        }
        setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~KoreanCache() {
        if (m_old) {
            setenv("XDG_CACHE_HOME", m_old->c_str(), 1);
        } else {
            unsetenv("XDG_CACHE_HOME");
        }
    }

private:
    std::optional<std::string> m_old;
};

TEST_F(ListenCli, UsageErrorsExitTwoWithOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {},                                                   // no phrase
        {"--locale", "en-US"},                                // no phrase either
        {"--phrase"},                                         // option without value
        {"--phrase", "James", "--input"},                     // the same for the file
        {"--phrase", "James", "--verbose"},                   // unknown option
        {"--phrase", "James", "--verbose=yes"},               // unknown in the = form
        {"--phrase", "James", "call.wav"},                    // a file without --input
        {"--phrase", "James", "--transcripts=yes"},           // a flag takes no value
        {"--phrase", "Min\xC3"},                              // ill-formed UTF-8 phrase
        {"--phrase=Min\xC3"},                                 // the same in the = form
        {"--locale", "\xE2\x82", "--phrase", "James"},        // ill-formed UTF-8 locale
        {"--phrase", "\xF0\x9F\x98\x80"},                     // only an emoji: nothing to hear
        {"--phrase", "James", "--phrase", " \xE3\x80\x80 "},  // only white space
        {"--phrase", "?!"},                                   // only punctuation
        {"--phrase", "James", "--learn-only"},                // the app's learning process only
        {"--phrase", "James", "--memory-limit-mb", "64"},
        {"--report-to-parent", "--phrase", "James", "--memory-limit-mb", "lots"},
        {"--report-to-parent", "--learn-only", "--transcripts"},  // nothing to learn
    };
    for (const auto& args : cases) {
        const CliRun r = run(listen(args));
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_EQ(r.out, "") << ::testing::PrintToString(args);
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("zelvo listen: ", 0), 0u) << r.err;
    }
}

TEST_F(ListenCli, HelpGoesToStandardOutput) {
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"--phrase", "James", "-h"}}) {
        const CliRun r = run(listen(args));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: zelvo listen ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

// Whatever stops the run is one {"t":…,"error":…} line on stdout and one line on stderr, exit 1.
TEST_F(ListenCli, AMissingOrBadFileAndAnUnsupportedLocaleExitOneWithAnErrorLine) {
    std::ofstream(dir() / "text.wav") << "not a wav file\n";
    std::ofstream(dir() / "empty.wav");
    const auto call = speech("call", "hey James, can you come here");
    const struct {
        std::vector<std::string> args;
        std::string errorContains;
    } cases[] = {
        {{"--locale", "en-US", "--phrase", "James", "--input", (dir() / "missing.wav").string()},
         "missing.wav"},
        {{"--locale", "en-US", "--phrase", "James", "--input", (dir() / "text.wav").string()}, "text.wav"},
        {{"--locale", "en-US", "--phrase", "James", "--input=" + (dir() / "empty.wav").string()},
         "empty.wav"},
        {{"--locale", "en-US", "--phrase", "James", "--input", dir().string()}, dir().string()},
        // A file name is bytes, not text: it is not a usage error, and its error line is still JSON.
        {{"--locale", "en-US", "--phrase", "James", "--input", (dir() / "gone-\xFF.wav").string()}, "gone-"},
        {{"--locale", "fr-FR", "--phrase", "Jean", "--input", call}, "fr-FR"},
    };
    for (const auto& c : cases) {
        const CliRun r = run(listen(c.args));
        EXPECT_EQ(r.status, 1) << c.args.back() << r.err;
        const auto lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        ASSERT_TRUE(lines.front().is_object()) << r.out;
        ASSERT_TRUE(lines.front().contains("error")) << r.out;
        EXPECT_THAT(lines.front()["error"].get<std::string>(), ::testing::HasSubstr(c.errorContains));
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_EQ(r.err.rfind("zelvo listen: ", 0), 0u) << r.err;
        EXPECT_THAT(r.err, ::testing::HasSubstr(c.errorContains));
    }
}

// Korean: the phrase is learned on first use (said on stderr), then read from the cache; a call is
// printed once, a near-miss not at all.
TEST_F(ListenCli, KoreanCallsAreHeardByThePhraseSpotter) {
    const KoreanCache cache(dir() / "cache");
    const auto call = koreanSpeech("call", "민수야, 잠깐만요", "m5");
    const auto nearMiss = koreanSpeech("near", "민수기를 읽었어요", "m5");
    const struct {
        std::string file;
        std::size_t calls;
        bool learns;
    } cases[] = {{call, 1, true}, {call, 1, false}, {nearMiss, 0, false}};
    for (const auto& c : cases) {
        const CliRun r = run(listen({"--locale", "ko-KR", "--phrase", "민수", "--input", c.file}));
        EXPECT_EQ(r.status, 0) << r.err;
        const auto lines = jsonLines(r.out);
        ASSERT_EQ(lines.size(), c.calls) << r.out;
        for (const auto& line : lines) {
            EXPECT_EQ(line["phrase"], "민수") << r.out;
        }
        EXPECT_EQ(r.err.find("learning «민수»") != std::string::npos, c.learns) << r.err;
    }
    EXPECT_FALSE(std::filesystem::is_empty(dir() / "cache" / "zelvo" / "spotter"));
}

TEST_F(ListenCli, AFileWithTheCallPrintsTheCallOnce) {
    const auto call = speech("call", "hey James, can you come here");
    const CliRun r = run(listen({"--locale", "en-US", "--phrase", "James", "--input", call}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines.front()["phrase"], "James") << r.out;
    // t is audio time: the name ends about a second into the file, however fast it was decoded.
    const double t = lines.front()["t"].get<double>();
    EXPECT_GT(t, 0.3);
    EXPECT_LT(t, 2.5);
}

// With --transcripts every result is printed, in order, each the whole transcript so far, and the call
// among them; the options also take the --name=VALUE form.
TEST_F(ListenCli, TranscriptsPrintsEveryResultAndTheCall) {
    const auto call = speech("call", "hey James, can you come here");
    for (const bool withPhrase : {true, false}) {
        std::vector<std::string> args{"--locale=en-US", "--input=" + call, "--transcripts"};
        if (withPhrase) {
            args.push_back("--phrase=James");
        }
        const CliRun r = run(listen(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::vector<std::string> transcripts;
        std::vector<std::string> calls;
        bool heardTheName = false;  // a result with the name came before the call it made
        double lastT = 0;
        for (const auto& line : jsonLines(r.out)) {
            ASSERT_TRUE(line.is_object()) << r.out;
            const double t = line["t"].get<double>();
            EXPECT_GE(t, lastT) << r.out;
            lastT = t;
            if (line.contains("transcript")) {
                transcripts.push_back(line["transcript"].get<std::string>());
                heardTheName = heardTheName || transcripts.back().find("james") != std::string::npos;
            } else {
                EXPECT_TRUE(heardTheName) << r.out;
                calls.push_back(line["phrase"].get<std::string>());
            }
        }
        ASSERT_GE(transcripts.size(), 2u) << r.out;
        EXPECT_TRUE(heardTheName) << r.out;
        if (withPhrase) {
            EXPECT_THAT(calls, ElementsAre("James")) << r.out;
        } else {
            EXPECT_THAT(calls, ::testing::IsEmpty()) << r.out;
        }
    }
}

// A file decodes to the same lines however loaded the machine: here the run shares one CPU with two
// busy threads, so every buffer waits and the decoder runs at a third of its speed.
TEST_F(ListenCli, AFileGivesTheSameLinesUnderLoad) {
    const auto call = speech("call", "hey James, can you come here. the games start at noon today");
    const std::vector<std::string> args{"--locale",      "en-US",   "--phrase", "James",
                                        "--transcripts", "--input", call};
    const CliRun idle = run(listen(args));
    ASSERT_EQ(idle.status, 0) << idle.err;
    ASSERT_THAT(idle.out, ::testing::HasSubstr("\"phrase\":\"James\"")) << idle.out;

    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &saved)) {
        ++cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 2; ++i) {
        busy.emplace_back([&] {
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            while (!done) {
            }
        });
    }
    // The spawned zelvo inherits this thread's single CPU.
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
    const CliRun loaded = run(listen(args));
    pthread_setaffinity_np(pthread_self(), sizeof saved, &saved);
    done = true;
    for (auto& t : busy) {
        t.join();
    }
    EXPECT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.out, idle.out);
}

}  // namespace
