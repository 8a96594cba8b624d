#include "ui/gui/error_banner.h"

#include <QStringList>

#include "ui/gui/panel_style.h"

namespace zelvo::ui {

namespace {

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
    return text;
}

}  // namespace

ErrorBanner::ErrorBanner(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("errorBanner"));
    setTextFormat(Qt::PlainText);
    setFont(style::callout(this));
    setWordWrap(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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
