#pragma once

#include <optional>

#include <QLabel>

namespace zelvo::ui {

// The panel's error message in red, hidden while there is none. It shows at most a few lines
// of a bounded length: laying out a whole helper's output in a label would keep the GUI thread
// busy for seconds; the full text is on stderr.
class ErrorBanner final : public QLabel {
    Q_OBJECT
public:
    explicit ErrorBanner(QWidget* parent = nullptr);

    void setMessage(const std::optional<QString>& message);
    void setColour(const QColor& colour);
};

}  // namespace zelvo::ui
