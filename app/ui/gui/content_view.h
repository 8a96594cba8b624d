// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace zelvo {
class AppModel;
}

namespace zelvo::ui {

class ErrorBanner;
class ErrorDetails;
class FocusRing;
class MicrophonePicker;
class PhraseList;
class SegmentedControl;
class ShortcutField;
class ToggleSwitch;
class UndoBar;

// The panel: the one-time setup screen until permission setup completes, then the working
// controls (detection switch, call phrases, AirPods mode, shortcut). It keeps no state of its
// own beyond the phrase field's focus: it shows what the model publishes and calls one model
// operation per control. While the model records a shortcut, key presses go to the model.
class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppModel& model, QWidget* parent = nullptr);
    ~ContentView() override;

    static constexpr int padding = 18;
    // While the panel is shown the AirPods' mode is read again this often, and after every
    // helper run, so a change made elsewhere shows.
    static constexpr std::chrono::milliseconds defaultModeRefreshInterval = std::chrono::seconds(5);
    void setModeRefreshInterval(std::chrono::milliseconds interval) { m_modeRefresh.setInterval(interval); }
    UndoBar* undoBar() const { return m_undoBar; }
    // The height that shows everything the screen now holds at this width, without scrolling.
    int preferredHeight(int width) const;

signals:
    // The Quit button: the application should end.
    void quitRequested();
    // What preferredHeight gives has changed (a phrase, a message, the setup completing).
    void preferredHeightChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader(QWidget* parent);
    QWidget* buildSetupScreen();
    QWidget* buildMainControls();

    void refresh();  // every value shown, from the model
    void refreshPhraseRows();
    void refreshDraft();
    void refreshIcons();
    void refreshMicrophoneRow();
    void addFromButton();
    void removePhrase(const QString& phrase);
    void undoRemoval(const QString& phrase, qsizetype index);
    // A removal that can no longer be undone: the Korean build's learned head of it goes now.
    void forgetRemovedHeads();
    // Enter on a focused button, Delete or BackSpace on a focused phrase, Ctrl+Z in a phrase
    // field with nothing to undo: true when the key was used.
    bool handlePanelKey(QWidget* focused, QKeyEvent* key);
    // Tab goes through the controls from top to bottom, also after the rows are built again.
    void updateTabOrder();
    // A control that is disabled while a helper runs keeps the focus: it is parked on the panel
    // meanwhile (Qt would pass it on to the next control) and given back afterwards.
    void holdFocusWhileBusy(bool busy);
    void focusFirstField();

    AppModel& m_model;

    QWidget* m_setupScreen = nullptr;
    QScrollArea* m_mainScroll = nullptr;
    QWidget* m_mainControls = nullptr;

    QPushButton* m_setupButton = nullptr;
    ErrorBanner* m_setupError = nullptr;
    ErrorDetails* m_setupErrorDetails = nullptr;

    QLabel* m_detectionIcon = nullptr;
    ToggleSwitch* m_detectionSwitch = nullptr;
    QLabel* m_detectionStateLine = nullptr;
    QLabel* m_phraseCount = nullptr;
    QLineEdit* m_phraseField = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_phraseHint = nullptr;
    QLabel* m_phraseRefusal = nullptr;
    QLabel* m_airPodsState = nullptr;
    QLabel* m_shortcutRefusal = nullptr;
    QLabel* m_phraseTooLong = nullptr;  // under the field while the draft is longer than a call
    PhraseList* m_phraseList = nullptr;
    MicrophonePicker* m_microphonePicker = nullptr;
    SegmentedControl* m_modePicker = nullptr;
    ShortcutField* m_shortcutField = nullptr;
    ErrorBanner* m_mainError = nullptr;
    ErrorDetails* m_mainErrorDetails = nullptr;
    UndoBar* m_undoBar = nullptr;
    QList<QToolButton*> m_quitButtons;
    FocusRing* m_setupRing = nullptr;
    FocusRing* m_mainRing = nullptr;

    QTimer m_modeRefresh;
    QTimer m_heightCheck;  // layout changes come in bursts: one look at the height after them
    int m_shownPreferredHeight = -1;
    bool m_wasBusy = false;
    QPointer<QWidget> m_focusBeforeBusy;
    bool m_ringBeforeBusy = false;
    std::optional<quint64> m_innerPopupEscape;  // the time of the Escape that closed a list
};

}  // namespace zelvo::ui
