// SPDX-License-Identifier: Apache-2.0
#pragma once

// A private sound server for one test: its own runtime directory, a virtual built-in microphone
// (a null sink plus a remap source described "Built-in Audio Analog Stereo") and a headset-like source.
// Speech is played into a source's sink with paplay, in real time. The server is PulseAudio, or with
// ZELVO_TEST_SOUND_SERVER=pipewire what GNOME runs instead: pipewire, its PulseAudio server
// pipewire-pulse and the session manager wireplumber (which needs a session bus: a private one).
// The servers and every player are children of the test, stopped by PID.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/temporary_directory.h"

extern char** environ;

namespace zelvo::testing {

inline pid_t spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = "/dev/null") {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    return pid;
}

inline int waitExit(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline int run(const std::vector<std::string>& argv) {
    return waitExit(spawn(argv));
}

inline void runOrThrow(const std::vector<std::string>& argv) {
    if (run(argv) != 0) {
        std::string line;
        for (const auto& a : argv) {
            line += a + " ";
        }
        throw std::runtime_error("failed: " + line);
    }
}

inline const char* kBuiltInSource = "alsa_input.pci-0000_00_1f.3.analog-stereo";
inline const char* kHeadsetSource = "bluez_source.00_1B_66_AA_BB_CC.handsfree_head_unit";

inline bool onPipeWire() {
    const char* server = std::getenv("ZELVO_TEST_SOUND_SERVER");
    return server && std::string(server) == "pipewire";
}

class PulseDaemon {
public:
    // With builtIn false only the headset-like source exists.
    explicit PulseDaemon(bool builtIn = true) {
        // The client library finds the daemon through these; HOME keeps its cookie (and wireplumber's
        // remembered defaults) out of the user's.
        setenv("XDG_RUNTIME_DIR", m_dir.path().c_str(), 1);
        setenv("HOME", m_dir.path().c_str(), 1);
        unsetenv("PULSE_SERVER");
        // A constructor that throws runs no destructor: the servers would outlive the test.
        try {
            if (onPipeWire()) {
                startPipeWire();
            } else {
                m_pid =
                    spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                           "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=dummy",
                           "--log-target=file:" + m_dir.file("pa.log")});
            }
            waitUntil([] { return run({"pactl", "info"}) == 0; }, "the sound server did not come up");
            addSource("feed_headset", kHeadsetSource, "AirPods Pro Hands-Free", "bluetooth", "headset");
            if (builtIn) {
                m_builtInModule = addSource("feed_builtin", kBuiltInSource, "Built-in Audio Analog Stereo",
                                            "pci", "internal");
            }
        } catch (...) {
            stop();
            throw;
        }
    }

    ~PulseDaemon() { stop(); }
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    void stop() {
        for (const auto pid : m_players) {
            ::kill(pid, SIGTERM);
            waitExit(pid);
        }
        kill();
        m_players.clear();
        for (auto it = m_helpers.rbegin(); it != m_helpers.rend(); ++it) {
            ::kill(*it, SIGTERM);
            waitExit(*it);
        }
        m_helpers.clear();
    }

    // Ends the PulseAudio server at once, as a crash would (on PipeWire: pipewire-pulse).
    void kill() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            waitExit(m_pid);
            m_pid = -1;
        }
    }

    void removeBuiltInSource() { runOrThrow({"pactl", "unload-module", m_builtInModule}); }
    void removeSource(const std::string& module) { runOrThrow({"pactl", "unload-module", module}); }
    void setDefaultSource(const std::string& source) { runOrThrow({"pactl", "set-default-source", source}); }

    // Plays the file into a feed sink in real time; returns the player's PID.
    pid_t play(const std::string& wav, const std::string& sink = "feed_builtin") {
        const auto pid = spawn({"paplay", "--device=" + sink, wav});
        m_players.push_back(pid);
        return pid;
    }
    void waitForPlayer(pid_t pid) {
        waitExit(pid);
        std::erase(m_players, pid);
    }

    std::string dir() const { return m_dir.path().string(); }

    // A null sink `sink` whose monitor is remapped to the source `source`; returns the remap module.
    std::string addSource(const std::string& sink, const std::string& source, const std::string& description,
                          const std::string& bus, const std::string& formFactor) {
        runOrThrow({"pactl", "load-module", "module-null-sink", "sink_name=" + sink, "rate=16000",
                    "channels=1", "format=s16le"});
        return addRemapSource(sink, source, description, bus, formFactor);
    }

    // The source alone on an existing sink `sink` (plugged in again); returns its module.
    std::string addRemapSource(const std::string& sink, const std::string& source,
                               const std::string& description, const std::string& bus,
                               const std::string& formFactor) {
        const auto out = m_dir.file("module-" + sink);
        const auto pid = spawn({"pactl", "load-module", "module-remap-source", "master=" + sink + ".monitor",
                                "source_name=" + source, "channels=1",
                                "source_properties=\"device.description='" + description +
                                    "' device.bus=" + bus + " device.form_factor=" + formFactor + "\""},
                               out);
        if (waitExit(pid) != 0) {
            throw std::runtime_error("cannot add source " + source);
        }
        std::ifstream in(out);
        std::string module;
        in >> module;
        // pipewire-pulse answers before the source is listed.
        waitUntil([&] { return listed(source); }, "the source " + source + " did not appear");
        return module;
    }

    // Whether the server lists the source.
    bool listed(const std::string& source) {
        const auto out = m_dir.file("sources");
        if (waitExit(spawn({"pactl", "list", "short", "sources"}, out)) != 0) {
            return false;
        }
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);) {
            if (line.find("\t" + source + "\t") != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    template <class Pred>
    static void waitUntil(Pred ready, const std::string& failure) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!ready()) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error(failure);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void startPipeWire() {
        const auto bus = m_dir.file("bus");
        m_helpers.push_back(spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus}));
        waitUntil([&] { return std::filesystem::exists(bus); }, "the session bus did not come up");
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + bus).c_str(), 1);
        m_helpers.push_back(spawn({"pipewire"}, m_dir.file("pipewire.log")));
        // wireplumber gives up at once when pipewire is not listening yet.
        waitUntil([&] { return std::filesystem::exists(m_dir.file("pipewire-0")); },
                  "pipewire did not come up");
        m_helpers.push_back(spawn({"wireplumber"}, m_dir.file("wireplumber.log")));
        // pipewire-pulse makes its folder with a check-then-mkdir that another of the session's
        // processes can win; it then exits ("File exists") and nothing answers on the socket.
        std::filesystem::create_directory(m_dir.file("pulse"));
        std::filesystem::permissions(m_dir.file("pulse"), std::filesystem::perms::owner_all);
        m_pid = spawn({"pipewire-pulse"}, m_dir.file("pipewire-pulse.log"));
        // Streams are linked to sources by the session manager: without it nothing is recorded.
        waitUntil(
            [&] {
                const auto out = m_dir.file("clients");
                if (waitExit(spawn({"pactl", "list", "clients"}, out)) != 0) {
                    return false;
                }
                std::ifstream in(out);
                for (std::string line; std::getline(in, line);) {
                    if (line.find("\"WirePlumber\"") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            "wireplumber did not come up");
    }

    std::vector<pid_t> m_helpers;  // the session bus, pipewire and wireplumber, in start order
    test::TemporaryDirectory m_dir{"zelvo-pulse"};
    pid_t m_pid = -1;
    std::string m_builtInModule;
    std::vector<pid_t> m_players;
};

// Speech made by flite, 16 kHz mono, with `leadSeconds` of silence before and 0.3 s after.
inline std::string speechFile(const std::string& dir, const std::string& name, const std::string& text,
                              const std::string& voice = "slt", double leadSeconds = 0.5) {
    const auto raw = dir + "/" + name + ".raw.wav";
    const auto out = dir + "/" + name + ".wav";
    runOrThrow({"flite", "-voice", voice, "-t", text, "-o", raw});
    runOrThrow(
        {"sox", raw, "-r", "16000", "-c", "1", "-b", "16", out, "pad", std::to_string(leadSeconds), "0.3"});
    return out;
}

}  // namespace zelvo::testing
