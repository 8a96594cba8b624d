// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>

namespace zelvo {
class AppModel;
}

namespace zelvo::ui {

class ToggleSwitch;

// The panel's "Start at login" row: a label and a switch that shows the model's
// isLoginStartEnabled and asks the model to change it. Re-reads the entry each time it is shown:
// the desktop's own settings may have switched it off meanwhile. Hidden when the model has no
// autostart entry to manage.
class LoginStartRow final : public QWidget {
    Q_OBJECT
public:
    LoginStartRow(AppModel& model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    AppModel& m_model;
    ToggleSwitch* m_switch = nullptr;
};

}  // namespace zelvo::ui
