// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/phrase_list.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/texts.h"
#include "matching/phrase_advice.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"
#include "ui/gui/symbol_image.h"

namespace zelvo::ui {

// Shows the call phrases as rows that are thrown away and built anew on each change, never edited
// in place. A new list comes in through setPhrases(), goes through rebuild() and ends in the
// rebuilt() signal. A click on a remove button only emits removeRequested(); the row goes when
// setPhrases() is called with a list that lacks the phrase. Button pointers and their enabled
// state do not outlive a rebuild, so both have to be fetched or set again after it.
PhraseList::PhraseList(QWidget* parent) : QWidget(parent), m_iconColour(style::secondaryText(palette())) {
    setObjectName(QStringLiteral("phraseList"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
}

void PhraseList::setPhrases(const QStringList& phrases, const QHash<QString, QString>& cannotHear) {
    // An equal list keeps the present widgets, and with them the focus and any button pointers a
    // caller holds. A change of order alone counts as a difference.
    if (phrases == m_phrases && cannotHear == m_cannotHear) {
        return;
    }
    m_phrases = phrases;
    m_cannotHear = cannotHear;
    rebuild();
}

void PhraseList::setIconColour(const QColor& colour) {
    // The colour is drawn into each icon when its row is built, so it takes a rebuild to change
    // it.
    m_iconColour = colour;
    rebuild();
}

void PhraseList::setRemoveEnabled(bool enabled) {
    for (auto* remove : findChildren<QToolButton*>(QStringLiteral("removePhraseButton"))) {
        remove->setEnabled(enabled);
    }
}

QList<QToolButton*> PhraseList::removeButtons() const {
    QList<QToolButton*> buttons;
    // Walks the layout because its order is the order on screen. The notes under the phrases sit
    // in the same layout and are passed over by name.
    for (int i = 0; i < m_layout->count(); ++i) {
        if (QWidget* row = m_layout->itemAt(i)->widget();
            row && row->objectName() == QLatin1String("phraseRow")) {
            buttons << row->findChild<QToolButton*>(QStringLiteral("removePhraseButton"));
        }
    }
    return buttons;
}

QToolButton* PhraseList::removeButtonFor(const QString& phrase) const {
    for (QToolButton* button : removeButtons()) {
        if (button->property("phrase").toString() == phrase) {
            return button;
        }
    }
    return nullptr;
}

void PhraseList::rebuild() {
    // Deleting a row's widget deletes its text and button too, so nothing of the old rows is left
    // for a search by name to find.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const QString& phrase : m_phrases) {
        auto* row = new RoundedPlate(this);
        row->setObjectName(QStringLiteral("phraseRow"));
        row->setProperty("phrase", phrase);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(8, 5, 8, 5);
        h->setSpacing(8);
        auto* text = new ElidedLabel(phrase, row);
        text->setObjectName(QStringLiteral("phraseText"));
        text->setFont(style::systemFont(this, 12, QFont::Medium));
        h->addWidget(text, 1);
        auto* remove = new QToolButton(row);
        remove->setObjectName(QStringLiteral("removePhraseButton"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIconSize(QSize(12, 12));
        remove->setFixedSize(18, 18);
        // removeButtonFor() finds the button by this property.
        remove->setProperty("phrase", phrase);
        remove->setProperty("focusRingRadius", 9);
        remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), m_iconColour, m_iconColour));
        remove->setToolTip(QString::fromStdString(appText(TextId::removeCallPhrase)));
        // The phrase is part of the name, since a screen reader would otherwise read the same
        // words for every row's button.
        remove->setAccessibleName(remove->toolTip() + QStringLiteral(": ") + phrase);
        remove->setAccessibleDescription(QString::fromStdString(appText(TextId::removePhraseDescription)));
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        // The phrase is captured by value: m_phrases may be replaced while the button exists.
        connect(remove, &QToolButton::clicked, this, [this, phrase] { emit removeRequested(phrase); });
        h->addWidget(remove, 0, Qt::AlignVCenter);
        m_layout->addWidget(row);
        // Shown now rather than on the layout's next turn, so the focus can go to its button.
        row->setVisible(true);
        // A phrase that cannot be heard says why under it; one that is easily misheard says so.
        if (const QString why = m_cannotHear.value(phrase); !why.isEmpty()) {
            auto* note = makeLabel(why, style::caption(this), this);
            note->setObjectName(QStringLiteral("phraseCannotHear"));
            note->setProperty("phrase", phrase);
            note->setWordWrap(true);
            setSecondary(note);
            m_layout->addWidget(note);
            // The reason takes the place of the advice, so a phrase has at most one note.
            continue;
        }
        const std::string advice = phraseAdviceText(phraseAdvice(phrase.toStdString()));
        if (!advice.empty()) {
            auto* note = makeLabel(QString::fromStdString(advice), style::caption(this), this);
            note->setObjectName(QStringLiteral("phraseAdvice"));
            note->setProperty("phrase", phrase);
            note->setWordWrap(true);
            setSecondary(note);
            m_layout->addWidget(note);
        }
    }
    // Sent once all rows are in place, also for an empty list, so a listener can call
    // removeButtonFor() at once.
    emit rebuilt();
}

}  // namespace zelvo::ui
