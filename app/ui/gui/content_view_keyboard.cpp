// SPDX-License-Identifier: Apache-2.0
// The panel's keyboard side: focus on opening and through helper runs, Tab order, the focus
// ring, undoing a removal, Enter and Delete on a focused control, Escape in an open list, and key
// presses while a shortcut is recorded.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "model/app_model.h"
#include "model/phrase_learning.h"
#include "ui/gui/content_view.h"
#include "ui/gui/focus_ring.h"
#include "ui/gui/microphone_picker.h"
#include "ui/gui/panel_widgets.h"
#include "ui/gui/phrase_list.h"
#include "ui/gui/shortcut_field.h"
#include "ui/gui/shortcut_key_event.h"
#include "ui/gui/undo_bar.h"

namespace zelvo::ui {

void ContentView::removePhrase(const QString& phrase) {
    QWidget* focused = window()->focusWidget();
    const bool fromKeyboard = focused && m_phraseList->isAncestorOf(focused);
    const qsizetype index = m_model.activeWakePhrases().indexOf(phrase);
    forgetRemovedHeads();  // the offer about to be replaced can no longer undo its removal
    m_model.removeWakePhrase(phrase);
    if (index < 0 || m_model.activeWakePhrases().contains(phrase)) {
        return;
    }
    m_undoBar->offer(phrase, index);
    if (fromKeyboard) {
        // A second Space then undoes instead of removing the next phrase.
        m_undoBar->undoButton()->setFocus(Qt::TabFocusReason);
    }
}

void ContentView::undoRemoval(const QString& phrase, qsizetype index) {
    m_model.restoreWakePhrase(phrase, index);
    if (QToolButton* button = m_phraseList->removeButtonFor(phrase)) {
        button->setFocus(Qt::TabFocusReason);
    } else {
        m_phraseField->setFocus(Qt::TabFocusReason);
    }
}

void ContentView::forgetRemovedHeads() {
    if (auto* learning = m_model.findChild<PhraseLearning*>(QStringLiteral("phraseLearning"),
                                                            Qt::FindDirectChildrenOnly)) {
        learning->forgetRemoved();
    }
}

bool ContentView::handlePanelKey(QWidget* focused, QKeyEvent* key) {
    if (key->type() == QEvent::ShortcutOverride) {
        // The field keeps Ctrl+Z while it has typing to undo; otherwise the panel's Undo takes it.
        if (focused == m_phraseField && key->matches(QKeySequence::Undo) && m_undoBar->isOffered() &&
            !m_phraseField->isUndoAvailable()) {
            key->ignore();
            return true;
        }
        return false;
    }
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier || key->isAutoRepeat()) {
        return false;
    }
    auto* button = qobject_cast<QAbstractButton*>(focused);
    if (!button || !button->isEnabled()) {
        return false;
    }
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        button->click();
        return true;
    }
    if ((key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) &&
        m_phraseList->removeButtons().contains(button)) {
        button->click();
        return true;
    }
    return false;
}

void ContentView::updateTabOrder() {
    QList<QWidget*> order;
    QWidget* header = m_quitButtons.isEmpty() ? nullptr : m_quitButtons.back();
    order << header << m_detectionSwitch << m_microphonePicker << m_phraseField << m_addButton
          << m_undoBar->undoButton();
    for (QToolButton* remove : m_phraseList->removeButtons()) {
        order << remove;
    }
    for (SegmentButton* segment : m_modePicker->segments()) {
        order << segment;
    }
    order << m_shortcutField->findChild<QWidget*>(QStringLiteral("shortcutDisplay"))
          << m_shortcutField->findChild<QWidget*>(QStringLiteral("recordShortcutButton"))
          << m_shortcutField->findChild<QWidget*>(QStringLiteral("clearShortcutButton"))
          << m_mainControls->findChild<QWidget*>(QStringLiteral("callNotificationsSwitch"));
    order.removeAll(nullptr);
    for (qsizetype i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
}

void ContentView::holdFocusWhileBusy(bool busy) {
    if (busy == m_wasBusy) {
        return;
    }
    m_wasBusy = busy;
    QWidget* focused = window()->focusWidget();
    QWidget* host = m_model.isPermissionSetupComplete() ? m_mainControls : m_setupScreen;
    if (busy) {
        m_focusBeforeBusy = nullptr;
        // The phrase field, Quit and the shortcut display stay enabled.
        if (!focused || !host->isAncestorOf(focused) || focused == m_phraseField ||
            m_quitButtons.contains(focused) || focused->objectName() == QLatin1String("shortcutDisplay")) {
            return;
        }
        m_focusBeforeBusy = focused;
        m_ringBeforeBusy = (host == m_mainControls ? m_mainRing : m_setupRing)->target() == focused;
        host->setFocusPolicy(Qt::ClickFocus);
        host->setFocus(Qt::OtherFocusReason);
        return;
    }
    const QPointer<QWidget> back = m_focusBeforeBusy;
    m_focusBeforeBusy = nullptr;
    for (QWidget* parked : {m_mainControls, m_setupScreen}) {
        parked->setFocusPolicy(Qt::NoFocus);
    }
    // Given back unless the user moved on meanwhile.
    if (back && (focused == m_mainControls || focused == m_setupScreen) && back->isVisibleTo(this)) {
        back->setFocus(m_ringBeforeBusy ? Qt::TabFocusReason : Qt::MouseFocusReason);
    }
}

void ContentView::focusFirstField() {
    if (m_model.isPermissionSetupComplete()) {
        m_phraseField->setFocus(Qt::OtherFocusReason);
    } else {
        m_setupButton->setFocus(Qt::OtherFocusReason);
    }
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::LayoutRequest &&
        (watched == this || watched == m_mainControls || watched == m_setupScreen)) {
        m_heightCheck.start();
    }
    if (type == QEvent::FocusIn && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (isAncestorOf(widget)) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            m_setupRing->follow(widget, reason);
            m_mainRing->follow(widget, reason);
        }
    }
    if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
        // Workaround: an open list (the microphone picker's) closes on the shortcut check of
        // Escape, and the key press that follows then reaches the panel, which would close too.
        // One Escape closes the innermost popup only.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Cancel)) {
            QWidget* popup = QApplication::activePopupWidget();
            const bool inner =
                popup && popup != window() && popup->parentWidget() && isAncestorOf(popup->parentWidget());
            if (type == QEvent::ShortcutOverride) {
                // One press brings several checks (to the window, then the list); the first decides.
                if (inner) {
                    m_innerPopupEscape = key->timestamp();
                } else if (m_innerPopupEscape != key->timestamp()) {
                    m_innerPopupEscape.reset();
                }
            } else if (m_innerPopupEscape == key->timestamp()) {
                m_innerPopupEscape.reset();
                if (!popup || popup == window()) {  // the list has closed already
                    key->accept();
                    return true;
                }
            }
        }
    }
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && m_model.isRecordingShortcut()) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::ShortcutOverride) {
            // Keep application shortcuts from taking the combination; the press follows.
            key->accept();
            return true;
        }
        if (m_model.handleRecordingKeyEvent(keyEventFrom(*key))) {
            key->accept();
            return true;
        }
    }
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && watched->isWidgetType() &&
        watched == QApplication::focusWidget() && isAncestorOf(static_cast<QWidget*>(watched)) &&
        !m_model.isRecordingShortcut()) {
        if (handlePanelKey(static_cast<QWidget*>(watched), static_cast<QKeyEvent*>(event))) {
            if (type == QEvent::KeyPress) {
                event->accept();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace zelvo::ui
