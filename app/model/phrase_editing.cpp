// SPDX-License-Identifier: Apache-2.0
#include "model/phrase_editing.h"

#include <string>

#include "common/utf8_text.h"
#include "matching/unicode_text.h"
#include "matching/wake_phrase_vocabulary.h"
#include "model/qt_text.h"

namespace zelvo::phraseEditing {

namespace {

// The key by which the functions below compare phrases; it serves only for comparing, and the
// lists keep the user's own spelling.
std::string normalizedText(const QString& text) {
    return normalizedWakeText(text.toStdString());
}

}  // namespace

QString trimmed(const QString& text) {
    const std::string utf8 = text.toStdString();
    return qText(zelvo::text::trimmed(utf8));
}

bool hasControlCharacters(const QString& text) {
    return utf8::hasControls(text.toStdString());
}

QString shownEscaped(const QString& text) {
    return qText(utf8::escapedForOneLine(text.toStdString()));
}

bool hasLettersOrDigits(const QString& text) {
    return !normalizedText(text).empty();
}

QString shownQuoted(const QString& text) {
    return QStringLiteral("\u201c") + shownEscaped(text) + QStringLiteral("\u201d");
}

QStringList normalized(const QStringList& phrases) {
    return toQt(normalizedWakePhrases(toStd(phrases)));
}

bool isLongerThanACall(const QString& text) {
    // The qualified name is needed: without it the lookup would stop at this namespace's QString
    // function and not find the one for std::string.
    return zelvo::isLongerThanACall(text.toStdString());
}

bool canAdd(const QString& draft, const QStringList& phrases) {
    // A draft of only emoji or punctuation gives an empty key and is refused before the list is
    // searched.
    const std::string draftKey = normalizedText(trimmed(draft));
    if (draftKey.empty() || isLongerThanACall(draft)) {
        return false;
    }
    for (const auto& phrase : phrases) {
        if (normalizedText(phrase) == draftKey) {
            return false;
        }
    }
    return true;
}

// Returns the list's own spelling, not the draft's, so a caller can name the entry that is already
// there. An empty key matches nothing, even if the list held such a phrase.
std::optional<QString> sameAs(const QString& trimmedDraft, const QStringList& phrases) {
    const std::string draftKey = normalizedText(trimmedDraft);
    if (draftKey.empty()) {
        return std::nullopt;
    }
    for (const auto& existing : phrases) {
        if (normalizedText(existing) == draftKey) {
            return existing;
        }
    }
    return std::nullopt;
}

QStringList without(const QStringList& phrases, const QString& phrase) {
    const std::string key = normalizedText(phrase);
    QStringList remaining;
    for (const auto& existing : phrases) {
        // Compared by key, so one call removes each spelling of the phrase. A phrase that is not
        // in the list leaves the list unchanged.
        if (normalizedText(existing) != key) {
            remaining.push_back(existing);
        }
    }
    return remaining;
}

}  // namespace zelvo::phraseEditing
