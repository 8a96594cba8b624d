// SPDX-License-Identifier: Apache-2.0
// Korean interface texts (한국어 인터페이스 문구).
//
// For translators: each line pairs a text's id (declared, in this order, in texts.h) with the text
// shown in the Korean build; texts_en.cpp holds the same ids for the English build. A word in braces,
// such as {count}, is a placeholder that the program fills in (a number, a name, a path, a message):
// keep it, with the same name, wherever it belongs in the sentence. Every id needs a non-empty text;
// a missing or reordered entry stops the build.

#include "common/texts_table.h"

namespace zelvo::texts {
namespace {

// Holds the Korean text for each TextId in one constant array, built at compile time and read
// through koreanTexts. An entry's position is its key: the slot number must equal the numeric
// value of its id, so quit sits in slot 0 and checkSetup in slot 3. The check after the array
// enforces this before the accessor can hand the table out. It compares ids and looks for empty
// texts, but doesn't look inside a text, so a renamed placeholder such as {count} still builds.
// Adjacent literals join without a separator, so the space that ends a broken-off line is part of
// the sentence.
constexpr Table kKorean = {{
    // Panel and tray menu
    {TextId::quit, "종료"},
    {TextId::setupHeading, "처음 한 번 준비 상태를 확인합니다."},
    {TextId::setupBody,
     "Bluetooth(BlueZ)와 AirPods 도우미를 한 번 확인합니다. 마이크와 음성 인식 모델은 감지를 켤 때마다 "
     "확인합니다."},
    {TextId::checkSetup, "준비 확인"},
    {TextId::callDetection, "호출 감지"},
    {TextId::microphone, "마이크"},
    {TextId::builtInMicrophoneAutomatic, "내장 마이크 (자동)"},
    {TextId::automaticMicrophoneNamed, "{name} (자동)"},
    {TextId::automaticMicrophoneNone, "자동 (마이크 없음)"},
    {TextId::startAtLogin, "로그인할 때 시작"},
    {TextId::callPhrases, "호출어"},
    {TextId::callPhrasePlaceholder, "이름, 팀장님, 대표님"},
    {TextId::addCallPhrase, "호출어 추가"},
    {TextId::removeCallPhrase, "호출어 삭제"},
    {TextId::callPhraseRemoved, "“{phrase}”을(를) 삭제했습니다"},
    {TextId::undoRemoval, "되돌리기"},
    {TextId::addCallPhraseHint, "호출어를 추가하면 감지를 시작할 수 있습니다."},
    {TextId::activeCallPhraseCount, "적용 중: {count}개"},
    {TextId::airPodsMode, "AirPods 모드"},
    {TextId::modeAnc, "노캔"},
    {TextId::modeTransparency, "주변음"},
    {TextId::modeOff, "끔"},
    {TextId::shortcut, "단축키"},
    {TextId::shortcutRecording, "입력 중"},
    {TextId::shortcutNone, "없음"},
    {TextId::recordShortcut, "기록"},
    {TextId::cancelRecording, "취소"},
    {TextId::clearShortcut, "지우기"},
    {TextId::openZelvo, "Zelvo 열기"},
    {TextId::trayListening, "Zelvo: 호출어를 듣고 있습니다"},
    {TextId::trayOff, "Zelvo: 호출 감지가 꺼져 있습니다. 패널이나 이 아이콘 메뉴의 호출 감지로 켜세요."},
    {TextId::trayAttention, "Zelvo: 확인이 필요합니다"},

    // Permission setup and the model's messages
    {TextId::permissionsRequired, "권한 준비 필요"},
    {TextId::permissionsReady, "권한 준비 완료"},
    {TextId::completeSetupFirst, "먼저 권한 준비를 완료해 주세요."},
    {TextId::checkingSpeechModel, "음성 인식 모델 확인 중"},
    {TextId::checkingMicrophone, "마이크 확인 중"},
    {TextId::checkingBluetoothAndHelper, "Bluetooth와 AirPods 도우미 확인 중"},
    {TextId::speechPermissionRequired, "음성 인식 권한을 허용해야 합니다."},
    {TextId::microphonePermissionRequired, "마이크 권한을 허용해야 합니다."},
    {TextId::addCallPhraseFirst, "호출어를 먼저 추가해야 합니다."},
    {TextId::enterCallPhraseFirst, "호출어를 먼저 입력해야 합니다."},
    {TextId::alreadyACallPhrase, "이미 목록에 있는 호출어입니다: {phrase}"},
    {TextId::shortcutNeedsModifier, "Shift, Ctrl, Alt, Super 중 하나와 함께 키를 눌러주세요."},
    {TextId::microphoneGone, "마이크 {name}을(를) 찾을 수 없어 내장 마이크(자동)를 사용합니다."},
    {TextId::microphoneGoneUsing, "마이크 {name}을(를) 찾을 수 없어 {source}(자동)를 사용합니다."},
    {TextId::microphoneGoneNoneLeft,
     "마이크 {name}을(를) 찾을 수 없고 다른 마이크도 없어 호출 감지를 껐습니다."},
    {TextId::loginStartFailed, "로그인할 때 시작하는 설정을 바꾸지 못했습니다: {reason}"},
    {TextId::unknownError, "알 수 없는 오류"},

    // Settings and the single-instance lock
    {TextId::settingsSaveFailed, "설정을 저장할 수 없습니다: {reason}"},
    {TextId::settingsUnreadable, "설정 파일을 읽을 수 없어 기본값으로 시작합니다: {reason}"},
    {TextId::settingsNotRegularFile,
     "설정 파일이 일반 파일이 아니어서 읽지도 바꾸지도 않고 기본값으로 시작합니다: {reason}"},
    {TextId::settingsDamaged, "설정 파일이 손상되어 기본값으로 시작합니다: {reason}"},
    {TextId::settingsDamagedKeptAside,
     "설정 파일이 손상되어 기본값으로 시작합니다. 이전 파일: {file} ({problem})"},
    {TextId::lockFileFailed, "잠금 파일을 만들 수 없습니다: {path} ({reason})"},
    {TextId::alreadyRunning, "Zelvo가 이미 실행 중입니다."},

    // Call phrase advice
    {TextId::adviceShortPhrase, "짧은 호출어는 잘못 알아듣기 쉽습니다. 이름 전체가 더 좋습니다."},
    {TextId::adviceCommonWord, "자주 쓰는 단어는 부르지 않을 때도 들립니다. 이름 전체가 더 좋습니다."},

    // The global shortcut as the desktop portal lists it
    {TextId::shortcutDescription, "AirPods 노캔과 주변음 전환"},

    // Errors
    {TextId::microphoneMissing, "내장 마이크를 찾을 수 없습니다."},
    {TextId::airPodsNotConnected, "AirPods가 연결되어 있지 않습니다. 연결한 뒤 다시 시도해 주세요."},
    {TextId::bluetoothUnavailable, "Bluetooth를 사용할 수 없습니다: {reason}"},
    {TextId::shortcutRegistrationFailed, "단축키를 등록할 수 없습니다."},
    {TextId::shortcutTaken, "다른 앱이 이미 이 단축키를 쓰고 있습니다. 다른 조합을 골라 주세요."},
    {TextId::shortcutDeclined, "데스크톱의 대화상자에서 단축키가 거절되었습니다."},
    {TextId::shortcutPortalNoAnswer, "데스크톱의 단축키 서비스가 응답하지 않았습니다."},
    {TextId::shortcutPortalUnreadableAnswer,
     "데스크톱의 단축키 서비스가 Zelvo가 읽을 수 없는 응답을 보냈습니다."},
    {TextId::shortcutUnbound,
     "데스크톱이 키 없이 단축키를 등록했습니다. 데스크톱 설정에서 키를 정해 주세요."},
    {TextId::shortcutPortalError, "데스크톱의 단축키 서비스가 요청을 거부했습니다."},
    {TextId::shortcutX11Instead,
     "{reason} 대신 Zelvo 자체 단축키를 씁니다. X11 앱에 포커스가 있을 때 작동합니다."},
    {TextId::callPhraseHasControls, "호출어에는 제어 문자를 넣을 수 없습니다: {phrase}"},
    {TextId::callPhraseTooLong, "호출어는 {count}자까지 쓸 수 있습니다."},
    {TextId::storedCallPhrasesDropped, "저장된 설정에서 제어 문자가 든 호출어를 뺐습니다: {phrases}"},
    {TextId::callPhraseHasNoLetters, "호출어에는 소리 내어 부를 글자나 숫자가 있어야 합니다: {phrase}"},
    {TextId::storedCallPhrasesWithoutLetters,
     "저장된 설정에서 글자나 숫자가 없는 호출어를 뺐습니다: {phrases}"},
    // Korean call detection by the phrase spotter
    {TextId::spotterExperimental,
     "한국어 호출 감지는 실험 기능입니다. 호출어마다 이 컴퓨터에서 합성 음성으로 학습하므로 실제 목소리는 "
     "놓칠 수 "
     "있습니다."},
    {TextId::spotterPreparing, "일상 대화 자료를 만드는 중… {percent} %"},
    {TextId::spotterLearning, "«{phrase}» 학습 중… {percent} %"},
    {TextId::spotterLearningFailed, "«{phrase}»을(를) 학습하지 못했습니다: {reason}"},
    {TextId::spotterUnavailable, "한국어 호출 감지를 시작할 수 없습니다: {reason}"},
    {TextId::spotterLearningOf, "{total}개 중 {position}번째 학습 중: «{phrase}»… {percent} %"},
    // The listening process and what it can hear
    {TextId::listenerRestarted,
     "듣기가 멈췄습니다({cause}). Zelvo가 다시 시작합니다. 호출어와 설정은 그대로입니다."},
    {TextId::listenerCrashed, "인식기가 비정상 종료됨"},
    {TextId::listenerOutOfMemory, "허용된 메모리보다 많이 필요함"},
    {TextId::listenerEnded, "예기치 않게 끝남"},
    {TextId::listenerCannotStart, "듣기를 시작할 수 없습니다: {reason}"},
    {TextId::cannotHearHangul,
     "영어 인식기는 한글을 들을 수 없습니다. 소리 나는 대로 «{romanized}»처럼 로마자로 적어 주세요."},
    {TextId::cannotHearNoWord, "영어 인식기가 이 호출어를 들을 수 없습니다. 말할 수 있는 단어가 없습니다."},
    {TextId::cannotHearUnlearned, "이 호출어는 들을 수 없습니다: {reason}"},
    // The panel's headset line, detection state, recent calls, refused input and the tray's About
    {TextId::airPodsNotPairedState, "페어링된 AirPods 없음"},
    {TextId::airPodsNotConnectedState, "AirPods 연결 안 됨"},
    {TextId::bluetoothUnavailableState, "Bluetooth를 사용할 수 없음"},
    {TextId::airPodsNotPaired,
     "이 컴퓨터에 페어링된 AirPods가 없습니다. Bluetooth 설정에서 페어링한 뒤 다시 시도해 주세요."},
    {TextId::detectionOffHint, "듣고 있지 않습니다. 호출 감지를 켜야 호출어를 듣습니다."},
    {TextId::detectionOnHint, "호출어를 듣고 있습니다."},
    {TextId::recentCalls, "최근 호출"},
    {TextId::recentCallsNone, "Zelvo를 시작한 뒤 호출이 없습니다."},
    {TextId::recentCall, "{time}에 «{phrase}» 호출"},
    {TextId::callNotifications, "호출 시 데스크톱 알림"},
    {TextId::errorDetails, "자세히"},
    {TextId::helperFailedSummary,
     "AirPods의 모드를 읽거나 바꾸지 못했습니다. AirPods를 케이스에 넣었다 다시 꺼내거나 Bluetooth를 껐다 켠 "
     "뒤 다시 시도해 주세요."},
    {TextId::helperTimedOutSummary,
     "AirPods가 제때 응답하지 않았습니다. 연결되어 있고 가까이 있는지 확인한 뒤 다시 시도해 주세요."},
    {TextId::helperMissingSummary,
     "이 설치에 Zelvo의 AirPods 도우미가 없습니다. AirPods 모드를 바꾸려면 Zelvo를 다시 설치해 주세요."},
    {TextId::helperUnknownModeSummary,
     "AirPods가 어떤 모드인지 알 수 없습니다. 다시 연결한 뒤 다시 시도해 주세요."},
    {TextId::helperNotStartedSummary, "AirPods 도우미를 시작하지 못했습니다. 잠시 뒤 다시 시도해 주세요."},
    {TextId::shortcutModeTitle, "AirPods 모드: {mode}"},
    {TextId::shortcutModeSubtitle, "{shortcut}(으)로 바꿈"},
    {TextId::aboutZelvo, "Zelvo 정보"},
    {TextId::help, "도움말"},
    {TextId::versionLine, "Zelvo 버전 {version}"},
    {TextId::aboutText,
     "Zelvo {version}\n누군가 이름을 부르면 AirPods를 주변음 모드로 바꿉니다.\n\n라이선스: Apache-2.0\n"
     "README: {readme}\n설명서: man zelvo"},
    {TextId::helpText,
     "트레이 아이콘을 왼쪽 클릭하면 패널이 열립니다. 호출어를 추가한 뒤 호출 감지를 켜세요. 오른쪽 클릭하면 "
     "이 "
     "메뉴가 열립니다.\n\nREADME: {readme}\n설명서: man zelvo"},
    {TextId::microphoneUnplugged, "{name} (연결 끊김)"},
    // What a screen reader says of the panel's controls besides their names
    {TextId::quitDescription, "Zelvo를 종료합니다. 다시 시작할 때까지 호출 감지가 멈춥니다."},
    {TextId::detectionSwitchDescription,
     "마이크로 호출어를 듣다가 누군가 부르면 AirPods를 주변음 모드로 바꿉니다."},
    {TextId::microphonePickerDescription, "Zelvo가 들을 마이크입니다."},
    {TextId::phraseFieldDescription, "동료가 부르는 이름이나 호칭입니다. Enter를 누르면 추가됩니다."},
    {TextId::removePhraseDescription,
     "Delete 또는 BackSpace 키로도 삭제됩니다. 잠시 동안 되돌리기로 다시 넣을 수 있습니다."},
    {TextId::undoRemovalDescription, "“{phrase}”을(를) 다시 넣습니다. Ctrl+Z도 같습니다."},
    {TextId::modePickerDescription,
     "AirPods의 소음 제어 모드입니다. 누군가 부르면 Zelvo가 주변음 모드로 바꿉니다."},
    {TextId::modeAncDescription, "액티브 노이즈 캔슬링"},
    {TextId::modeTransparencyDescription, "주변 소리를 들려줍니다"},
    {TextId::modeOffDescription, "노이즈 캔슬링도 주변음도 쓰지 않습니다"},
    {TextId::shortcutDisplayName, "단축키: {shortcut}"},
    {TextId::shortcutDisplayDescription, "어느 앱에서든 AirPods를 노캔과 주변음 사이에서 바꿉니다."},
    {TextId::recordShortcutDescription, "기록을 누른 다음 키 조합을 누르세요. Esc를 누르면 취소됩니다."},
    {TextId::clearShortcutDescription, "단축키를 지웁니다."},
}};
// firstFaultyEntry runs over the table during compilation, which is why kKorean has to be
// constexpr, and its result becomes the template argument. If the line for setupBody were dropped,
// checkSetup, whose value is 3, would move into slot 2; the scan would return 2 and the build
// would stop with Index 2. If only the last line were dropped, the earlier slots would still
// match, but the final one would be filled with an empty text, so the scan would return kTextCount
// - 1. Indexes count from zero, without the comment lines. The outer assertion is there to force
// the instantiation.
static_assert(completeTable<firstFaultyEntry(kKorean)>());

}  // namespace

// The array has internal linkage, so other source files reach it through this accessor. Because
// the check above ties each slot to its id, a caller can index the result with the id's numeric
// value instead of searching: the value 3 of checkSetup leads straight to entry 3. The entry's id
// needs no second comparison at run time. Texts come back as written above, with placeholders
// still in braces, so a text such as the one for activeCallPhraseCount needs its {count} replaced
// before it is shown. The table is a compile-time constant, so it is also ready while other
// globals are being initialised.
const Table& koreanTexts() {
    // Returns a reference to the one array, so a call copies no entries. The array and the string
    // literals its views point to last as long as the program, which means a caller may keep the
    // reference, or a single text view, without owning anything. Nothing can change the table
    // after the build, so concurrent readers need no lock.
    return kKorean;
}

}  // namespace zelvo::texts
