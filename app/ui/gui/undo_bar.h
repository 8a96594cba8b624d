// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>

class QPushButton;

namespace zelvo::ui {

class ElidedLabel;

// The line under the phrase field after a phrase was removed: "Removed “Alex”" and an Undo
// button, for a few seconds. One removal is kept: a second replaces the first.
class UndoBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultShownFor = std::chrono::seconds(8);

    explicit UndoBar(QWidget* parent = nullptr);

    // Shows the offer to put `phrase` back at `index` of the list.
    void offer(const QString& phrase, int index);
    // Takes the offer back (the phrase is in the list again, or undone).
    void withdraw();
    bool isOffered() const { return isVisibleTo(parentWidget()); }
    void setShownFor(std::chrono::milliseconds shownFor) { m_timer.setInterval(shownFor); }
    QPushButton* undoButton() const { return m_undo; }
    void setUndoEnabled(bool enabled);

signals:
    void undoRequested(const QString& phrase, int index);
    // The offer ran out while the Undo button had the keyboard focus: the owner moves it on.
    void expiredWithFocus();
    // The offer ran out: the removal stands.
    void expired();

private:
    ElidedLabel* m_text = nullptr;
    QPushButton* m_undo = nullptr;
    QTimer m_timer;
    QString m_phrase;
    int m_index = 0;
};

}  // namespace zelvo::ui
