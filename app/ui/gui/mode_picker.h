#pragma once

#include <functional>

#include "airpods/listening_mode.h"

class QWidget;

namespace zelvo::ui {

class SegmentedControl;

// The AirPods mode picker: Noise Cancellation, Transparency and Off, in that order.
namespace modePicker {

// A click on a segment calls pick with its mode; the picker selects only what show() says.
SegmentedControl* make(QWidget* parent, std::function<void(ListeningMode)> pick);
void show(SegmentedControl* picker, ListeningMode mode, bool enabled);

}  // namespace modePicker

}  // namespace zelvo::ui
