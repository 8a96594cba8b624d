// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include <QWidget>

#include "shortcut/hot_key_setting.h"

class QPushButton;

namespace zelvo::ui {

class PlateLabel;

// The shortcut row: the shortcut's name on a plate (or that it is being recorded, or that
// there is none), Record (Cancel while recording) and Clear. The buttons only report clicks.
class ShortcutField final : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutField(QWidget* parent = nullptr);

    void setState(bool recording, const std::optional<HotKeySetting>& hotKey, bool busy);

signals:
    void recordClicked();
    void clearClicked();

private:
    PlateLabel* m_display = nullptr;
    QPushButton* m_recordButton = nullptr;
    QPushButton* m_clearButton = nullptr;
};

}  // namespace zelvo::ui
