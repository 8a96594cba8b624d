// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include <QLabel>
#include <QWidget>

class QToolButton;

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

// Under the banner: a "Details" disclosure over the helper's own lines behind a message said in
// the user's words. Hidden when there are none; closed again whenever they change.
class ErrorDetails final : public QWidget {
    Q_OBJECT
public:
    explicit ErrorDetails(QWidget* parent = nullptr);

    void setDetails(const std::optional<QString>& details);
    bool isOpen() const;
    QToolButton* toggle() const { return m_toggle; }
    QLabel* text() const { return m_text; }

private:
    QToolButton* m_toggle = nullptr;
    QLabel* m_text = nullptr;
    std::optional<QString> m_details;
};

}  // namespace zelvo::ui
