// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/panel_widgets.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "ui/gui/panel_style.h"
#include "ui/gui/symbol_image.h"

namespace zelvo::ui {

namespace {

// Draws the panel's small controls by hand, reading the colours from the palette at each paint, so
// a theme change needs only a repaint. A click on the switch or a segment leaves its checked state
// alone; the owner hears clicked() and calls setChecked() or setSelectedIndex(), and that moves
// the knob or the selected plate. The segmented control paints only the track and dividers, and
// its segments paint themselves on top as child widgets. The text labels fit their text to the
// width they get, by cutting it or by shrinking the font.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t,
                            a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

}  // namespace

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// The colour is taken from the parent because the label's own WindowText, once set here, no longer
// follows the theme. For the same reason this has to be called again after a palette change.
void setSecondary(QLabel* label) {
    QPalette pal = label->palette();
    pal.setColor(
        QPalette::WindowText,
        style::secondaryText(label->parentWidget() ? label->parentWidget()->palette() : label->palette()));
    label->setPalette(pal);
}

// ---- ElidedLabel ----

ElidedLabel::ElidedLabel(QString text, QWidget* parent) : QLabel(parent), m_fullText(std::move(text)) {
    setTextFormat(Qt::PlainText);
    // Ignored lets the layout give the label any width, so a long text is cut instead of widening
    // the panel.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    updateElision();
}

void ElidedLabel::setFullText(const QString& text) {
    m_fullText = text;
    updateElision();
    // The size hint is measured on the full text, so the layout has to ask for it again.
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(QChar(0x2026)) * 2, fm.height());
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics fm(font());
    // Measured on the full text, not the shown one: a label once cut would otherwise ask only for
    // its cut width.
    return QSize(fm.horizontalAdvance(m_fullText) + 2, fm.height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateElision();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A font set after construction changes the text's width, so the cut made with the old font no
    // longer holds.
    if (event->type() == QEvent::FontChange) {
        updateElision();
    }
}

void ElidedLabel::updateElision() {
    const QString shown = QFontMetrics(font()).elidedText(m_fullText, Qt::ElideRight, qMax(0, width()));
    // Setting a label's text makes its layout recompute, and this runs on every resize, so an
    // unchanged text is left alone.
    if (shown != text()) {
        setText(shown);
    }
    setToolTip(shown == m_fullText ? QString() : m_fullText);
}

// ---- RoundedPlate / PlateLabel ----

RoundedPlate::RoundedPlate(QWidget* parent, qreal radius) : QFrame(parent), m_radius(radius) {
    setFrameShape(QFrame::NoFrame);
}

static void paintPlate(QWidget* w, qreal radius) {
    QPainter p(w);
    p.setRenderHint(QPainter::Antialiasing);
    // The one-pixel pen is centred on the path; the half-pixel inset puts the outline on whole
    // pixels inside the widget. At a width of 100 it runs from 0.5 to 99.5.
    const QRectF r = QRectF(w->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(style::separator(w->palette()), 1.0));
    p.setBrush(style::textBackground(w->palette()));
    p.drawRoundedRect(r, radius, radius);
}

void RoundedPlate::paintEvent(QPaintEvent*) {
    paintPlate(this, m_radius);
}

PlateLabel::PlateLabel(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setTextFormat(Qt::PlainText);
}

QFont PlateLabel::fittedFont() const {
    QFont fitted = font();
    const int available = contentsRect().width();
    if (QFontMetrics(fitted).horizontalAdvance(text()) <= available) {
        return fitted;
    }
    // Panel fonts are sized in pixels (points where a caller set them so).
    const bool pixels = fitted.pixelSize() > 0;
    const int size = pixels ? fitted.pixelSize() : qRound(fitted.pointSizeF());
    // Tries one size less at a time: a 13-pixel font goes through 12, 11 and so on down to 8. If
    // even 8 is too wide, 8 is returned and the text overflows; a font already at 8 or less is
    // returned unchanged.
    for (int smaller = size - 1; smaller >= 8; --smaller) {
        if (pixels) {
            fitted.setPixelSize(smaller);
        } else {
            fitted.setPointSize(smaller);
        }
        if (QFontMetrics(fitted).horizontalAdvance(text()) <= available) {
            break;
        }
    }
    return fitted;
}

void PlateLabel::paintEvent(QPaintEvent* event) {
    paintPlate(this, 6);
    const QFont fitted = fittedFont();
    // QLabel paints the text itself when the font fits. Otherwise the text is drawn here in the
    // smaller font, because calling setFont() while painting would change the label and ask for
    // another repaint.
    if (fitted == font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(fitted);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(contentsRect(), static_cast<int>(alignment()), text());
}

// ---- ToggleSwitch ----

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setProperty("focusRingRadius", 12);  // the track's round ends
}

QSize ToggleSwitch::sizeHint() const {
    return QSize(40, 24);
}

void ToggleSwitch::setKnobPosition(qreal position) {
    m_knob = position;
    update();
}

void ToggleSwitch::checkStateSet() {
    const qreal target = isChecked() ? 1.0 : 0.0;
    // A finished animation deletes itself and leaves this QPointer null. One still running is
    // ended first, so that two never move the knob at once.
    if (m_animation) {
        m_animation->stop();
        delete m_animation;
    }
    // A switch that is not on screen jumps to its state, so it does not slide when the panel
    // opens.
    if (!isVisible()) {
        setKnobPosition(target);
        return;
    }
    auto* a = new QVariantAnimation(this);
    a->setDuration(140);
    // Starts where the knob is now, so a change halfway, say at 0.6, turns back from there without
    // a jump.
    a->setStartValue(m_knob);
    a->setEndValue(target);
    a->setEasingCurve(QEasingCurve::OutCubic);
    connect(a, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { setKnobPosition(v.toReal()); });
    m_animation = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void ToggleSwitch::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToggleSwitch::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) {
        p.setOpacity(0.45);
    }
    const QPalette pal = palette();
    // The 38 by 22 track is centred in the widget, which leaves one pixel on each side at the 40
    // by 24 size hint.
    const QRectF track = QRectF(0, 0, 38, 22).translated((width() - 38) / 2.0, (height() - 22) / 2.0);
    QColor off = style::primaryText(pal);
    off.setAlphaF(style::isDark(pal) ? 0.28 : (m_hover ? 0.2 : 0.16));
    const QColor on = style::accent(pal);
    p.setPen(Qt::NoPen);
    p.setBrush(mix(off, on, m_knob));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);

    const qreal d = track.height() - 4;
    // The knob is 22 - 4 = 18 wide and stays 2 from the track's ends, so it travels 38 - 4 - 18 =
    // 16. At position 0.5 its left edge is 2 + 8 = 10 from the track's.
    const QRectF knob(track.left() + 2 + (track.width() - 4 - d) * m_knob, track.top() + 2, d, d);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawEllipse(knob.translated(0, 0.8));
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
}

// ---- SegmentButton ----

SegmentButton::SegmentButton(const QString& text, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol) {
    setText(text);
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFont(style::systemFont(this, 12, QFont::Medium));
    setProperty("focusRingRadius", 5);
}

QSize SegmentButton::sizeHint() const {
    const QFontMetrics fm(font());
    // Margin, icon, gap, text, margin: a 60-pixel label asks for 107. The minimum below takes
    // tighter margins, 94 for the same label, which still leaves the 67 pixels that paintEvent()
    // allows the text.
    return QSize(14 + 14 + 5 + fm.horizontalAdvance(text()) + 14, 26);
}

QSize SegmentButton::minimumSizeHint() const {
    const QFontMetrics fm(font());
    return QSize(8 + 14 + 4 + fm.horizontalAdvance(text()) + 8, 26);
}

void SegmentButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SegmentButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SegmentButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        update();
    }
    QAbstractButton::changeEvent(event);
}

void SegmentButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (isChecked()) {
        // The selected segment is a raised plate on the track.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, style::isDark(pal) ? 70 : 28));
        p.drawRoundedRect(r.translated(0, 0.7), 5, 5);
        p.setBrush(style::selectedSegmentPlate(pal));
        p.drawRoundedRect(r, 5, 5);
    } else if ((m_hover || isDown()) && isEnabled()) {
        QColor c = style::primaryText(pal);
        c.setAlphaF(isDown() ? 0.12 : 0.06);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawRoundedRect(r, 5, 5);
    }
    // Set after the plate is drawn, so a disabled selected segment keeps its full plate and only
    // the icon and label fade.
    if (!isEnabled()) {
        p.setOpacity(0.45);
    }
    const QColor fg = isChecked() ? style::selectedSegmentText(pal) : style::primaryText(pal);
    const QFontMetrics fm(font());
    const int iconSide = 14;
    const int gap = 5;
    const QString label = fm.elidedText(text(), Qt::ElideRight, width() - 8 - iconSide - gap);
    const int contentWidth = iconSide + gap + fm.horizontalAdvance(label);
    // Icon, gap and label are centred as one block: in a width of 120 a 60-pixel label makes 79,
    // so the icon starts at 20 and the label at 39.
    const int x = (width() - contentWidth) / 2;
    const QPixmap icon = symbolPixmap(m_symbol, fg, iconSide, devicePixelRatioF());
    if (!icon.isNull()) {
        // The pixmap is made at the screen's scale, so its pixel size can exceed 14; the target
        // rectangle keeps it 14 logical pixels wide. Without an icon its space stays empty.
        p.drawPixmap(QRectF(x, (height() - iconSide) / 2.0, iconSide, iconSide), icon, QRectF(icon.rect()));
    }
    p.setPen(fg);
    p.setFont(font());
    p.drawText(QRect(x + iconSide + gap, 0, width() - x - iconSide - gap, height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

// ---- SegmentedControl ----

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedControl::addSegment(SegmentButton* segment) {
    segment->setParent(this);
    // The cast relies on the constructor's QHBoxLayout. Equal stretch shares out the width, and
    // the order of adding is the index used below.
    static_cast<QHBoxLayout*>(layout())->addWidget(segment, 1);
    m_segments.push_back(segment);
}

void SegmentedControl::setSelectedIndex(int index) {
    // An index that matches no segment, such as -1, unchecks them all, which is how no selection
    // is shown.
    for (int i = 0; i < m_segments.size(); ++i) {
        m_segments[i]->setChecked(i == index);
    }
    // The dividers depend on the selection and belong to the track, so the track is repainted too.
    update();
}

int SegmentedControl::selectedIndex() const {
    for (int i = 0; i < m_segments.size(); ++i) {
        if (m_segments[i]->isChecked()) {
            return i;
        }
    }
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    p.setPen(QPen(style::separator(pal), 1.0));
    p.setBrush(style::segmentTrack(pal));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    // Thin dividers between segments that are not next to the selected one.
    const int selected = selectedIndex();
    p.setPen(QPen(style::separator(pal), 1.0));
    for (int i = 1; i < m_segments.size(); ++i) {
        // With three segments and the first selected, only the divider between the second and
        // third is drawn; with the middle one selected, none is. With no selection (-1) neither
        // test matches and all are drawn.
        if (i == selected || i - 1 == selected) {
            continue;
        }
        // right() is the last pixel inside, one short of the edge, and the 0.5 makes up for it:
        // right 99 and left 102 give 101, the middle of the gap from 100 to 102.
        const qreal x =
            (m_segments[i - 1]->geometry().right() + m_segments[i]->geometry().left()) / 2.0 + 0.5;
        p.drawLine(QPointF(x, 7), QPointF(x, height() - 7));
    }
}

}  // namespace zelvo::ui
