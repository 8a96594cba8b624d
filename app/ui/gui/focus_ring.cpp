// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/focus_ring.h"

#include <QEvent>
#include <QPainter>

#include "ui/gui/panel_style.h"

namespace zelvo::ui {

// Draws the focus ring as a child widget of the host, laid over the focused control. follow picks
// the target and watches it through an event filter, place fits the ring around it, and paintEvent
// draws it. The target is a QPointer, so it turns null by itself when the control is deleted.
FocusRing::FocusRing(QWidget* host) : QWidget(host) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::follow(QWidget* target, Qt::FocusReason reason) {
    // The old target is released first, even if it is followed again; otherwise its destroyed
    // connections would pile up.
    if (m_target) {
        m_target->removeEventFilter(this);
        disconnect(m_target, nullptr, this, nullptr);
    }
    // Focus on the host itself, or on a control outside it, clears the ring.
    const bool shown = target && target != parentWidget() && parentWidget()->isAncestorOf(target) &&
                       reason != Qt::MouseFocusReason;
    m_target = shown ? target : nullptr;
    if (m_target) {
        m_target->installEventFilter(this);
        // A phrase row's button goes with its row when the list is built again.
        connect(m_target, &QObject::destroyed, this, &QWidget::hide);
    }
    place();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_target) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::EnabledChange:
            case QEvent::LayoutRequest:
                place();
                break;
            case QEvent::FocusOut:
                follow(nullptr, Qt::OtherFocusReason);
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::place() {
    // A hidden or disabled control stays the target, so its next Show or EnabledChange event
    // brings the ring back.
    if (!m_target || !m_target->isVisibleTo(parentWidget()) || !m_target->isEnabled()) {
        hide();
        return;
    }
    const QRect r(m_target->mapTo(parentWidget(), QPoint(0, 0)), m_target->size());
    // A 100 by 30 control at (10, 20) gets a ring widget of 106 by 36 at (7, 17).
    setGeometry(r.adjusted(-outset, -outset, outset, outset));
    raise();
    show();
    update();
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!m_target) {
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QVariant asked = m_target->property("focusRingRadius");
    // By default 6 + 3 - 1 = 8: the line's centre runs 2 pixels outside the control, so its
    // corners stay concentric with the control's.
    const qreal radius = (asked.isValid() ? asked.toReal() : 6.0) + outset - 1;
    p.setPen(QPen(style::accent(palette()), 2.0));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), radius, radius);
}

}  // namespace zelvo::ui
