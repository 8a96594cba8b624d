// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <QVector>

class QVariantAnimation;

namespace zelvo::ui {

// A plain-text label in the given font.
QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent);

// Gives a label the secondary text colour of its parent's palette.
void setSecondary(QLabel* label);

// A label that shows its text on one line, cut with an ellipsis at the end when it does not fit;
// the whole text is its tooltip then.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QString text, QWidget* parent = nullptr);
    const QString& fullText() const { return m_fullText; }
    void setFullText(const QString& text);
    bool isElided() const { return text() != m_fullText; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateElision();
    QString m_fullText;
};

// A rounded rectangle in the text-background colour outlined in the separator colour.
class RoundedPlate : public QFrame {
    Q_OBJECT
public:
    explicit RoundedPlate(QWidget* parent = nullptr, qreal radius = 6);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

// A label on a RoundedPlate (the shortcut display).
class PlateLabel final : public QLabel {
    Q_OBJECT
public:
    explicit PlateLabel(QWidget* parent = nullptr);

    // The label's font, made smaller (down to 8 points) when the text is wider than the plate;
    // the text is painted in it.
    QFont fittedFont() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A switch-style toggle. Clicking emits clicked() without changing the state: the owner sets
// the state from the model, so the switch always shows what the model publishes.
class ToggleSwitch final : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(qreal knobPosition READ knobPosition WRITE setKnobPosition)
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    qreal knobPosition() const { return m_knob; }
    void setKnobPosition(qreal position);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
    void checkStateSet() override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    qreal m_knob = 0;
    bool m_hover = false;
    QPointer<QVariantAnimation> m_animation;
};

// One segment of a segmented control: icon and text; checked = selected. Clicking emits
// clicked() without selecting: the owner selects from the model.
class SegmentButton final : public QAbstractButton {
    Q_OBJECT
public:
    SegmentButton(const QString& text, const QString& symbol, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override {}
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString m_symbol;
    bool m_hover = false;
};

// The track behind the segments.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(QWidget* parent = nullptr);
    void addSegment(SegmentButton* segment);
    const QVector<SegmentButton*>& segments() const { return m_segments; }
    void setSelectedIndex(int index);
    int selectedIndex() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<SegmentButton*> m_segments;
};

}  // namespace zelvo::ui
