// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/error_banner.h"

#include <QStringList>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/texts.h"
#include "ui/gui/panel_style.h"

namespace zelvo::ui {

namespace {

// Runs without a space longer than a line holds (a huge source name, a path) get a zero-width
// break opportunity every so often: word wrap cannot break them, and they would run past the
// panel's edge. Shorter runs, as most names are, stay as they are.
QString breakableText(const QString& text) {
    constexpr int kLongestRun = 48;
    QString out;
    // A break needs at least 48 code units before it, so this reserve covers the longest possible
    // result.
    out.reserve(text.size() + text.size() / kLongestRun);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        out += ch;
        run = ch.isSpace() ? 0 : run + 1;
        // A run of 100 letters gets breaks after the 48th and 96th. A run of exactly 48 gets none,
        // since the text or the word ends there anyway. After a high surrogate the break waits one
        // more unit, so that a surrogate pair is not split.
        if (run >= kLongestRun && !ch.isHighSurrogate() && i + 1 < text.size() && !text[i + 1].isSpace()) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

// The message cut with an ellipsis past the bounds.
QString shownText(const QString& message) {
    constexpr int kMaxLines = 8;
    constexpr int kMaxCharacters = 800;
    // One character more than the limit is kept, so that a message of exactly 800 can be told from
    // a longer one, while the split below handles at most 801 however long the input is.
    QString text = message.left(kMaxCharacters + 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    // Decided before the lines are dropped, because afterwards the excess can no longer be seen.
    // Ten short lines become the first eight, with the ellipsis at the end of the eighth.
    bool cut = text.size() > kMaxCharacters || lines.size() > kMaxLines;
    if (lines.size() > kMaxLines) {
        lines = lines.mid(0, kMaxLines);
    }
    text = lines.join(QLatin1Char('\n')).left(kMaxCharacters);
    if (cut) {
        // The cut at 800 may fall inside a surrogate pair; the half left over would not be a valid
        // character.
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            text.chop(1);
        }
        text += QChar(0x2026);
    }
    // The break opportunities go in last, so they do not count towards the 800 characters.
    return breakableText(text);
}

}  // namespace

ErrorBanner::ErrorBanner(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("errorBanner"));
    // Messages can hold angle brackets, which automatic format detection could take for markup.
    setTextFormat(Qt::PlainText);
    setFont(style::callout(this));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As wide as the column and no wider, whatever the text: it wraps instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setVisible(false);
}

// Visibility depends on whether there is a message, not on its text: an empty string still shows
// the banner, and nullopt clears and hides it.
void ErrorBanner::setMessage(const std::optional<QString>& message) {
    setText(shownText(message.value_or(QString())));
    setVisible(message.has_value());
}

void ErrorBanner::setColour(const QColor& colour) {
    // Starting from the current palette keeps its other roles as they are.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    setPalette(pal);
}

ErrorDetails::ErrorDetails(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("errorDetails"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("errorDetailsToggle"));
    m_toggle->setText(QString::fromStdString(appText(TextId::errorDetails)));
    m_toggle->setAccessibleName(m_toggle->text());
    m_toggle->setCheckable(true);
    m_toggle->setAutoRaise(true);
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setArrowType(Qt::RightArrow);
    m_toggle->setFont(style::caption(this));
    m_toggle->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("errorDetailsText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setFont(style::monospacedFont(this, 11));
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_text->setVisible(false);
    column->addWidget(m_text);
    // The button's checked state is the one record of open or closed; the arrow and the text
    // follow it here, whether a click or setDetails changed it.
    connect(m_toggle, &QToolButton::toggled, this, [this](bool open) {
        m_toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_text->setVisible(open);
    });
    setVisible(false);
}

void ErrorDetails::setDetails(const std::optional<QString>& details) {
    // Setting the same details again leaves a disclosure the user has opened as it is. The
    // comparison uses the full text, so a change beyond the shown part also counts.
    if (details == m_details) {
        return;
    }
    m_details = details;
    // Unchecking emits toggled if the details were open, which hides the old text before the new
    // one is set.
    m_toggle->setChecked(false);
    m_text->setText(shownText(details.value_or(QString())));
    setVisible(details.has_value());
}

bool ErrorDetails::isOpen() const {
    return m_toggle->isChecked();
}

}  // namespace zelvo::ui
