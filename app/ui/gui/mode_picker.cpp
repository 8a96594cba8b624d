// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/mode_picker.h"

#include <array>

#include "common/texts.h"
#include "ui/gui/panel_widgets.h"

namespace zelvo::ui::modePicker {

namespace {

// Builds the mode picker and shows the current mode in it, both from one table. make adds a
// segment for each row in table order, and show uses the row's index as the segment's index, so
// the two must keep the same order. A click only reports its mode through pick; the caller shows
// the outcome with show.
struct ModeSegment {
    ListeningMode mode;
    TextId label;
    const char* symbol;
    TextId description;  // what a screen reader adds to the label
};

// The picker's segments, in order.
constexpr std::array<ModeSegment, 3> kModeSegments = {{
    {ListeningMode::anc, TextId::modeAnc, "ear.badge.waveform", TextId::modeAncDescription},
    {ListeningMode::transparency, TextId::modeTransparency, "ear", TextId::modeTransparencyDescription},
    {ListeningMode::normal, TextId::modeOff, "speaker.slash", TextId::modeOffDescription},
}};

}  // namespace

SegmentedControl* make(QWidget* parent, std::function<void(ListeningMode)> pick) {
    auto* picker = new SegmentedControl(parent);
    picker->setObjectName(QStringLiteral("modePicker"));
    for (const ModeSegment& s : kModeSegments) {
        auto* segment = new SegmentButton(QString::fromStdString(appText(s.label)),
                                          QString::fromLatin1(s.symbol), picker);
        // The length is passed explicitly, so the raw value need not end in a null character.
        segment->setObjectName(
            QStringLiteral("modeSegment_") +
            QString::fromLatin1(rawValue(s.mode).data(), qsizetype(rawValue(s.mode).size())));
        segment->setAccessibleDescription(QString::fromStdString(appText(s.description)));
        const ListeningMode mode = s.mode;
        // Both are captured by value, because clicks come long after make has returned.
        QObject::connect(segment, &SegmentButton::clicked, picker, [pick, mode] { pick(mode); });
        picker->addSegment(segment);
    }
    return picker;
}

void show(SegmentedControl* picker, std::optional<ListeningMode> mode, bool enabled) {
    // An empty mode equals no row, so the index stays -1 and nothing is selected; transparency
    // gives 1.
    int selected = -1;
    for (std::size_t i = 0; i < kModeSegments.size(); ++i) {
        if (kModeSegments[i].mode == mode) {
            selected = static_cast<int>(i);
        }
    }
    picker->setSelectedIndex(selected);
    // Enabling is separate from the selection, so a disabled picker can still show its mode.
    for (SegmentButton* segment : picker->segments()) {
        segment->setEnabled(enabled);
    }
}

}  // namespace zelvo::ui::modePicker
