// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPointer>
#include <QWidget>

namespace zelvo::ui {

// The panel's keyboard focus indicator: one rounded ring in the accent colour, drawn over the
// focused control of the host (a container of the panel), so every control shows focus the same
// way whatever the style draws. It follows the control as it moves and goes when focus leaves the
// host or came from a mouse click (the pointer already shows where the user is). A control may set
// the property "focusRingRadius" (a number) for its corners. Transparent for input.
class FocusRing final : public QWidget {
    Q_OBJECT
public:
    explicit FocusRing(QWidget* host);

    // Called for every focus change; `target` gained focus for `reason`.
    void follow(QWidget* target, Qt::FocusReason reason);
    QWidget* target() const { return m_target; }

    static constexpr int outset = 3;  // the ring's distance outside the control

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QPointer<QWidget> m_target;
};

}  // namespace zelvo::ui
