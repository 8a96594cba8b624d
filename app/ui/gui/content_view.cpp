// SPDX-License-Identifier: Apache-2.0
// Kept whole just past 400 lines: the panel's sections, laid out in the order they appear, and the
// refresh that fills them from the model read best next to each other; each section's own widget
// lives in its own file.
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
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/texts.h"
#include "matching/wake_phrase_vocabulary.h"
#include "model/app_model.h"
#include "model/phrase_editing.h"
#include "model/phrase_learning.h"
#include "ui/gui/error_banner.h"
#include "ui/gui/focus_ring.h"
#include "ui/gui/login_start_row.h"
#include "ui/gui/microphone_picker.h"
#include "ui/gui/mode_picker.h"
#include "ui/gui/panel_accessibility.h"
#include "ui/gui/panel_style.h"
#include "ui/gui/panel_widgets.h"
#include "ui/gui/phrase_list.h"
#include "ui/gui/recent_calls.h"
#include "ui/gui/shortcut_field.h"
#include "ui/gui/spotter_status.h"
#include "ui/gui/symbol_image.h"
#include "ui/gui/undo_bar.h"

namespace zelvo::ui {

namespace {

QString uiText(TextId id) {
    return QString::fromStdString(appText(id));
}

// A caption line under a control: what it cannot do now, or why input was refused.
QLabel* makeNote(const QString& name, QWidget* parent, const QFont& font) {
    // Starts empty and hidden; refresh later sets the text and visibility together. The ignored
    // horizontal size hint lets a long text wrap in the width the column has instead of asking for
    // a wider panel.
    auto* note = makeLabel(QString(), font, parent);
    note->setObjectName(name);
    note->setWordWrap(true);
    note->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    note->setVisible(false);
    return note;
}

// An empty result means there is nothing to explain: refresh then shows the selected mode and
// hides the note. The unknown state counts as that too, so no absence is claimed before one is
// established.
std::optional<QString> airPodsStateText(AirPodsState state) {
    switch (state) {
        case AirPodsState::notPaired:
            return uiText(TextId::airPodsNotPairedState);
        case AirPodsState::notConnected:
            return uiText(TextId::airPodsNotConnectedState);
        case AirPodsState::bluetoothUnavailable:
            return uiText(TextId::bluetoothUnavailableState);
        case AirPodsState::unknown:
        case AirPodsState::ready:
            break;
    }
    return std::nullopt;
}

}  // namespace

// Builds both screens first, then connects the model, then fills in the values. The refresh
// methods use widgets of both screens without null checks, so they may run only after both build
// calls.
ContentView::ContentView(AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    installPanelAccessibility();
    setObjectName(QStringLiteral("ContentView"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both screens sit in one column for the life of the panel. refresh shows one and hides the
    // other, so neither is built again when the setup completes.
    layout->addWidget(buildSetupScreen());

    m_mainScroll = new QScrollArea(this);
    m_mainScroll->setObjectName(QStringLiteral("mainScroll"));
    m_mainScroll->setFrameShape(QFrame::NoFrame);
    // The controls follow the viewport's width, so texts wrap to it. With the horizontal bar
    // switched off, content wider than the viewport could not be reached by a bar.
    m_mainScroll->setWidgetResizable(true);
    m_mainScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_mainScroll->setFocusPolicy(Qt::NoFocus);  // Tab goes to the controls; it scrolls to them
    m_mainScroll->viewport()->setAutoFillBackground(false);
    // The controls are built without a parent; setWidget makes the scroll area their owner.
    m_mainScroll->setWidget(buildMainControls());
    // Has to come after setWidget, which turns the background fill on for the widget it is given.
    m_mainControls->setAutoFillBackground(false);
    layout->addWidget(m_mainScroll);

    // refresh reads every value again and takes nothing from the signal, so one slot serves all
    // these changes and their order does not matter.
    connect(&m_model, &AppModel::isPermissionSetupCompleteChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::isCommandRunningChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::permissionStatusTextChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::errorMessageChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::isDetectionEnabledChanged, this, &ContentView::refresh);
    // Rows first: refresh then decides whether the list is shown and whether its phrases can be
    // removed, which has to hold for the new rows as well.
    connect(&m_model, &AppModel::activeWakePhrasesChanged, this, [this] {
        refreshPhraseRows();
        refresh();
    });
    // Besides the field itself, the draft decides whether the add button is enabled, and refresh
    // works that out.
    connect(&m_model, &AppModel::wakePhraseDraftChanged, this, [this] {
        refreshDraft();
        refresh();
    });
    connect(&m_model, &AppModel::selectedModeChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::isRecordingShortcutChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::hotKeySettingChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::airPodsStateChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::inputRefusalChanged, this, &ContentView::refresh);
    connect(&m_model, &AppModel::microphonesChanged, this, &ContentView::refreshMicrophoneRow);
    connect(&m_model, &AppModel::microphoneChoiceChanged, this, &ContentView::refreshMicrophoneRow);
    // There may be no learning object for this model. Everything that asks for it handles null,
    // and phrases are then shown without hearing problems.
    if (PhraseLearning* learning = PhraseLearning::of(m_model)) {
        connect(learning, &PhraseLearning::hearingChanged, this, [this] {
            refreshPhraseRows();
            refresh();
        });
    }

    // Each ring belongs to one screen, so both are made only after the screens exist.
    m_setupRing = new FocusRing(m_setupScreen);
    m_mainRing = new FocusRing(m_mainControls);
    connect(m_phraseList, &PhraseList::rebuilt, this, &ContentView::updateTabOrder);
    // Ctrl+Z brings back the phrase last removed; in the phrase field it undoes typing first
    // (handlePanelKey lets it through when the field has nothing to undo).
    auto* undo = new QShortcut(QKeySequence::Undo, this);
    // Limits the shortcut to times when the focus is on the panel or one of its children.
    undo->setContext(Qt::WidgetWithChildrenShortcut);
    connect(undo, &QShortcut::activated, this, [this] {
        // The shortcut clicks the real button, so both ways of undoing run the same code. A button
        // disabled while a helper runs blocks the key as well.
        if (m_undoBar->isOffered() && m_undoBar->undoButton()->isEnabled()) {
            m_undoBar->undoButton()->click();
        }
    });

    // With a zero interval the timeout comes once the event loop has worked through the events
    // already waiting. Starting it again before then still gives a single timeout.
    m_heightCheck.setSingleShot(true);
    m_heightCheck.setInterval(0);
    connect(&m_heightCheck, &QTimer::timeout, this, [this] {
        // The last height reported is remembered, so the signal goes out only for a real change.
        // It begins at -1, which no layout height equals, so the first check reports in any case.
        const int height = preferredHeight(width());
        if (height != m_shownPreferredHeight) {
            m_shownPreferredHeight = height;
            emit preferredHeightChanged();
        }
    });

    // Only the interval is set here. showEvent starts the timer and hideEvent stops it, so a
    // hidden panel does not ask for the mode.
    m_modeRefresh.setInterval(defaultModeRefreshInterval);
    connect(&m_modeRefresh, &QTimer::timeout, this, [this] { m_model.refreshAirPodsMode(); });
    // Acts on the end of a run, not its start. A hidden panel can skip this, because showEvent
    // reads the mode again when it opens.
    connect(&m_model, &AppModel::isCommandRunningChanged, this, [this](bool running) {
        if (!running && isVisible()) {
            m_model.refreshAirPodsMode();
        }
    });

    // Key presses reach the model while it records a shortcut, before any widget sees them; focus
    // changes reach the focus ring.
    qApp->installEventFilter(this);

    // The connections above report only later changes, so the present state is read once here. The
    // rows are filled before the tab order is set, and refresh comes last to apply the enabled and
    // visible states to everything.
    refreshDraft();
    refreshPhraseRows();
    updateTabOrder();
    refreshIcons();
    refreshMicrophoneRow();
    refresh();
}

ContentView::~ContentView() {
    // Taken off while the members still exist. Events sent during the rest of the destruction must
    // not come to a filter that uses them.
    qApp->removeEventFilter(this);
}

// Called once for each screen, so there are two quit buttons. Both are kept in m_quitButtons,
// which lets refreshIcons recolour them together.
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
    // The button shows only an icon, so a screen reader depends on this name.
    quit->setAccessibleName(uiText(TextId::quit));
    quit->setAccessibleDescription(uiText(TextId::quitDescription));
    connect(quit, &QToolButton::clicked, this, &ContentView::quitRequested);
    m_quitButtons.push_back(quit);
    row->addWidget(quit, 0, Qt::AlignVCenter);
    return header;
}

// The button gets neither text nor icon here: refresh sets the text, which changes while a helper
// runs, and refreshIcons sets the icon and the colours.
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
    m_setupButton->setAccessibleDescription(uiText(TextId::setupBody));
    // While the command runs, refresh disables this button and shows the progress text in place of
    // its label.
    connect(m_setupButton, &QPushButton::clicked, this, [this] { m_model.preparePermissions(); });
    column->addWidget(m_setupButton, 0, Qt::AlignLeft);

    m_setupError = new ErrorBanner(m_setupScreen);
    column->addWidget(m_setupError);
    m_setupErrorDetails = new ErrorDetails(m_setupScreen);
    column->addWidget(m_setupErrorDetails);
    // Takes up the spare height, so the rows above stay together at the top.
    column->addStretch(1);
    return m_setupScreen;
}

// m_mainControls is set before anything else because the widgets below are created as its
// children. The caller hands the finished widget to the scroll area.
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
        // The fixed size keeps the label in place when refresh swaps one symbol for the other.
        m_detectionIcon->setFixedSize(16, 16);
        row->addWidget(m_detectionIcon, 0, Qt::AlignVCenter);
        auto* label = makeLabel(uiText(TextId::callDetection), style::headline(this), m_mainControls);
        label->setObjectName(QStringLiteral("detectionLabel"));
        row->addWidget(label, 0, Qt::AlignVCenter);
        row->addStretch(1);
        m_detectionSwitch = new ToggleSwitch(m_mainControls);
        m_detectionSwitch->setObjectName(QStringLiteral("detectionSwitch"));
        m_detectionSwitch->setAccessibleName(label->text());
        m_detectionSwitch->setAccessibleDescription(uiText(TextId::detectionSwitchDescription));
        // The new value is the opposite of the model's state, not of what the switch shows.
        // refresh afterwards brings the switch in line with the model.
        connect(m_detectionSwitch, &ToggleSwitch::clicked, this,
                [this] { m_model.setDetectionEnabled(!m_model.isDetectionEnabled()); });
        row->addWidget(m_detectionSwitch, 0, Qt::AlignVCenter);
        column->addLayout(row);
        // Off is said plainly: adding a phrase does not switch listening on by itself. One line
        // either way, so nothing below moves when the switch does.
        m_detectionStateLine =
            makeNote(QStringLiteral("detectionStateLine"), m_mainControls, style::caption(this));
        // makeNote hides what it makes. This line is meant to be there in both states, and refresh
        // changes only its text.
        m_detectionStateLine->setVisible(true);
        setSecondary(m_detectionStateLine);
        column->addWidget(m_detectionStateLine);
        // Gets the model itself and is not kept in a member, so refresh does not touch it.
        column->addWidget(new SpotterStatus(m_model, m_mainControls));
    }

    // Microphone: the automatic built-in one, or a source the user picks (a desktop's USB
    // microphone or webcam).
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* label = makeLabel(uiText(TextId::microphone), style::headline(this), m_mainControls);
        label->setObjectName(QStringLiteral("microphoneLabel"));
        row->addWidget(label, 0, Qt::AlignVCenter);
        m_microphonePicker = new MicrophonePicker(m_mainControls);
        m_microphonePicker->setAccessibleName(label->text());
        m_microphonePicker->setAccessibleDescription(uiText(TextId::microphonePickerDescription));
        label->setBuddy(m_microphonePicker);
        // activated comes only from a choice by the user, not from changes made in code. Filling
        // the list in refreshMicrophoneRow therefore does not choose a microphone.
        connect(m_microphonePicker, &QComboBox::activated, this, [this](int index) {
            const QString source = m_microphonePicker->itemData(index).toString();
            // Picking the entry that is already in use is not passed on to the model.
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
        m_phraseField->setAccessibleDescription(uiText(TextId::phraseFieldDescription));
        m_phraseField->setClearButtonEnabled(false);
        // textEdited is not sent for setText, so a draft written by refreshDraft does not go back
        // to the model as if it had been typed.
        connect(m_phraseField, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_model.setWakePhraseDraft(text); });
        // Enter leaves the focus in the field, so the next phrase can be typed at once. The add
        // button goes through addFromButton, which gives the focus up.
        connect(m_phraseField, &QLineEdit::returnPressed, this, [this] { m_model.addWakePhraseFromDraft(); });
        fieldRow->addWidget(m_phraseField, 1);
        m_addButton = new QPushButton(m_mainControls);
        m_addButton->setObjectName(QStringLiteral("addPhraseButton"));
        // Enter in the field already adds the phrase. As an automatic default button in a dialog
        // this one could be pressed by the same key.
        m_addButton->setAutoDefault(false);
        m_addButton->setFixedSize(30, 30);
        m_addButton->setIconSize(QSize(14, 14));
        m_addButton->setToolTip(uiText(TextId::addCallPhrase));
        m_addButton->setAccessibleName(m_addButton->toolTip());
        connect(m_addButton, &QPushButton::clicked, this, &ContentView::addFromButton);
        fieldRow->addWidget(m_addButton, 0, Qt::AlignVCenter);
        form->addLayout(fieldRow);
        m_phraseRefusal = makeNote(QStringLiteral("phraseRefusal"), m_mainControls, style::caption(this));
        form->addWidget(m_phraseRefusal);

        // The limit is written into the text once, from the constant; afterwards refreshDraft only
        // shows or hides the line.
        m_phraseTooLong =
            makeLabel(QString::fromStdString(appText(TextId::callPhraseTooLong,
                                                     {{"count", std::to_string(kLongestCallPhrase)}})),
                      style::caption(this), m_mainControls);
        m_phraseTooLong->setObjectName(QStringLiteral("phraseTooLong"));
        m_phraseTooLong->setWordWrap(true);
        m_phraseTooLong->setVisible(false);
        form->addWidget(m_phraseTooLong);

        m_phraseHint = makeLabel(uiText(TextId::addCallPhraseHint), style::caption(this), m_mainControls);
        m_phraseHint->setObjectName(QStringLiteral("phraseHint"));
        m_phraseHint->setWordWrap(true);
        setSecondary(m_phraseHint);
        form->addWidget(m_phraseHint);

        // A removal can be undone for a few seconds (or with Ctrl+Z): a key press on a focused
        // remove button must not lose a phrase unseen.
        m_undoBar = new UndoBar(m_mainControls);
        // An offer to undo ends in one of two ways: undoRemoval puts the phrase back, or
        // forgetRemovedHeads gives up what was kept for it.
        connect(m_undoBar, &UndoBar::undoRequested, this, &ContentView::undoRemoval);
        connect(m_undoBar, &UndoBar::expired, this, &ContentView::forgetRemovedHeads);
        // If the offer runs out under the keyboard focus, the focus goes to the phrase field
        // instead of being left to Qt. The Tab reason marks it as a keyboard move, for which a
        // line edit selects its text.
        connect(m_undoBar, &UndoBar::expiredWithFocus, this,
                [this] { m_phraseField->setFocus(Qt::TabFocusReason); });
        form->addWidget(m_undoBar);

        m_phraseList = new PhraseList(m_mainControls);
        connect(m_phraseList, &PhraseList::removeRequested, this, &ContentView::removePhrase);
        form->addWidget(m_phraseList);
        column->addLayout(form);
    }

    // AirPods mode.
    {
        auto* section = new QVBoxLayout;
        section->setSpacing(8);
        auto* label = makeLabel(uiText(TextId::airPodsMode), style::headline(this), m_mainControls);
        section->addWidget(label);
        // The callback only asks the model for a mode. Which segment looks selected is decided in
        // refresh, from what the model then reports.
        m_modePicker =
            modePicker::make(m_mainControls, [this](ListeningMode mode) { m_model.setAirPodsMode(mode); });
        m_modePicker->setAccessibleName(label->text());
        m_modePicker->setAccessibleDescription(uiText(TextId::modePickerDescription));
        section->addWidget(m_modePicker);
        // Why no mode is selected: the AirPods cannot be reached.
        m_airPodsState = makeNote(QStringLiteral("airPodsState"), m_mainControls, style::callout(this));
        setSecondary(m_airPodsState);
        section->addWidget(m_airPodsState);
        column->addLayout(section);
    }

    // Shortcut.
    {
        auto* section = new QVBoxLayout;
        section->setSpacing(8);
        section->addWidget(makeLabel(uiText(TextId::shortcut), style::headline(this), m_mainControls));
        m_shortcutField = new ShortcutField(m_mainControls);
        // One button both starts and cancels. The model's state decides which, so a recording that
        // ended in another way does not leave the button out of step.
        connect(m_shortcutField, &ShortcutField::recordClicked, this, [this] {
            if (m_model.isRecordingShortcut()) {
                m_model.cancelShortcutRecording();
            } else {
                m_model.startShortcutRecording();
            }
        });
        connect(m_shortcutField, &ShortcutField::clearClicked, this, [this] { m_model.clearShortcut(); });
        section->addWidget(m_shortcutField);
        m_shortcutRefusal = makeNote(QStringLiteral("shortcutRefusal"), m_mainControls, style::caption(this));
        section->addWidget(m_shortcutRefusal);
        column->addLayout(section);
    }

    // These two sections are given the model and are not kept in members, so they look after their
    // own contents apart from refresh.
    column->addWidget(new RecentCallsSection(m_model, m_mainControls));
    column->addWidget(new LoginStartRow(m_model, m_mainControls));

    m_mainError = new ErrorBanner(m_mainControls);
    column->addWidget(m_mainError);
    m_mainErrorDetails = new ErrorDetails(m_mainControls);
    column->addWidget(m_mainErrorDetails);
    column->addStretch(1);
    return m_mainControls;
}

// Uses the draft in the model, which textEdited keeps up to date while the user types. The focus
// is given up whether or not the phrase was accepted.
void ContentView::addFromButton() {
    m_model.addWakePhraseFromDraft();
    m_phraseField->clearFocus();
}

void ContentView::refreshDraft() {
    const QString draft = m_model.wakePhraseDraft();
    // setText moves the cursor to the end and clears the field's undo history, so it is called
    // only for a different text. Typing X between a and b gives "aXb" in the field; if the model
    // reports the same "aXb" back, nothing is written and the cursor stays behind the X.
    if (m_phraseField->text() != draft) {
        m_phraseField->setText(draft);
    }
    m_phraseTooLong->setVisible(phraseEditing::isLongerThanACall(draft));
}

void ContentView::refreshPhraseRows() {
    const QStringList phrases = m_model.activeWakePhrases();
    QHash<QString, QString> cannotHear;
    if (const PhraseLearning* learning = PhraseLearning::of(m_model)) {
        // Only phrases with a problem enter the table. With phrases A and B and a reason for B
        // alone, the list gets both phrases and one entry, B with its reason.
        for (const QString& phrase : phrases) {
            if (QString why = learning->hearingProblem(phrase); !why.isEmpty()) {
                cannotHear.insert(phrase, why);
            }
        }
    }
    m_phraseList->setPhrases(phrases, cannotHear);
}

// The colours are drawn into the icons and written into the style sheet, so they do not follow the
// palette by themselves. This runs at construction and again from changeEvent.
void ContentView::refreshIcons() {
    const QPalette pal = palette();
    const QColor fg = style::primaryText(pal);
    QColor disabled = fg;
    disabled.setAlphaF(0.35);
    for (QToolButton* quit : m_quitButtons) {
        quit->setIcon(symbolIcon(QStringLiteral("power"), style::secondaryText(pal), disabled));
    }
    // White in any palette, because the button behind it is filled with the accent colour. The
    // disabled icon keeps 190 of 255 alpha, about three quarters.
    m_setupButton->setIcon(
        symbolIcon(QStringLiteral("checkmark.shield"), Qt::white, QColor(255, 255, 255, 190)));
    m_addButton->setIcon(symbolIcon(QStringLiteral("plus"), fg, disabled));
    const QColor accent = style::accent(pal);
    QColor accentDisabled = accent;
    // The alpha reaches the style sheet only because the name is written in the HexArgb form; the
    // plain name() would leave it out.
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
    for (ErrorBanner* banner : {m_setupError, m_mainError}) {
        banner->setColour(style::red(pal));
    }
    // Only the text colour of each note's own palette is replaced; its other colours stay as they
    // were.
    for (QLabel* note : {m_phraseRefusal, m_shortcutRefusal}) {
        QPalette red = note->palette();
        red.setColor(QPalette::WindowText, style::red(pal));
        note->setPalette(red);
    }
    m_phraseList->setIconColour(style::secondaryText(pal));
}

// Can be called at any time and as often as needed, since it works from the model alone. The focus
// is parked before any control is disabled and given back only after all of them have their new
// state.
void ContentView::refresh() {
    const bool complete = m_model.isPermissionSetupComplete();
    const bool busy = m_model.isCommandRunning();
    // isVisibleTo asks which screen would show if the panel were open, so the answer is right
    // while the panel is hidden too. With the setup screen up and the setup just completed, false
    // differs from true and switched is set.
    const bool switched = m_mainScroll->isVisibleTo(this) != complete;
    if (busy) {
        // Has to come before the setEnabled calls below: once the focused control is disabled, Qt
        // has already moved the focus on.
        holdFocusWhileBusy(true);
    }
    m_setupScreen->setVisible(!complete);
    m_mainScroll->setVisible(complete);
    // A hidden panel is left alone here, because showEvent sets the focus when it opens.
    if (switched && isVisible()) {
        // The setup has just completed: typing goes to the phrase field.
        focusFirstField();
    }

    // Setup screen.
    m_setupButton->setText(busy ? m_model.permissionStatusText() : uiText(TextId::checkSetup));
    m_setupButton->setEnabled(!busy);

    // Detection.
    const bool detecting = m_model.isDetectionEnabled();
    // Touched only when it differs, so a refresh for some other reason leaves the switch as it is.
    if (m_detectionSwitch->isChecked() != detecting) {
        m_detectionSwitch->setChecked(detecting);
    }
    m_detectionSwitch->setEnabled(!busy);
    m_detectionStateLine->setText(uiText(detecting ? TextId::detectionOnHint : TextId::detectionOffHint));
    // A pixmap does not tell which symbol it shows, so the name is kept beside it as a property.
    m_detectionIcon->setProperty("symbol", detecting ? QStringLiteral("mic.fill") : QStringLiteral("mic"));
    // Drawn at the screen's pixel ratio to stay sharp on scaled displays. The colours come from
    // the palette at this moment, which is why changeEvent calls refresh as well as refreshIcons.
    m_detectionIcon->setPixmap(symbolPixmap(
        detecting ? QStringLiteral("mic.fill") : QStringLiteral("mic"),
        detecting ? style::accent(palette()) : style::primaryText(palette()), 16, devicePixelRatioF()));

    // Phrases.
    const qsizetype n = m_model.activeWakePhrases().size();
    // Active: what detection can hear now, not a phrase it cannot or one still being learned.
    const PhraseLearning* learning = PhraseLearning::of(m_model);
    // With three phrases of which learning counts two as heard, the caption says 2 while n stays 3
    // and keeps the list visible. Without a learning object the caption says 3.
    const qsizetype heard = learning ? learning->heardCount(m_model.activeWakePhrases()) : n;
    m_phraseCount->setText(
        QString::fromStdString(appText(TextId::activeCallPhraseCount, {{"count", std::to_string(heard)}})));
    // The hint and the list take turns: the hint stands in for an empty list.
    m_phraseHint->setVisible(n == 0);
    m_phraseList->setVisible(n != 0);
    m_addButton->setEnabled(m_model.canAddWakePhrase() && !busy);
    m_phraseList->setRemoveEnabled(!busy);
    m_undoBar->setUndoEnabled(!busy);

    // Mode: none is selected while the AirPods cannot be reached.
    const auto absence = airPodsStateText(m_model.airPodsState());
    // An absence text and a selected mode exclude each other. If the AirPods are not connected,
    // the picker gets no mode and the note below gives the reason; once ready, the mode shows and
    // the note is hidden.
    modePicker::show(m_modePicker, absence ? std::nullopt : std::optional(m_model.selectedMode()), !busy);
    m_airPodsState->setText(absence.value_or(QString()));
    m_airPodsState->setVisible(absence.has_value());

    // Refused input, next to its field.
    const auto refusal = m_model.inputRefusal();
    // Gives the text only to the field that was refused. For a refused phrase, the phrase note
    // shows the text and the shortcut note is emptied and hidden.
    const auto refusedAt = [&](InputRefusal::Field field) {
        return refusal && refusal->field == field ? std::optional(refusal->text) : std::nullopt;
    };
    for (const auto& [note, field] : {std::pair{m_phraseRefusal, InputRefusal::Field::phrase},
                                      std::pair{m_shortcutRefusal, InputRefusal::Field::shortcut}}) {
        const auto text = refusedAt(field);
        note->setText(text.value_or(QString()));
        note->setVisible(text.has_value());
    }
    m_microphonePicker->setEnabled(!busy);

    // Shortcut.
    m_shortcutField->setState(m_model.isRecordingShortcut(), m_model.hotKeySetting(), busy);

    // Error banner.
    const auto error = m_model.errorMessage();
    // Both screens get the message, although only one is visible, so a change of screen shows the
    // current error without further work.
    for (ErrorBanner* banner : {m_setupError, m_mainError}) {
        banner->setMessage(error);
    }
    for (ErrorDetails* details : {m_setupErrorDetails, m_mainErrorDetails}) {
        details->setDetails(m_model.errorDetails());
    }
    // Last, because a control that is still disabled cannot take the focus back.
    if (!busy) {
        holdFocusWhileBusy(false);
    }
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each opening of the panel: the AirPods and the microphones may have changed meanwhile.
    m_model.refreshAirPodsMode();
    m_model.refreshMicrophones();
    // The mode was just read above, so the first timed reading comes one full interval later, five
    // seconds by default.
    m_modeRefresh.start();
    focusFirstField();
}

void ContentView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_modeRefresh.stop();
}

// The model chooses the screen, not the visibility of the widgets. The outer layout has no margins
// or spacing, so the height of that screen at this width is the height of the whole panel.
int ContentView::preferredHeight(int width) const {
    QWidget* screen = m_model.isPermissionSetupComplete() ? m_mainControls : m_setupScreen;
    // Fonts and style sheets must be applied before measuring, and a screen that has not been
    // shown yet may still lack them.
    screen->ensurePolished();
    QLayout* column = screen->layout();
    // Wrapped texts make the height depend on the width: a narrower panel needs more lines. The
    // result includes the column's own margins, 18 above and 18 below.
    return column->hasHeightForWidth() ? column->totalHeightForWidth(width)
                                       : column->totalSizeHint().height();
}

// Kept apart from refresh, so the list is filled again only when the sources or the choice change.
// Whether the picker is enabled is still set in refresh.
void ContentView::refreshMicrophoneRow() {
    m_microphonePicker->setSources(m_model.microphones(), m_model.microphoneChoice(),
                                   m_model.automaticMicrophoneText(), m_model.microphoneChoiceDescription(),
                                   m_model.isMicrophoneChoiceMissing());
}

void ContentView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The button is null until the setup screen is built, and a palette change that arrives before
    // then has no icons to redraw.
    if (event->type() == QEvent::PaletteChange && m_setupButton) {
        refreshIcons();
        refresh();
    }
}

}  // namespace zelvo::ui
