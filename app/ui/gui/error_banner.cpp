#include "ui/gui/error_banner.h"

#include <QStringList>

#include "ui/gui/panel_style.h"

namespace zelvo::ui {

namespace {

// Runs without a space longer than a line holds (a huge source name, a path) get a zero-width
// break opportunity every so often: word wrap cannot break them, and they would run past the
// panel's edge. Shorter runs, as most names are, stay as they are.
QString breakableText(const QString& text) {
    constexpr int kLongestRun = 48;
    QString out;
    out.reserve(text.size() + text.size() / kLongestRun);
    int run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        out += ch;
        run = ch.isSpace() ? 0 : run + 1;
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
    QString text = message.left(kMaxCharacters + 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    bool cut = text.size() > kMaxCharacters || lines.size() > kMaxLines;
    if (lines.size() > kMaxLines) {
        lines = lines.mid(0, kMaxLines);
    }
    text = lines.join(QLatin1Char('\n')).left(kMaxCharacters);
    if (cut) {
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            text.chop(1);
        }
        text += QChar(0x2026);
    }
    return breakableText(text);
}

}  // namespace

ErrorBanner::ErrorBanner(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("errorBanner"));
    setTextFormat(Qt::PlainText);
    setFont(style::callout(this));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As wide as the column and no wider, whatever the text: it wraps instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setVisible(false);
}

void ErrorBanner::setMessage(const std::optional<QString>& message) {
    setText(shownText(message.value_or(QString())));
    setVisible(message.has_value());
}

void ErrorBanner::setColour(const QColor& colour) {
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    setPalette(pal);
}

}  // namespace zelvo::ui
