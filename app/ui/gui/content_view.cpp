#include "ui/gui/content_view.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>

#include "common/texts.h"
#include "matching/phrase_advice.h"
#include "model/app_model.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"
#include "ui/gui/symbol_image.h"

namespace zelvo::ui {

namespace {

QString uiText(TextId id) {
    return QString::fromStdString(appText(id));
}

struct ModeSegment {
    ListeningMode mode;
    TextId label;
    const char* symbol;
};

// The picker's segments, in order.
constexpr std::array<ModeSegment, 3> kModeSegments = {{
    {ListeningMode::anc, TextId::modeAnc, "ear.badge.waveform"},
    {ListeningMode::transparency, TextId::modeTransparency, "ear"},
    {ListeningMode::normal, TextId::modeOff, "speaker.slash"},
}};

QLabel* makeLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

void setSecondary(QLabel* label) {
    QPalette pal = label->palette();
    pal.setColor(
        QPalette::WindowText,
        style::secondaryText(label->parentWidget() ? label->parentWidget()->palette() : label->palette()));
    label->setPalette(pal);
}

// Key presses without a hardware key code (platforms without one, synthetic events) still name
// the keys whose X11 key code is fixed.
std::uint32_t fallbackKeyCode(int key) {
    switch (key) {
        case Qt::Key_Escape:
            return keyCode::escape;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return keyCode::returnKey;
        case Qt::Key_Tab:
            return keyCode::tab;
        case Qt::Key_Space:
            return keyCode::space;
        case Qt::Key_Backspace:
            return keyCode::backSpace;
        case Qt::Key_Left:
            return keyCode::left;
        case Qt::Key_Right:
            return keyCode::right;
        case Qt::Key_Up:
            return keyCode::up;
        case Qt::Key_Down:
            return keyCode::down;
        default:
            return 0;
    }
}

KeyEvent keyEventFrom(const QKeyEvent& e) {
    KeyEvent k;
    k.keyCode = e.nativeScanCode() != 0 ? e.nativeScanCode() : fallbackKeyCode(e.key());
    k.keysym = e.nativeVirtualKey();  // the X keysym under xcb; 0 for synthetic events
    const Qt::KeyboardModifiers m = e.modifiers();
    if (m.testFlag(Qt::ShiftModifier)) {
        k.modifierFlags |= eventFlag::shift;
    }
    if (m.testFlag(Qt::ControlModifier)) {
        k.modifierFlags |= eventFlag::control;
    }
    if (m.testFlag(Qt::AltModifier)) {
        k.modifierFlags |= eventFlag::option;
    }
    if (m.testFlag(Qt::MetaModifier)) {
        k.modifierFlags |= eventFlag::command;
    }
    // Qt names printable keys by their Unicode value (letters in upper case) whatever the
    // modifiers, which is the key's own character.
    const int key = e.key();
    if (key >= 0x20 && key < 0x01000000 && key != Qt::Key_Space) {
        const char32_t scalar = static_cast<char32_t>(key);
        k.charactersIgnoringModifiers = QString::fromUcs4(&scalar, 1).toLower().toStdString();
    }
    return k;
}

// The banner's text: at most a few lines of a bounded length. Laying out a whole helper's
// output in a label would keep the GUI thread busy for seconds; the full text is on stderr.
QString bannerText(const QString& message) {
    constexpr int kMaxLines = 8;
    constexpr int kMaxCharacters = 800;
    QString text = message.left(kMaxCharacters + 1);
    QStringList lines = text.split(QLatin1Char('\n'));
    bool cut = text.size() > kMaxCharacters || lines.size() > kMaxLines;
    if (lines.size() > kMaxLines) {
        lines = lines.mid(0, kMaxLines);
    }
    text = lines.join(QLatin1Char('\n')).left(kMaxCharacters);
    if (cut) {
        if (!text.isEmpty() && text.back().isHighSurrogate()) {
            text.chop(1);
        }
        text += QChar(0x2026);
    }
    return text;
}

}  // namespace

ContentView::ContentView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("ContentView"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildSetupScreen());

    m_mainScroll = new QScrollArea(this);
    m_mainScroll->setObjectName(QStringLiteral("mainScroll"));
    m_mainScroll->setFrameShape(QFrame::NoFrame);
    m_mainScroll->setWidgetResizable(true);
    m_mainScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScroll->viewport()->setAutoFillBackground(false);
    m_mainScroll->setWidget(buildMainControls());
    m_mainControls->setAutoFillBackground(false);
    layout->addWidget(m_mainScroll);

    connect(&m_model, &AppModel::isPermissionSetupCompleteChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::isCommandRunningChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::permissionStatusTextChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::errorMessageChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::isDetectionEnabledChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::activeWakePhrasesChanged, this, [this] {
        refreshPhraseRows();
        refresh();
    });
    connect(&m_model, &AppModel::wakePhraseDraftChanged, this, [this] {
        refreshDraft();
        refresh();
    });
    connect(&m_model, &AppModel::selectedModeChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::isRecordingShortcutChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::hotKeySettingChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::microphonesChanged, this, &ContentView::refreshMicrophoneRow);
    connect(&m_model, &AppModel::microphoneChoiceChanged, this, &ContentView::refreshMicrophoneRow);

    // Key presses reach the model while it records a shortcut, before any widget sees them.
    qApp->installEventFilter(this);

    refreshDraft();
    refreshPhraseRows();
    refreshIcons();
    refreshMicrophoneRow();
    refresh();
}

ContentView::~ContentView() {
    qApp->removeEventFilter(this);
}

QWidget* ContentView::buildHeader(QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* title = makeLabel(QStringLiteral("Zelvo"), style::systemFont(this, 22, QFont::DemiBold), header);
    title->setObjectName(QStringLiteral("title"));
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* quit = new QToolButton(header);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setAutoRaise(true);
    quit->setIconSize(QSize(14, 14));
    quit->setFixedSize(26, 26);
    quit->setCursor(Qt::PointingHandCursor);
    quit->setToolTip(uiText(TextId::quit));
    quit->setAccessibleName(uiText(TextId::quit));
    connect(quit, &QToolButton::clicked, this, &ContentView::quitRequested);
    m_quitButtons.push_back(quit);
    row->addWidget(quit, 0, Qt::AlignVCenter);
    return header;
}

QLabel* ContentView::buildErrorBanner(QWidget* parent) {
    auto* banner = makeLabel(QString(), style::callout(this), parent);
    banner->setObjectName(QStringLiteral("errorBanner"));
    banner->setWordWrap(true);
    banner->setTextInteractionFlags(Qt::TextSelectableByMouse);
    banner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    banner->setVisible(false);
    return banner;
}

QWidget* ContentView::buildSetupScreen() {
    m_setupScreen = new QWidget(this);
    m_setupScreen->setObjectName(QStringLiteral("setupScreen"));
    auto* column = new QVBoxLayout(m_setupScreen);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(18);
    column->addWidget(buildHeader(m_setupScreen));

    auto* texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto* heading = makeLabel(uiText(TextId::setupHeading), style::headline(this), m_setupScreen);
    heading->setObjectName(QStringLiteral("setupHeading"));
    heading->setWordWrap(true);
    texts->addWidget(heading);
    auto* body = makeLabel(uiText(TextId::setupBody), style::callout(this), m_setupScreen);
    body->setObjectName(QStringLiteral("setupBody"));
    body->setWordWrap(true);
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setSecondary(body);
    texts->addWidget(body);
    column->addLayout(texts);

    m_setupButton = new QPushButton(m_setupScreen);
    m_setupButton->setObjectName(QStringLiteral("setupButton"));
    m_setupButton->setAutoDefault(false);
    m_setupButton->setMinimumWidth(140);
    m_setupButton->setMinimumHeight(30);
    m_setupButton->setIconSize(QSize(16, 16));
    m_setupButton->setCursor(Qt::PointingHandCursor);
    connect(m_setupButton, &QPushButton::clicked, this, [this] { m_model.preparePermissions(); });
    column->addWidget(m_setupButton, 0, Qt::AlignLeft);

    m_setupError = buildErrorBanner(m_setupScreen);
    column->addWidget(m_setupError);
    column->addStretch(1);
    return m_setupScreen;
}

QWidget* ContentView::buildMainControls() {
    m_mainControls = new QWidget;
    m_mainControls->setObjectName(QStringLiteral("mainControls"));
    auto* column = new QVBoxLayout(m_mainControls);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(14);
    column->addWidget(buildHeader(m_mainControls));

    // Detection switch.
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        m_detectionIcon = new QLabel(m_mainControls);
        m_detectionIcon->setObjectName(QStringLiteral("detectionIcon"));
        m_detectionIcon->setFixedSize(16, 16);
        row->addWidget(m_detectionIcon, 0, Qt::AlignVCenter);
        auto* label = makeLabel(uiText(TextId::callDetection), style::headline(this), m_mainControls);
        label->setObjectName(QStringLiteral("detectionLabel"));
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        m_detectionSwitch = new ToggleSwitch(m_mainControls);
        m_detectionSwitch->setObjectName(QStringLiteral("detectionSwitch"));
        m_detectionSwitch->setAccessibleName(label->text());
        connect(m_detectionSwitch, &ToggleSwitch::clicked, this,
                [this] { m_model.setDetectionEnabled(!m_model.isDetectionEnabled()); });
        row->addWidget(m_detectionSwitch, 0, Qt::AlignVCenter);
        column->addLayout(row);
    }

    // Microphone: the automatic built-in one, or a source the user picks (a desktop's USB
    // microphone or webcam).
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* label = makeLabel(uiText(TextId::microphone), style::headline(this), m_mainControls);
        label->setObjectName(QStringLiteral("microphoneLabel"));
        row->addWidget(label, 0, Qt::AlignVCenter);
        m_microphonePicker = new QComboBox(m_mainControls);
        m_microphonePicker->setObjectName(QStringLiteral("microphonePicker"));
        m_microphonePicker->setAccessibleName(label->text());
        m_microphonePicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        m_microphonePicker->setMinimumContentsLength(12);
        connect(m_microphonePicker, &QComboBox::activated, this, [this](int index) {
            const QString source = m_microphonePicker->itemData(index).toString();
            if (source != m_model.microphoneChoice()) {
                m_model.chooseMicrophone(source);
            }
        });
        row->addWidget(m_microphonePicker, 1, Qt::AlignVCenter);
        column->addLayout(row);
    }

    // Call phrases.
    {
        auto* form = new QVBoxLayout;
        form->setSpacing(8);
        auto* titleRow = new QHBoxLayout;
        titleRow->addWidget(makeLabel(uiText(TextId::callPhrases), style::headline(this), m_mainControls));
        titleRow->addStretch(1);
        m_phraseCount = makeLabel(QString(), style::caption(this), m_mainControls);
        m_phraseCount->setObjectName(QStringLiteral("phraseCount"));
        setSecondary(m_phraseCount);
        titleRow->addWidget(m_phraseCount);
        form->addLayout(titleRow);

        auto* fieldRow = new QHBoxLayout;
        fieldRow->setSpacing(8);
        m_phraseField = new QLineEdit(m_mainControls);
        m_phraseField->setObjectName(QStringLiteral("phraseField"));
        m_phraseField->setFont(style::systemFont(this, 18, QFont::Medium));
        m_phraseField->setPlaceholderText(uiText(TextId::callPhrasePlaceholder));
        m_phraseField->setAccessibleName(uiText(TextId::callPhrases));
        m_phraseField->setClearButtonEnabled(false);
        connect(m_phraseField, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_model.setWakePhraseDraft(text); });
        connect(m_phraseField, &QLineEdit::returnPressed, this, [this] { m_model.addWakePhraseFromDraft(); });
        fieldRow->addWidget(m_phraseField, 1);
        m_addButton = new QPushButton(m_mainControls);
        m_addButton->setObjectName(QStringLiteral("addPhraseButton"));
        m_addButton->setAutoDefault(false);
        m_addButton->setFixedSize(30, 30);
        m_addButton->setIconSize(QSize(14, 14));
        m_addButton->setToolTip(uiText(TextId::addCallPhrase));
        m_addButton->setAccessibleName(m_addButton->toolTip());
        connect(m_addButton, &QPushButton::clicked, this, &ContentView::addFromButton);
        fieldRow->addWidget(m_addButton, 0, Qt::AlignVCenter);
        form->addLayout(fieldRow);

        m_phraseHint = makeLabel(uiText(TextId::addCallPhraseHint), style::caption(this), m_mainControls);
        m_phraseHint->setObjectName(QStringLiteral("phraseHint"));
        m_phraseHint->setWordWrap(true);
        setSecondary(m_phraseHint);
        form->addWidget(m_phraseHint);

        m_phraseList = new QWidget(m_mainControls);
        m_phraseList->setObjectName(QStringLiteral("phraseList"));
        m_phraseListLayout = new QVBoxLayout(m_phraseList);
        m_phraseListLayout->setContentsMargins(0, 0, 0, 0);
        m_phraseListLayout->setSpacing(4);
        form->addWidget(m_phraseList);
        column->addLayout(form);
    }

    // AirPods mode.
    {
        auto* section = new QVBoxLayout;
        section->setSpacing(8);
        auto* label = makeLabel(uiText(TextId::airPodsMode), style::headline(this), m_mainControls);
        section->addWidget(label);
        m_modePicker = new SegmentedControl(m_mainControls);
        m_modePicker->setObjectName(QStringLiteral("modePicker"));
        m_modePicker->setAccessibleName(label->text());
        for (const ModeSegment& s : kModeSegments) {
            auto* segment = new SegmentButton(uiText(s.label), QString::fromLatin1(s.symbol), m_modePicker);
            segment->setObjectName(
                QStringLiteral("modeSegment_") +
                QString::fromLatin1(rawValue(s.mode).data(), qsizetype(rawValue(s.mode).size())));
            const ListeningMode mode = s.mode;
            connect(segment, &SegmentButton::clicked, this, [this, mode] { m_model.setAirPodsMode(mode); });
            m_modePicker->addSegment(segment);
        }
        section->addWidget(m_modePicker);
        column->addLayout(section);
    }

    // Shortcut.
    {
        auto* section = new QVBoxLayout;
        section->setSpacing(8);
        section->addWidget(makeLabel(uiText(TextId::shortcut), style::headline(this), m_mainControls));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        m_shortcutDisplay = new PlateLabel(m_mainControls);
        m_shortcutDisplay->setObjectName(QStringLiteral("shortcutDisplay"));
        // Linux names ("Shift+Ctrl+F5") are longer than symbols: 112 wide at least, more for
        // the text when the row has room.
        m_shortcutDisplay->setMinimumWidth(112);
        m_shortcutDisplay->setFixedHeight(28);
        m_shortcutDisplay->setContentsMargins(8, 0, 8, 0);
        m_shortcutDisplay->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        m_shortcutDisplay->setFont(style::monospacedFont(this, 15, QFont::Medium));
        row->addWidget(m_shortcutDisplay, 0, Qt::AlignVCenter);
        m_recordButton = new QPushButton(m_mainControls);
        m_recordButton->setObjectName(QStringLiteral("recordShortcutButton"));
        m_recordButton->setAutoDefault(false);
        m_recordButton->setMinimumHeight(28);
        connect(m_recordButton, &QPushButton::clicked, this, [this] {
            if (m_model.isRecordingShortcut()) {
                m_model.cancelShortcutRecording();
            } else {
                m_model.startShortcutRecording();
            }
        });
        row->addWidget(m_recordButton, 0, Qt::AlignVCenter);
        m_clearButton = new QPushButton(uiText(TextId::clearShortcut), m_mainControls);
        m_clearButton->setObjectName(QStringLiteral("clearShortcutButton"));
        m_clearButton->setAutoDefault(false);
        m_clearButton->setMinimumHeight(28);
        connect(m_clearButton, &QPushButton::clicked, this, [this] { m_model.clearShortcut(); });
        row->addWidget(m_clearButton, 0, Qt::AlignVCenter);
        row->addStretch(1);
        section->addLayout(row);
        column->addLayout(section);
    }

    m_mainError = buildErrorBanner(m_mainControls);
    column->addWidget(m_mainError);
    column->addStretch(1);
    return m_mainControls;
}

void ContentView::addFromButton() {
    m_model.addWakePhraseFromDraft();
    m_phraseField->clearFocus();
}

void ContentView::refreshDraft() {
    const QString draft = m_model.wakePhraseDraft();
    if (m_phraseField->text() != draft) {
        m_phraseField->setText(draft);
    }
}

void ContentView::refreshPhraseRows() {
    const QStringList phrases = m_model.activeWakePhrases();
    if (phrases == m_shownPhrases) {
        return;
    }
    m_shownPhrases = phrases;
    while (QLayoutItem* item = m_phraseListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor secondary = style::secondaryText(palette());
    for (const QString& phrase : phrases) {
        auto* row = new RoundedPlate(m_phraseList);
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
        remove->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), secondary, secondary));
        remove->setToolTip(uiText(TextId::removeCallPhrase));
        remove->setAccessibleName(remove->toolTip() + QStringLiteral(": ") + phrase);
        remove->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        connect(remove, &QToolButton::clicked, this, [this, phrase] { m_model.removeWakePhrase(phrase); });
        h->addWidget(remove, 0, Qt::AlignVCenter);
        m_phraseListLayout->addWidget(row);
        // A phrase that is easily misheard says so under it.
        const std::string advice = phraseAdviceText(phraseAdvice(phrase.toStdString()));
        if (!advice.empty()) {
            auto* note = makeLabel(QString::fromStdString(advice), style::caption(this), m_phraseList);
            note->setObjectName(QStringLiteral("phraseAdvice"));
            note->setProperty("phrase", phrase);
            note->setWordWrap(true);
            setSecondary(note);
            m_phraseListLayout->addWidget(note);
        }
    }
}

void ContentView::refreshIcons() {
    const QPalette pal = palette();
    const QColor fg = style::primaryText(pal);
    QColor disabled = fg;
    disabled.setAlphaF(0.35);
    for (QToolButton* quit : m_quitButtons) {
        quit->setIcon(symbolIcon(QStringLiteral("power"), style::secondaryText(pal), disabled));
    }
    m_setupButton->setIcon(
        symbolIcon(QStringLiteral("checkmark.shield"), Qt::white, QColor(255, 255, 255, 190)));
    m_addButton->setIcon(symbolIcon(QStringLiteral("plus"), fg, disabled));
    const QColor accent = style::accent(pal);
    QColor accentDisabled = accent;
    accentDisabled.setAlphaF(0.5);
    // The prominent setup button is filled with the accent colour.
    m_setupButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                       " padding: 5px 14px; font-weight: 600; }"
                       "QPushButton:hover { background: %2; }"
                       "QPushButton:pressed { background: %3; }"
                       "QPushButton:disabled { background: %4; color: rgba(255,255,255,200); }"
                       "QPushButton:focus { outline: none; }")
            .arg(accent.name(), accent.lighter(112).name(), accent.darker(112).name(),
                 accentDisabled.name(QColor::HexArgb)));
    const QColor red = style::red(pal);
    for (QLabel* banner : {m_setupError, m_mainError}) {
        QPalette bp = banner->palette();
        bp.setColor(QPalette::WindowText, red);
        bp.setColor(QPalette::Text, red);
        banner->setPalette(bp);
    }
    m_shownPhrases.clear();  // rebuild the rows with the new colours
    refreshPhraseRows();
}

void ContentView::refresh() {
    const bool complete = m_model.isPermissionSetupComplete();
    const bool busy = m_model.isCommandRunning();
    m_setupScreen->setVisible(!complete);
    m_mainScroll->setVisible(complete);

    // Setup screen.
    m_setupButton->setText(busy ? m_model.permissionStatusText() : uiText(TextId::checkSetup));
    m_setupButton->setEnabled(!busy);

    // Detection.
    const bool detecting = m_model.isDetectionEnabled();
    if (m_detectionSwitch->isChecked() != detecting) {
        m_detectionSwitch->setChecked(detecting);
    }
    m_detectionSwitch->setEnabled(!busy);
    m_detectionIcon->setProperty("symbol", detecting ? QStringLiteral("mic.fill") : QStringLiteral("mic"));
    m_detectionIcon->setPixmap(symbolPixmap(
        detecting ? QStringLiteral("mic.fill") : QStringLiteral("mic"),
        detecting ? style::accent(palette()) : style::primaryText(palette()), 16, devicePixelRatioF()));

    // Phrases.
    const qsizetype n = m_model.activeWakePhrases().size();
    m_phraseCount->setText(
        QString::fromStdString(appText(TextId::activeCallPhraseCount, {{"count", std::to_string(n)}})));
    m_phraseHint->setVisible(n == 0);
    m_phraseList->setVisible(n != 0);
    m_addButton->setEnabled(m_model.canAddWakePhrase() && !busy);
    for (auto* remove : m_phraseList->findChildren<QToolButton*>(QStringLiteral("removePhraseButton"))) {
        remove->setEnabled(!busy);
    }

    // Mode.
    const ListeningMode mode = m_model.selectedMode();
    for (std::size_t i = 0; i < kModeSegments.size(); ++i) {
        if (kModeSegments[i].mode == mode) {
            m_modePicker->setSelectedIndex(static_cast<int>(i));
        }
    }
    for (SegmentButton* segment : m_modePicker->segments()) {
        segment->setEnabled(!busy);
    }
    m_microphonePicker->setEnabled(!busy);

    // Shortcut.
    const bool recording = m_model.isRecordingShortcut();
    const auto hotKey = m_model.hotKeySetting();
    if (recording) {
        m_shortcutDisplay->setText(uiText(TextId::shortcutRecording));
    } else if (hotKey) {
        m_shortcutDisplay->setText(QString::fromStdString(hotKey->displayName()));
    } else {
        m_shortcutDisplay->setText(uiText(TextId::shortcutNone));
    }
    m_recordButton->setText(recording ? uiText(TextId::cancelRecording) : uiText(TextId::recordShortcut));
    m_recordButton->setEnabled(!busy);
    m_clearButton->setEnabled(hotKey.has_value() && !busy);

    // Error banner.
    const auto error = m_model.errorMessage();
    for (QLabel* banner : {m_setupError, m_mainError}) {
        banner->setText(bannerText(error.value_or(QString())));
        banner->setVisible(error.has_value());
    }
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each opening of the panel: the AirPods and the microphones may have changed meanwhile.
    m_model.refreshAirPodsMode();
    m_model.refreshMicrophones();
}

void ContentView::refreshMicrophoneRow() {
    const QSignalBlocker quiet(m_microphonePicker);
    m_microphonePicker->clear();
    m_microphonePicker->addItem(uiText(TextId::builtInMicrophoneAutomatic), QString());
    const QString choice = m_model.microphoneChoice();
    int selected = 0;
    for (const MicrophoneDevice& device : m_model.microphones()) {
        const QString name = QString::fromStdString(device.uniqueID);
        m_microphonePicker->addItem(QString::fromStdString(device.localizedName), name);
        m_microphonePicker->setItemData(m_microphonePicker->count() - 1, name, Qt::ToolTipRole);
        if (name == choice) {
            selected = m_microphonePicker->count() - 1;
        }
    }
    if (!choice.isEmpty() && selected == 0) {
        // Chosen earlier, not listed yet: shown by its name until the listing says more.
        m_microphonePicker->addItem(choice, choice);
        selected = m_microphonePicker->count() - 1;
    }
    m_microphonePicker->setCurrentIndex(selected);
}

void ContentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_setupButton) {
        refreshIcons();
        refresh();
    }
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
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
    return QWidget::eventFilter(watched, event);
}

}  // namespace zelvo::ui
