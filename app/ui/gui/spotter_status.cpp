#include "ui/gui/spotter_status.h"

#include "common/texts.h"
#include "model/app_model.h"
#include "model/phrase_learning.h"
#include "ui/gui/panel_style.h"

namespace zelvo::ui {

SpotterStatus::SpotterStatus(AppModel& model, QWidget* parent)
    : QLabel(parent),
      m_learning(
          model.findChild<PhraseLearning*>(QStringLiteral("phraseLearning"), Qt::FindDirectChildrenOnly)) {
    setObjectName(QStringLiteral("spotterStatus"));
    setWordWrap(true);
    setFont(style::caption(this));
    if (m_learning != nullptr) {
        connect(m_learning, &PhraseLearning::statusTextChanged, this, &SpotterStatus::refresh);
    }
    refresh();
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
