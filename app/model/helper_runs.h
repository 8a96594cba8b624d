// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "airpods/airpods_controller.h"
#include "airpods/listening_mode.h"

namespace zelvo {

class SerialQueue;

// Tolvane runs for the model, one at a time on the serial "Zelvo.command" queue: a run blocks that
// queue for up to the helper's time limit, never the GUI thread. Each outcome is handed to its
// callback on the GUI thread, and only while `receiver` lives. Runs that have not started when
// `alive` is cleared are dropped; the destructor waits for one in flight.
// Why the AirPods could not be reached at all.
enum class AirPodsAbsence { notPaired, notConnected, bluetoothUnavailable };

class HelperRuns {
public:
    struct Outcome {
        std::optional<ListeningMode> mode;  // what the AirPods reported, for the runs that read one
        // The error's text; absent when the run succeeded. A failure of the helper itself (its
        // report, a time-out) is said in words for the user here, its own lines in `details`.
        std::optional<QString> error;
        // The AirPods, or Bluetooth itself, cannot be reached: shown without stopping detection.
        bool notConnected = false;
        std::optional<AirPodsAbsence> absence;  // which, when notConnected
        std::optional<QString> details;
    };
    using Done = std::function<void(const Outcome&)>;

    // `alive` is the receiver's: it clears it first thing when it goes.
    HelperRuns(std::shared_ptr<AirPodsCommands> airPods, QObject* receiver,
               std::shared_ptr<const std::atomic<bool>> alive);
    ~HelperRuns();
    HelperRuns(const HelperRuns&) = delete;
    HelperRuns& operator=(const HelperRuns&) = delete;

    void prepareBluetoothPermission(Done done);  // the mode on success
    void setMode(ListeningMode mode, Done done);
    void readMode(Done done);

private:
    void submit(std::function<std::optional<ListeningMode>(AirPodsCommands&)> run, Done done);

    std::shared_ptr<AirPodsCommands> m_airPods;
    QPointer<QObject> m_receiver;
    std::shared_ptr<const std::atomic<bool>> m_alive;
    std::unique_ptr<SerialQueue> m_queue;
};

}  // namespace zelvo
