// SPDX-License-Identifier: Apache-2.0
#include "ui/gui/spotter_status.h"

#include <QEvent>

#include <algorithm>

#include "common/texts.h"
#include "model/app_model.h"
#include "model/phrase_learning.h"
#include "ui/gui/panel_style.h"

namespace zelvo::ui {

// A wrapping label with the experimental notice and, under it, the phrase learning status, whose
// height stays steady as that status comes and goes. Without a PhraseLearning directly under the
// model it stays hidden; otherwise each statusTextChanged runs refresh. m_reserved, a separate
// label holding the notice plus one line, sets the least height that heightForWidth and sizeHint
// report.
SpotterStatus::SpotterStatus(AppModel& model, QWidget* parent)
    : QLabel(parent),
      m_learning(
          model.findChild<PhraseLearning*>(QStringLiteral("phraseLearning"), Qt::FindDirectChildrenOnly)) {
    setObjectName(QStringLiteral("spotterStatus"));
    setWordWrap(true);
    setFont(style::caption(this));
    m_reserved = std::make_unique<QLabel>();
    m_reserved->setWordWrap(true);
    m_reserved->setFont(font());
    m_reserved->setText(QString::fromStdString(appText(TextId::spotterExperimental)) + QStringLiteral("\nX"));
    if (m_learning != nullptr) {
        connect(m_learning, &PhraseLearning::statusTextChanged, this, &SpotterStatus::refresh);
    }
    refresh();
}

SpotterStatus::~SpotterStatus() = default;

int SpotterStatus::heightForWidth(int width) const {
    return std::max(QLabel::heightForWidth(width), m_reserved->heightForWidth(width));
}

QSize SpotterStatus::sizeHint() const {
    const QSize own = QLabel::sizeHint();
    return QSize(own.width(), std::max(own.height(), heightForWidth(own.width())));
}

void SpotterStatus::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The constructor's setFont can send this event before m_reserved exists, hence the null test.
    // Later font changes must reach m_reserved, or the reserved height would be measured in the
    // old font.
    if (event->type() == QEvent::FontChange && m_reserved) {
        m_reserved->setFont(font());
    }
}

void SpotterStatus::refresh() {
    if (m_learning == nullptr || !m_learning->isExperimental()) {
        setVisible(false);
        return;
    }
    QString text = QString::fromStdString(appText(TextId::spotterExperimental));
    if (!m_learning->statusText().isEmpty()) {
        text += QLatin1Char('\n') + m_learning->statusText();
    }
    setText(text);
    setVisible(true);
}

}  // namespace zelvo::ui
