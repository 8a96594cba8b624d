// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QHash>
#include <QStringList>
#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace zelvo::ui {

// The panel's call phrases: one row each with its remove button, and under a phrase that cannot be
// heard a line saying why, or under one that is easily misheard a line of advice.
class PhraseList final : public QWidget {
    Q_OBJECT
public:
    explicit PhraseList(QWidget* parent = nullptr);

    // Builds the rows again when the phrases, or why some cannot be heard (by phrase), differ from
    // those shown.
    void setPhrases(const QStringList& phrases, const QHash<QString, QString>& cannotHear = {});
    // The remove buttons' colour; rebuilds the rows in it (the panel's palette changed).
    void setIconColour(const QColor& colour);
    void setRemoveEnabled(bool enabled);
    // The rows' remove buttons, top to bottom; the one of `phrase`, if it is listed.
    QList<QToolButton*> removeButtons() const;
    QToolButton* removeButtonFor(const QString& phrase) const;

signals:
    void removeRequested(const QString& phrase);
    // The rows were built again (their buttons are new widgets).
    void rebuilt();

private:
    void rebuild();

    QVBoxLayout* m_layout = nullptr;
    QStringList m_phrases;
    QHash<QString, QString> m_cannotHear;
    QColor m_iconColour;
};

}  // namespace zelvo::ui
