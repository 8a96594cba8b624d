// SPDX-License-Identifier: Apache-2.0
// Cost of one helper run around Tolvane (spawn, drain, wait, read, remove), measured with a
// trivial helper so that only Zelvo's side counts; and of reading a typical report.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "airpods/airpods_controller.h"
#include "airpods/listening_mode.h"

namespace {

namespace fs = std::filesystem;

// A helper that writes a request-permission report and exits.
class TrivialHelper {
public:
    TrivialHelper() {
        std::string pattern = (fs::temp_directory_path() / "airpods-bench-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data());
        m_path = m_dir / "tolvane";
        std::ofstream(m_path)
            << "#!/bin/sh\n"
               "while [ $# -gt 1 ]; do [ \"$1\" = --output-file ] && out=$2; shift; done\n"
               "printf 'Resolved peer with selector peer -> SimulatedPeer\\nanc\\n\\nEXIT_CODE=0\\n' "
               ">> \"$out\"\n";
        fs::permissions(m_path, fs::perms::owner_all);
    }
    ~TrivialHelper() { fs::remove_all(m_dir); }
    const fs::path& path() const { return m_path; }
    const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
    fs::path m_path;
};

void BM_HelperRun(benchmark::State& state) {
    const TrivialHelper helper;
    zelvo::AirPodsController::Options options;
    options.outputDirectory = helper.dir();
    zelvo::AirPodsController controller(helper.path(), options);
    for (auto _ : state) {
        benchmark::DoNotOptimize(controller.prepareBluetoothPermission());
    }
}
BENCHMARK(BM_HelperRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ModeFromReport(benchmark::State& state) {
    std::string report;
    for (int i = 0; i < 40; ++i) {
        report += "Trying peer selector setListeningMode: with 3(transparency)\n";
    }
    report +=
        "Device: AirPods Pro [AA:BB:CC:DD:EE:01] connected=yes deviceMode=3(transparency)\ntransparency";
    for (auto _ : state) {
        benchmark::DoNotOptimize(zelvo::listeningModeFromHelperOutput(report));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * report.size()));
}
BENCHMARK(BM_ModeFromReport);

}  // namespace
