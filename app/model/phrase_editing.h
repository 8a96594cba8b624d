// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

// The call-phrase list as the panel edits it. Two phrases are the same phrase when their
// normalized texts (normalizedWakeText) are equal. Pure functions of their arguments: the model
// holds the list and the draft.
namespace zelvo::phraseEditing {

// Without white space and line breaks at either end.
QString trimmed(const QString& text);
// Trimmed, without repeats and phrases whose normalized text is empty; the first of each kept.
QStringList normalized(const QStringList& phrases);

// Whether the text holds a control character (C0, DEL, C1) or a bidirectional control: such a
// fragment would take part in matching though nobody says it, and would garble the list.
bool hasControlCharacters(const QString& text);
// The text with those characters written as \xHH or \uHHHH, for a message about it.
QString shownEscaped(const QString& text);

// Whether the text holds something to say, a letter or a digit: a phrase of only emoji,
// punctuation or white space has an empty normalized text and could never be heard.
bool hasLettersOrDigits(const QString& text);
// A phrase quoted for a message, escaped as shownEscaped: “ ” shows a blank one too.
QString shownQuoted(const QString& text);
// Whether the text has more characters than any call (kLongestCallPhrase).
bool isLongerThanACall(const QString& text);

// Whether the draft, trimmed, is a phrase that is not in the list yet (and not longer than a call).
bool canAdd(const QString& draft, const QStringList& phrases);
// The phrase of the list that is the same as the trimmed draft, if there is one.
std::optional<QString> sameAs(const QString& trimmedDraft, const QStringList& phrases);
// The list without every phrase that is the same as `phrase`, the others in their order.
QStringList without(const QStringList& phrases, const QString& phrase);

}  // namespace zelvo::phraseEditing
