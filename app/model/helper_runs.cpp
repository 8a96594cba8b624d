#include "model/helper_runs.h"

#include <exception>
#include <string>
#include <utility>

#include "common/app_error.h"
#include "common/serial_queue.h"
#include "model/gui_thread.h"
#include "model/qt_text.h"

namespace zelvo {

namespace {

// The text the model shows for an error thrown by the helper runner.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        return qText(appError.errorDescription());
    } catch (const std::exception& other) {
        return qText(std::string(other.what()));
    } catch (...) {
        return localized(TextId::unknownError);
    }
}

bool isNotConnected(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        // Bluetooth that cannot be used is reported like absent AirPods: detection goes on, and
        // the setup completes (a PC without Bluetooth can still listen).
        return appError.kind() == AppError::Kind::airPodsNotConnected ||
               appError.kind() == AppError::Kind::bluetoothUnavailable;
    } catch (...) {
        return false;
    }
}

HelperRuns::Outcome outcomeOf(const std::function<std::optional<ListeningMode>(AirPodsCommands&)>& run,
                              AirPodsCommands& airPods) {
    try {
        return {run(airPods), std::nullopt, false};
    } catch (...) {
        const auto error = std::current_exception();
        return {std::nullopt, describe(error), isNotConnected(error)};
    }
}

}  // namespace

HelperRuns::HelperRuns(std::shared_ptr<AirPodsCommands> airPods, QObject* receiver,
                       std::shared_ptr<const std::atomic<bool>> alive)
    : m_airPods(std::move(airPods)),
      m_receiver(receiver),
      m_alive(std::move(alive)),
      m_queue(std::make_unique<SerialQueue>("Zelvo.command")) {}

HelperRuns::~HelperRuns() = default;  // the queue's end waits for a run in flight

void HelperRuns::prepareBluetoothPermission(Done done) {
    submit([](AirPodsCommands& airPods) { return std::optional(airPods.prepareBluetoothPermission()); },
           std::move(done));
}

void HelperRuns::setMode(ListeningMode mode, Done done) {
    submit(
        [mode](AirPodsCommands& airPods) {
            airPods.setMode(mode);
            return std::optional<ListeningMode>();
        },
        std::move(done));
}

void HelperRuns::readMode(Done done) {
    submit([](AirPodsCommands& airPods) { return std::optional(airPods.currentMode()); }, std::move(done));
}

void HelperRuns::submit(std::function<std::optional<ListeningMode>(AirPodsCommands&)> run, Done done) {
    m_queue->async([airPods = m_airPods, receiver = m_receiver, alive = m_alive, run = std::move(run),
                    done = std::move(done)] {
        if (!alive->load()) {
            return;
        }
        postToModel(receiver, [done, outcome = outcomeOf(run, *airPods)](QObject&) { done(outcome); });
    });
}

}  // namespace zelvo
