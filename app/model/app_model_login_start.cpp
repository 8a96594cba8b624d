// SPDX-License-Identifier: Apache-2.0
// The start-at-login switch of the model; the entry itself is LoginStart's.
#include "model/app_model.h"
#include "model/qt_text.h"

namespace zelvo {

void AppModel::refreshLoginStart() {
    if (!m_services.loginStart) {
        return;
    }
    m_isLoginStartEnabled = m_services.loginStart->isEnabled();
    emit isLoginStartEnabledChanged(m_isLoginStartEnabled);
}

void AppModel::setLoginStartEnabled(bool enabled) {
    if (!m_services.loginStart) {
        return;
    }
    const auto failure = m_services.loginStart->setEnabled(enabled);
    // What the entry now says, whether or not the write went through.
    m_isLoginStartEnabled = m_services.loginStart->isEnabled();
    emit isLoginStartEnabledChanged(m_isLoginStartEnabled);
    assignErrorMessage(
        failure ? std::optional<QString>(localized(TextId::loginStartFailed, {{"reason", *failure}}))
                : std::nullopt);
}

}  // namespace zelvo
