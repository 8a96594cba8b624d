// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/undo_bar.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "common/texts.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"

namespace zelvo::ui {

// Offers to undo one removal for a limited time. offer() stores the phrase and its index, shows
// the bar and starts a single-shot timer; a click, the timer or the owner's withdraw() ends the
// offer. The bar changes no list itself: it only signals, and the owner acts.
UndoBar::UndoBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("undoBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_text = new ElidedLabel(QString(), this);
    m_text->setObjectName(QStringLiteral("undoText"));
    m_text->setFont(style::callout(this));
    setSecondary(m_text);
    row->addWidget(m_text, 1);
    m_undo = new QPushButton(QString::fromStdString(appText(TextId::undoRemoval)), this);
    m_undo->setObjectName(QStringLiteral("undoRemovalButton"));
    m_undo->setAutoDefault(false);
    m_undo->setProperty("focusRingRadius", 4);
    row->addWidget(m_undo, 0, Qt::AlignVCenter);
    connect(m_undo, &QPushButton::clicked, this, [this] {
        // Copied because a receiver may call offer() again, which would overwrite the members
        // while the signal still refers to them.
        const QString phrase = m_phrase;
        const int index = m_index;
        withdraw();
        emit undoRequested(phrase, index);
    });

    m_timer.setSingleShot(true);
    m_timer.setInterval(defaultShownFor);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Read before withdraw(), since a hidden button loses the focus.
        const bool focused = m_undo->hasFocus();
        withdraw();
        emit expired();
        if (focused) {
            emit expiredWithFocus();
        }
    });
    hide();
}

void UndoBar::offer(const QString& phrase, int index) {
    m_phrase = phrase;
    m_index = index;
    m_text->setFullText(
        QString::fromStdString(appText(TextId::callPhraseRemoved, {{"phrase", phrase.toStdString()}})));
    m_undo->setAccessibleDescription(
        QString::fromStdString(appText(TextId::undoRemovalDescription, {{"phrase", phrase.toStdString()}})));
    show();
    // Starting a running timer restarts it, so a second removal gets the full time.
    m_timer.start();
}

void UndoBar::withdraw() {
    m_timer.stop();
    hide();
}

void UndoBar::setUndoEnabled(bool enabled) {
    m_undo->setEnabled(enabled);
}

}  // namespace zelvo::ui
