// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>

#include "airpods/listening_mode.h"

class QWidget;

namespace zelvo::ui {

class SegmentedControl;

// The AirPods mode picker: Noise Cancellation, Transparency and Off, in that order.
namespace modePicker {

// A click on a segment calls pick with its mode; the picker selects only what show() says.
SegmentedControl* make(QWidget* parent, std::function<void(ListeningMode)> pick);
// No mode: no segment is selected (the AirPods' mode is not known).
void show(SegmentedControl* picker, std::optional<ListeningMode> mode, bool enabled);

}  // namespace modePicker

}  // namespace zelvo::ui
