// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QTimer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace zelvo {
class AppModel;
}

namespace zelvo::ui {

class ToggleSwitch;

// The panel's "Recent Calls": who called since Zelvo started ("Olivia called at 10:42", the newest
// first), and the switch for a desktop notification of each call.
class RecentCallsSection final : public QWidget {
    Q_OBJECT
public:
    explicit RecentCallsSection(AppModel& model, QWidget* parent = nullptr);

    QList<QLabel*> callLabels() const { return m_calls; }
    ToggleSwitch* notificationSwitch() const { return m_switch; }

private:
    void refresh();

    AppModel& m_model;
    QVBoxLayout* m_list = nullptr;
    QLabel* m_none = nullptr;
    QList<QLabel*> m_calls;
    ToggleSwitch* m_switch = nullptr;
    QTimer m_midnight;  // a call of yesterday shows its date
};

}  // namespace zelvo::ui
