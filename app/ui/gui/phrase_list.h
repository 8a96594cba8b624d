#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

class QVBoxLayout;

namespace zelvo::ui {

// The panel's call phrases: one row each with its remove button, and under a phrase that is
// easily misheard a line of advice.
class PhraseList final : public QWidget {
    Q_OBJECT
public:
    explicit PhraseList(QWidget* parent = nullptr);

    // Builds the rows again when the phrases differ from those shown.
    void setPhrases(const QStringList& phrases);
    // The remove buttons' colour; rebuilds the rows in it (the panel's palette changed).
    void setIconColour(const QColor& colour);
    void setRemoveEnabled(bool enabled);

signals:
    void removeRequested(const QString& phrase);

private:
    void rebuild();

    QVBoxLayout* m_layout = nullptr;
    QStringList m_phrases;
    QColor m_iconColour;
};

}  // namespace zelvo::ui
