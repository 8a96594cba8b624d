// SPDX-License-Identifier: Apache-2.0
// The listening process as the app runs it: a child that is killed, aborts or runs over its memory
// cap is started again with the same arguments, said once; an error it reports ends the run; stop
// ends even a child that ignores it. Fake listeners are small shell scripts; the real `zelvo listen`
// takes the documented fault simulation (ZELVO_LISTENER_FAULT).
#include "detection/listener_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/texts.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

using namespace std::chrono_literals;

// What the detector said, gathered from its reading thread.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    std::vector<std::string> errors;
    std::vector<std::string> restarts;

    template <typename Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(*this); });
    }
    void add(std::vector<std::string> Reports::*list, const std::string& text) {
        {
            std::lock_guard lock(mutex);
            (this->*list).push_back(text);
        }
        changed.notify_all();
    }
};

class ListenerProcessTest : public ::testing::Test {
protected:
    // A fake listener: says it is ready and heard «Olivia», writes its arguments to `starts` (one
    // line per start), then waits for the end of its input, as the real one does.
    std::vector<std::string> fakeListener(const std::string& body = {}) {
        const auto script = folder.path() / "listener.sh";
        std::ofstream(script) << "echo start \"$@\" >> '" << starts().string() << "'\n"
                              << "echo '{\"ready\":true}'\n"
                              << "echo 'a line that is no message'\n"
                              << "echo '{\"t\":0.5,\"phrase\":\"Olivia\"}'\n"
                              << body << "read -r line\n";
        return {"/bin/sh", script.string()};
    }
    std::filesystem::path starts() const { return folder.path() / "starts"; }
    std::vector<std::string> startLines() const {
        std::vector<std::string> lines;
        std::ifstream in(starts());
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::unique_ptr<ListenerProcess> listener(std::vector<std::string> command, std::size_t memoryMb = 0) {
        ListenerProcessOptions options;
        options.command = std::move(command);
        options.memoryLimitMegabytes = memoryMb;
        options.firstRetry = 50ms;
        options.longestRetry = 200ms;
        auto process = std::make_unique<ListenerProcess>("en-US", std::move(options));
        process->setOnRestart([this](const std::string& why) { reports.add(&Reports::restarts, why); });
        process->setMicrophone("alsa_input.usb-mic");
        return process;
    }
    void start(ListenerProcess& process) {
        process.start(
            {"Olivia", "--help"}, [this](const std::string& phrase) { reports.add(&Reports::calls, phrase); },
            [this](const DetectionError& error) {
                reports.add(&Reports::errors, error.localizedDescription());
            });
    }
    // A child's id once one other than `other` runs (-1 after 20 s).
    static pid_t runningChild(ListenerProcess& process, pid_t other = -1) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (const pid_t pid = process.childPid(); pid > 0 && pid != other) {
                return pid;
            }
            std::this_thread::sleep_for(1ms);
        }
        return -1;
    }

    // The real zelvo binary's listener, on a second of silence.
    std::vector<std::string> realListener() {
        const char* binaryDir = std::getenv("ZELVO_BINARY_DIR");
        EXPECT_NE(binaryDir, nullptr);
        const auto wav = folder.path() / "silence.wav";
        std::ofstream out(wav, std::ios::binary);
        const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        const std::uint32_t bytes = 16000 * 2;
        out << "RIFF";
        u32(36 + bytes);
        out << "WAVEfmt ";
        u32(16), u16(1), u16(1), u32(16000), u32(32000), u16(2), u16(16);
        out << "data";
        u32(bytes);
        out << std::string(bytes, '\0');
        out.close();
        return {(std::filesystem::path(binaryDir ? binaryDir : "") / "bin" / "zelvo").string(), "listen",
                "--input", wav.string()};
    }

    test::TemporaryDirectory folder{"zelvo-listener"};
    Reports reports;
};

TEST_F(ListenerProcessTest, AKilledChildIsStartedAgainWithTheSameArgumentsAndSaidOnce) {
    // A descriptor the app left inheritable does not reach the child.
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);
    auto process = listener(fakeListener());
    start(*process);
    ASSERT_TRUE(reports.waitFor([](Reports& r) { return r.calls.size() == 1; }));
    pid_t pid = runningChild(*process);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(
        std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(inheritable)));
    ::close(inheritable);
    for (int death = 1; death <= 3; ++death) {
        ASSERT_GT(pid, 0);
        ::kill(pid, SIGKILL);
        ASSERT_TRUE(reports.waitFor([&](Reports& r) { return r.calls.size() == std::size_t(death + 1); }))
            << "started again after death " << death;
        pid = runningChild(*process, pid);
    }
    process->stop();
    EXPECT_EQ(process->childPid(), -1);
    const auto lines = startLines();
    ASSERT_EQ(lines.size(), 4U);
    for (const auto& line : lines) {
        EXPECT_EQ(line, lines.front());
    }
    // The phrases one argument each, whatever they start with; the microphone kept.
    EXPECT_NE(lines.front().find("--microphone=alsa_input.usb-mic"), std::string::npos) << lines.front();
    EXPECT_NE(lines.front().find("--phrase=Olivia --phrase=--help"), std::string::npos) << lines.front();
    // Three deaths in a row, one sentence; no error (detection stays on).
    ASSERT_EQ(reports.restarts.size(), 1U);
    EXPECT_EQ(reports.restarts.front(), listenerEndText(SIGKILL));
    EXPECT_TRUE(reports.errors.empty());
}

TEST_F(ListenerProcessTest, TheRealListenerAbortingOrOverItsMemoryIsStartedAgain) {
    const struct {
        const char* fault;
        std::size_t memoryMb;
        TextId cause;
    } cases[] = {
        {"abort", 0, TextId::listenerCrashed},
        {"grow", 64, TextId::listenerOutOfMemory},
        {"exit", 0, TextId::listenerEnded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's allocator that the cap refuses memory can stall in its own report for longer
        // than a restart takes; the main build's run of this test covers the cap.
        if (c.memoryMb > 0) {
            continue;
        }
#endif
        ::setenv("ZELVO_LISTENER_FAULT", c.fault, 1);
        Reports fresh;
        {
            auto process = listener(realListener(), c.memoryMb);
            process->setOnRestart([&](const std::string& why) { fresh.add(&Reports::restarts, why); });
            start(*process);
            // Two children at least: the first ended, another was started after it.
            const pid_t first = runningChild(*process);
            ASSERT_GT(first, 0);
            ASSERT_TRUE(fresh.waitFor([](Reports& r) { return !r.restarts.empty(); }, 20s));
            EXPECT_GT(runningChild(*process, first), 0);
            process->stop();
        }
        ::unsetenv("ZELVO_LISTENER_FAULT");
        ASSERT_EQ(fresh.restarts.size(), 1U);
        const std::string said = fresh.restarts.front();
        EXPECT_NE(said.find(appText(TextId::listenerRestarted, {{"cause", ""}}).substr(0, 10)),
                  std::string::npos)
            << said;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // A sanitizer's allocator ends the process its own way when the cap refuses it memory.
        EXPECT_NE(said.find(appText(c.cause)), std::string::npos) << said;
#endif
    }
}

TEST_F(ListenerProcessTest, AnErrorTheChildReportsEndsTheRunWithoutARestart) {
    auto process = listener(fakeListener(R"(echo '{"t":0.6,"error":"x","kind":"microphoneMissing"}')"
                                         "\nexit 1\n"));
    start(*process);
    ASSERT_TRUE(reports.waitFor([](Reports& r) { return !r.errors.empty(); }));
    std::this_thread::sleep_for(300ms);
    process->stop();
    EXPECT_EQ(reports.errors, std::vector<std::string>{AppError::microphoneMissing().errorDescription()});
    EXPECT_TRUE(reports.restarts.empty());
    EXPECT_EQ(startLines().size(), 1U);
}

TEST_F(ListenerProcessTest, StopEndsEvenAChildThatIgnoresItsInput) {
    auto process = listener(fakeListener("trap '' TERM INT HUP\nexec sleep 30 < /dev/null\n"));
    start(*process);
    ASSERT_TRUE(reports.waitFor([](Reports& r) { return r.calls.size() == 1; }));
    const pid_t pid = runningChild(*process);
    const auto before = std::chrono::steady_clock::now();
    process->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_EQ(::kill(pid, 0), -1) << "reaped";
    EXPECT_TRUE(reports.restarts.empty());
}

// Gone or a zombie: no longer running.
bool hasEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The real listener, stuck (it no longer reads its input), dies with the app that started it.
TEST_F(ListenerProcessTest, AStuckChildEndsWithTheApp) {
    const auto command = realListener();
    ::setenv("ZELVO_LISTENER_FAULT", "hang", 1);
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    const pid_t app = ::fork();
    if (app == 0) {
        // The app: starts its listener and dies at once, without stopping it.
        ListenerProcessOptions options;
        options.command = command;
        ListenerProcess process("en-US", options);
        process.start(
            {"Olivia"}, [](const std::string&) {}, [](const DetectionError&) {});
        const pid_t child = runningChild(process);
        std::this_thread::sleep_for(2s);  // past its start: it does not die of writing to a closed pipe
        static_cast<void>(::write(ends[1], &child, sizeof child));
        ::_exit(0);
    }
    ::unsetenv("ZELVO_LISTENER_FAULT");
    ::close(ends[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(app, &status, 0);
    ASSERT_GT(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!hasEnded(child) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(hasEnded(child)) << "the listener outlived the app";
    if (!hasEnded(child)) {
        ::kill(child, SIGKILL);
    }
}

TEST_F(ListenerProcessTest, AChildThatCannotBeStartedIsAnError) {
    auto process = listener({(folder.path() / "no-such-listener").string()});
    start(*process);
    ASSERT_TRUE(reports.waitFor([](Reports& r) { return !r.errors.empty(); }));
    process->stop();
    EXPECT_NE(reports.errors.front().find(appText(TextId::listenerCannotStart, {{"reason", ""}})),
              std::string::npos)
        << reports.errors.front();
}

}  // namespace
}  // namespace zelvo
