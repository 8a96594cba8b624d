#pragma once

#include <QPointer>
#include <QWidget>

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
class MicrophonePicker;
class PhraseList;
class SegmentedControl;
class ShortcutField;
class ToggleSwitch;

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

signals:
    // The Quit button: the application should end.
    void quitRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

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

    AppModel& m_model;

    QWidget* m_setupScreen = nullptr;
    QScrollArea* m_mainScroll = nullptr;
    QWidget* m_mainControls = nullptr;

    QPushButton* m_setupButton = nullptr;
    ErrorBanner* m_setupError = nullptr;

    QLabel* m_detectionIcon = nullptr;
    ToggleSwitch* m_detectionSwitch = nullptr;
    QLabel* m_phraseCount = nullptr;
    QLineEdit* m_phraseField = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_phraseHint = nullptr;
    PhraseList* m_phraseList = nullptr;
    MicrophonePicker* m_microphonePicker = nullptr;
    SegmentedControl* m_modePicker = nullptr;
    ShortcutField* m_shortcutField = nullptr;
    ErrorBanner* m_mainError = nullptr;
    QList<QToolButton*> m_quitButtons;
};

}  // namespace zelvo::ui
