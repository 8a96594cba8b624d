// SPDX-License-Identifier: Apache-2.0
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

// What the model shows for an error thrown by the helper runner: the user's sentence, and for a
// failure of the helper itself its own text as details.
HelperRuns::Outcome failureOutcome(const std::exception_ptr& error) {
    HelperRuns::Outcome outcome;
    try {
        // Rethrowing is how the stored exception gets its type back, so that the handlers below
        // can sort it. The handler for AppError fills the outcome in the most detail; the other
        // two have only general sentences to offer.
        std::rethrow_exception(error);
    } catch (const AppError& appError) {
        const QString text = qText(appError.errorDescription());
        outcome.error = text;
        // Swaps the roles of the texts: the localized sentence replaces the error set just above,
        // and the error's own description moves to the details. Kinds that don't call this keep
        // their description as the error and have no details.
        const auto summary = [&](TextId id) {
            outcome.error = localized(id);
            outcome.details = text;
        };
        switch (appError.kind()) {
            // Bluetooth that cannot be used is reported like absent AirPods: detection goes on,
            // and the setup completes (a PC without Bluetooth can still listen).
            case AppError::Kind::airPodsNotPaired:
                // The error text stays set beside the absence, so a caller that looks only at the
                // error still sees a failure.
                outcome.absence = AirPodsAbsence::notPaired;
                break;
            case AppError::Kind::airPodsNotConnected:
                outcome.absence = AirPodsAbsence::notConnected;
                break;
            case AppError::Kind::bluetoothUnavailable:
                outcome.absence = AirPodsAbsence::bluetoothUnavailable;
                break;
            case AppError::Kind::helperFailed:
                summary(TextId::helperFailedSummary);
                break;
            case AppError::Kind::helperTimedOut:
                summary(TextId::helperTimedOutSummary);
                break;
            case AppError::Kind::helperMissing:
                summary(TextId::helperMissingSummary);
                break;
            case AppError::Kind::unknownMode:
                summary(TextId::helperUnknownModeSummary);
                break;
            default:
                break;
        }
    } catch (const std::exception& other) {
        outcome.error = localized(TextId::helperNotStartedSummary);
        outcome.details = qText(std::string(other.what()));
    } catch (...) {
        outcome.error = localized(TextId::unknownError);
    }
    // Derived once, after every branch, so the flag and the absence cannot disagree: notPaired
    // gives true, a helper time-out leaves the absence empty and gives false.
    outcome.notConnected = outcome.absence.has_value();
    return outcome;
}

// Turns whatever the run throws into an outcome, so no exception leaves the queued task and the
// callback hears of failures too.
HelperRuns::Outcome outcomeOf(const std::function<std::optional<ListeningMode>(AirPodsCommands&)>& run,
                              AirPodsCommands& airPods) {
    try {
        HelperRuns::Outcome outcome;
        outcome.mode = run(airPods);
        return outcome;
    } catch (...) {
        return failureOutcome(std::current_exception());
    }
}

}  // namespace

HelperRuns::HelperRuns(std::shared_ptr<AirPodsCommands> airPods, QObject* receiver,
                       std::shared_ptr<const std::atomic<bool>> alive)
    : m_airPods(std::move(airPods)),
      m_receiver(receiver),
      m_alive(std::move(alive)),
      m_queue(std::make_unique<SerialQueue>("Zelvo.command")) {}

// Defined here because the header only declares SerialQueue, and destroying the unique_ptr needs
// the full type.
HelperRuns::~HelperRuns() = default;  // the queue's end waits for a run in flight

void HelperRuns::prepareBluetoothPermission(Done done) {
    submit([](AirPodsCommands& airPods) { return std::optional(airPods.prepareBluetoothPermission()); },
           std::move(done));
}

void HelperRuns::setMode(ListeningMode mode, Done done) {
    submit(
        [mode](AirPodsCommands& airPods) {
            airPods.setMode(mode);
            // No mode is read back, so success shows as an absent error, not as a present mode.
            return std::optional<ListeningMode>();
        },
        std::move(done));
}

void HelperRuns::readMode(Done done) {
    submit([](AirPodsCommands& airPods) { return std::optional(airPods.currentMode()); }, std::move(done));
}

void HelperRuns::submit(std::function<std::optional<ListeningMode>(AirPodsCommands&)> run, Done done) {
    // The task holds its own copies and never touches this object.
    m_queue->async([airPods = m_airPods, receiver = m_receiver, alive = m_alive, run = std::move(run),
                    done = std::move(done)] {
        // Checked once, before the run: a dropped run never calls its callback, and clearing the
        // flag later does not interrupt a run already begun.
        if (!alive->load()) {
            return;
        }
        // The capture's initialiser calls outcomeOf here, on the queue's thread, before anything
        // is posted. Moved into the lambda's body, the blocking run would land on the GUI thread.
        postToModel(receiver, [done, outcome = outcomeOf(run, *airPods)](QObject&) { done(outcome); });
    });
}

}  // namespace zelvo
