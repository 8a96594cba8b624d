// SPDX-License-Identifier: Apache-2.0
// listener_probe ZELVO [--phrase P ...]: the tray app's side of the listening process without the
// app, for listener_process_bench.py. Runs `ZELVO listen` as a ListenerProcess and prints, flushed,
// {"child":pid} whenever a child starts, {"phrase":…} per call and {"error":…} per error, as they
// arrive; ends at the end of its standard input.
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "detection/listener_process.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: listener_probe ZELVO [--phrase P ...]\n";
        return 2;
    }
    std::vector<std::string> phrases;
    for (int i = 2; i + 1 < argc; i += 2) {
        phrases.emplace_back(argv[i + 1]);
    }
    std::mutex mutex;
    const auto print = [&](const nlohmann::json& line) {
        std::lock_guard lock(mutex);
        std::cout << line.dump() << std::endl;
    };
    zelvo::ListenerProcessOptions options;
    options.command = {argv[1], "listen"};
    zelvo::ListenerProcess listener("en-US", options);
    listener.start(
        phrases,
        [&](const std::string& phrase) {
            print({{"phrase", phrase}});
        },
        [&](const zelvo::DetectionError& error) {
            print({{"error", error.localizedDescription()}});
        });
    std::thread([&] {
        int last = -1;
        for (;;) {
            const int pid = listener.childPid();
            if (pid > 0 && pid != last) {
                print({{"child", pid}});
                last = pid;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a new child, seldom
        }
    }).detach();
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    listener.stop();
    std::_Exit(0);  // the watching thread is not joined
}
