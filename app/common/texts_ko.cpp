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
    {TextId::trayOff, "Zelvo: 호출 감지가 꺼져 있습니다"},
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
    {TextId::storedCallPhrasesDropped, "저장된 설정에서 제어 문자가 든 호출어를 뺐습니다: {phrases}"},
    // Korean call detection by the phrase spotter
    {TextId::spotterExperimental,
     "한국어 호출 감지는 실험 기능입니다. 호출어마다 이 컴퓨터에서 합성 음성으로 학습하므로 실제 목소리는 "
     "놓칠 수 "
     "있습니다."},
    {TextId::spotterPreparing, "일상 대화 자료를 만드는 중… {percent} %"},
    {TextId::spotterLearning, "«{phrase}» 학습 중… {percent} %"},
    {TextId::spotterLearningFailed, "«{phrase}»을(를) 학습하지 못했습니다: {reason}"},
    {TextId::spotterUnavailable, "한국어 호출 감지를 시작할 수 없습니다: {reason}"},
}};
static_assert(completeTable<firstFaultyEntry(kKorean)>());

}  // namespace

const Table& koreanTexts() {
    return kKorean;
}

}  // namespace zelvo::texts
