// SPDX-License-Identifier: Apache-2.0
// From the model's success to the call notice on screen: a detected call runs through the real
// AppModel (GUI-thread hand-off, "Zelvo.command" queue, result back to the GUI thread,
// onCallDetected) into the real CallDetectionHUDController, until the X server exposes the notice
// window. The AirPods double returns at once; the clock starts when it returns.
#include <QApplication>
#include <QEvent>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../../tests/ui/gui/panel_doubles.h"
#include "model/app_model.h"
#include "ui/gui/call_detection_hud.h"

namespace {

using Clock = std::chrono::steady_clock;

class InstantAirPods final : public zelvo::AirPodsCommands {
public:
    void setMode(zelvo::ListeningMode) override {
        succeededAt.store(Clock::now().time_since_epoch().count());
    }
    zelvo::ListeningMode prepareBluetoothPermission() override { return zelvo::ListeningMode::anc; }
    zelvo::ListeningMode currentMode() override { return zelvo::ListeningMode::anc; }
    std::atomic<Clock::rep> succeededAt{0};
};

class TriggerDetector final : public zelvo::SpeechDetector {
public:
    void start(const std::vector<std::string>&, DetectedCallback onDetected, ErrorCallback) override {
        detected = std::move(onDetected);
    }
    void stop() override {}
    DetectedCallback detected;
};

// Records when the notice window is exposed (the server has mapped it).
class ExposeWatch final : public QObject {
public:
    explicit ExposeWatch(QWindow* window) : m_window(window) { window->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override {
        // Hiding also sends an Expose event, for the window becoming unexposed.
        if (event->type() == QEvent::Expose && m_window->isExposed() && !exposedAt) {
            exposedAt = Clock::now();
        }
        return false;
    }
    std::optional<Clock::time_point> exposedAt;

private:
    QWindow* m_window;
};

void BM_SuccessToNoticeMapped(benchmark::State& state) {
    auto store = std::make_shared<zelvo::uitest::MemoryStore>();
    store->values["permissionSetupComplete"] = true;
    store->values["wakePhrases"] = std::vector<std::string>{"James"};
    auto airPods = std::make_shared<InstantAirPods>();
    auto detector = std::make_shared<TriggerDetector>();
    zelvo::AppModelServices services;
    services.settings = store;
    services.airPods = airPods;
    services.makeDetector = [detector](const std::string&) { return detector; };
    services.hotKeys = std::make_unique<zelvo::uitest::RecordedHotKeys>();
    services.permissions = std::make_shared<zelvo::LinuxPermissionProvider>();
    zelvo::AppModel model(std::move(services));
    zelvo::ui::CallDetectionHUDController hud;
    model.onCallDetected = [&hud](const QString& phrase) { hud.show(phrase); };  // as the shell wires it
    model.setDetectionEnabled(true);
    while (!detector->detected) {
        QCoreApplication::processEvents();
    }
    ExposeWatch watch(hud.panel()->windowHandle());

    std::vector<double> samples;
    for (auto _ : state) {
        watch.exposedAt.reset();
        airPods->succeededAt = 0;
        std::thread([&] { detector->detected("James"); }).join();  // as the recogniser thread does
        while (!watch.exposedAt || airPods->succeededAt == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        const Clock::time_point success{Clock::duration(airPods->succeededAt.load())};
        const double seconds = std::chrono::duration<double>(*watch.exposedAt - success).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
        // Withdraw the notice so the next call shows it afresh (the slower path).
        hud.panel()->hide();
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["median_ms"] = samples[samples.size() / 2];
        state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
        state.counters["max_ms"] = samples.back();
    }
}
BENCHMARK(BM_SuccessToNoticeMapped)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
