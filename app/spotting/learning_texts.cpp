// SPDX-License-Identifier: Apache-2.0
#include "spotting/learning_texts.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/utf8_text.h"

#include "matching/korean_wake_phrase_policy.h"
#include "spotting/call_forms.h"

namespace zelvo::spotting {
namespace {

// The form at the start, in the middle and at the end of what is said; after a title («민수 팀장님»).
constexpr std::array kCarriers{
    Carrier{"", ""},
    Carrier{"", "잠깐만요"},
    Carrier{"저기요", ""},
    Carrier{"", "이리 와"},
    Carrier{"", "이것 좀 봐 줄래요"},
    Carrier{"혹시", "시간 있어요"},
    Carrier{"", "지금 바빠요"},
    Carrier{"아", "이거 봤어요"},
    Carrier{"안녕하세요", ""},
    Carrier{"", "커피 마실래요"},
    Carrier{"근데", "어디 가요"},
    Carrier{"여기요", ""},
    Carrier{"", "팀장님 잠깐만요", true},
    Carrier{"", "선배님 이거 좀", true},
    Carrier{"좋은 아침이에요", ""},
    Carrier{"", "내일 봐요"},
};

constexpr std::array<std::string_view, 72> kSentences{
    "오늘 회의는 세 시에 시작합니다", "점심은 뭐 먹을까요",           "이 보고서는 내일까지 마감이에요",
    "커피 한 잔 더 하실래요",         "프린터가 또 고장 났어요",      "다음 주에 출장이 잡혀 있어요",
    "회의실 예약 좀 확인해 주세요",   "어제 보낸 메일 받으셨어요",    "이번 분기 실적이 꽤 좋네요",
    "엘리베이터가 너무 느려요",       "창문 좀 열어도 될까요",        "오후에 고객 미팅이 있습니다",
    "서버 점검은 밤 열 시부터예요",   "발표 자료를 조금 고쳤어요",    "택배가 로비에 도착했대요",
    "이 숫자가 맞는지 모르겠어요",    "내일은 재택근무를 합니다",     "새로 온 팀장님이 친절하세요",
    "주말에 등산 다녀왔어요",         "비가 와서 길이 많이 막혔어요", "계약서 사본을 출력해 주세요",
    "예산안을 다시 검토해야 해요",    "노트북 배터리가 다 됐어요",    "화이트보드에 일정을 적어 둘게요",
    "다들 수고 많으셨습니다",         "이 기능은 다음 버전에 넣죠",   "테스트가 아직 끝나지 않았어요",
    "고객 문의가 많이 들어왔어요",    "휴가 신청서를 올렸습니다",     "점심시간이 거의 끝나가요",
    "오늘따라 사무실이 조용하네요",   "에어컨 온도를 좀 올려 주세요", "이 문서에 서명이 필요해요",
    "회식 장소는 어디로 할까요",      "네 알겠습니다 바로 할게요",    "그 파일은 공유 폴더에 있어요",
    "배포는 금요일로 미룹시다",       "화면 공유가 잘 안 되네요",     "잠시 후에 다시 전화드릴게요",
    "영수증은 경리부에 내세요",       "이 버그는 재현이 안 돼요",     "오늘 저녁에 약속 있어요",
    "주차장이 꽉 찼더라고요",         "간식이 탕비실에 있어요",       "회의록은 제가 정리할게요",
    "다음 달부터 가격이 오른대요",    "새 의자가 아주 편해요",        "지하철이 한참 늦었어요",
    "이 그래프는 작년 자료예요",      "마우스가 잘 안 움직여요",      "퇴근하고 운동하러 가요",
    "그 건은 제가 처리했습니다",      "교육은 온라인으로 진행돼요",   "출입증을 집에 두고 왔어요",
    "일정이 너무 빠듯하네요",         "샘플을 두 개 더 보내 주세요",  "회의가 생각보다 길어졌어요",
    "모니터를 하나 더 받았어요",      "이번 프로젝트 이름이 뭐였죠",  "점심 먹고 산책할까요",
    "견적서를 다시 받아 봐야겠어요",  "비밀번호를 바꾸라고 나오네요", "오늘은 일찍 들어가 보겠습니다",
    "자료 정리가 거의 끝났어요",      "물 한 잔 갖다 드릴까요",       "다음 회의 안건을 보내 드렸어요",
    "거래처에서 연락이 왔어요",       "사진은 나중에 보내 줄게요",    "목요일 오전은 비어 있어요",
    "이 부분은 다시 써야겠어요",      "소리가 조금 작게 들려요",      "계단으로 올라가는 게 빨라요",
};

constexpr std::array<std::string_view, 40> kNames{
    "민준", "서준", "도윤", "예준", "시우", "하준", "지호", "주원", "지후", "준우",
    "서연", "서윤", "지우", "서현", "민서", "하은", "하윤", "윤서", "지민", "채원",
    "지훈", "현우", "민재", "유진", "수빈", "지원", "은지", "영희", "철수", "민호",
    "준호", "성민", "동현", "수진", "혜진", "미영", "정우", "태민", "다은", "경수",
};

// Syllables that follow a name's syllables to make another word («민수» → «민수기», «서연» → «서연구»).
constexpr std::array<std::string_view, 6> kWordEndings{"기", "리", "정", "구원", "박사", "동"};
// Syllables one name differs from another by.
constexpr std::array<std::string_view, 10> kNeighbourSyllables{"서", "호", "지", "연", "준",
                                                               "희", "영", "진", "우", "아"};

// Hangul syllables as lead, vowel and final (0 for none): U+AC00 + (lead · 21 + vowel) · 28 + final.
struct Jamo {
    int lead, vowel, final;
};
std::optional<Jamo> jamoOf(std::string_view syllable) {
    const utf8::Decoded d = utf8::decodeAt(syllable, 0);
    if (d.codePoint < 0xAC00 || d.codePoint > 0xD7A3) {
        return std::nullopt;
    }
    const int index = static_cast<int>(d.codePoint) - 0xAC00;
    return Jamo{index / (21 * 28), index / 28 % 21, index % 28};
}
std::string syllableOf(const Jamo& j) {
    // Three bytes of UTF-8, as every Hangul syllable takes.
    const auto c = static_cast<unsigned>(0xAC00 + (j.lead * 21 + j.vowel) * 28 + j.final);
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

// Sounds a listener (and the embedding) confuses: consonants said at one place, vowels next to each
// other, the common finals.
constexpr std::array<std::array<int, 4>, 6> kLeadGroups{{
    {0, 15, 1, -1},    // ㄱ ㅋ ㄲ
    {3, 16, 4, 2},     // ㄷ ㅌ ㄸ ㄴ
    {7, 17, 6, -1},    // ㅂ ㅍ ㅁ
    {9, 10, 12, 14},   // ㅅ ㅆ ㅈ ㅊ
    {11, 18, -1, -1},  // ㅇ ㅎ
    {5, 2, -1, -1},    // ㄹ ㄴ
}};
constexpr std::array<std::array<int, 3>, 21> kVowelNeighbours{{
    {4, 1, 2},     // ㅏ: ㅓ ㅐ ㅑ
    {5, 0, -1},    // ㅐ: ㅔ ㅏ
    {0, 6, -1},    // ㅑ: ㅏ ㅕ
    {7, 1, -1},    // ㅒ
    {8, 0, 6},     // ㅓ: ㅗ ㅏ ㅕ
    {1, 7, -1},    // ㅔ: ㅐ ㅖ
    {4, 12, 2},    // ㅕ: ㅓ ㅛ ㅑ
    {5, 6, -1},    // ㅖ
    {13, 4, 12},   // ㅗ: ㅜ ㅓ ㅛ
    {0, 14, -1},   // ㅘ
    {11, 15, -1},  // ㅙ
    {10, 15, -1},  // ㅚ
    {8, 6, 17},    // ㅛ: ㅗ ㅕ ㅠ
    {8, 18, 17},   // ㅜ: ㅗ ㅡ ㅠ
    {4, 9, -1},    // ㅝ
    {10, 11, -1},  // ㅞ
    {20, 13, -1},  // ㅟ
    {13, 12, -1},  // ㅠ
    {13, 20, -1},  // ㅡ: ㅜ ㅣ
    {18, 20, -1},  // ㅢ
    {18, 16, -1},  // ㅣ: ㅡ ㅟ
}};
constexpr std::array<int, 7> kFinals{0, 1, 4, 8, 16, 17, 21};  // none ㄱ ㄴ ㄹ ㅁ ㅂ ㅇ

// Words a sound away from the phrase: each syllable with its final, vowel or lead consonant changed.
std::vector<std::string> soundNeighbours(const std::vector<std::string>& syllables) {
    std::vector<std::string> out;
    for (std::size_t position = 0; position < syllables.size(); ++position) {
        const auto jamo = jamoOf(syllables[position]);
        if (!jamo) {
            continue;
        }
        std::vector<Jamo> changed;
        for (const int f : kFinals) {
            if (f != jamo->final) {
                changed.push_back({jamo->lead, jamo->vowel, f});
            }
        }
        for (const int v : kVowelNeighbours[static_cast<std::size_t>(jamo->vowel)]) {
            if (v >= 0) {
                changed.push_back({jamo->lead, v, jamo->final});
            }
        }
        for (const auto& group : kLeadGroups) {
            if (std::find(group.begin(), group.end(), jamo->lead) == group.end()) {
                continue;
            }
            for (const int l : group) {
                if (l >= 0 && l != jamo->lead) {
                    changed.push_back({l, jamo->vowel, jamo->final});
                }
            }
        }
        for (const auto& j : changed) {
            std::string word;
            for (std::size_t i = 0; i < syllables.size(); ++i) {
                word += i == position ? syllableOf(j) : syllables[i];
            }
            out.push_back(std::move(word));
        }
    }
    return out;
}

std::string vocativeCall(const std::string& name) {
    return name + (hasKoreanFinalConsonant(name) ? "아" : "야");
}

}  // namespace

std::span<const Carrier> callCarriers() {
    return kCarriers;
}

std::span<const std::string_view> ordinaryKoreanSentences() {
    return kSentences;
}

std::span<const std::string_view> commonKoreanNames() {
    return kNames;
}

LearningLanguage koreanLearning() {
    return LearningLanguage{&spokenCallForms,          &nearMissTexts,      callCarriers(),
                            ordinaryKoreanSentences(), commonKoreanNames(), "저기요 "};
}

std::vector<std::string> nearMissTexts(std::string_view phrase) {
    const std::vector<std::string> syllables = hangulSyllables(phrase);
    std::vector<std::string> texts;
    if (syllables.empty()) {
        return texts;
    }
    std::string joined;
    for (const auto& s : syllables) {
        joined += s;
    }
    for (const auto ending : kWordEndings) {
        texts.push_back(joined + std::string(ending) + "를 읽었어요");
        texts.push_back("그 " + joined + std::string(ending) + "에 대해 들었어요");
    }
    texts.push_back("오늘 " + syllables.front() + "원이 왔어요");
    texts.push_back(syllables.back() + "도가 많이 올랐네요");
    // One syllable changed: the neighbouring names, called.
    for (std::size_t position = 0; position < syllables.size(); ++position) {
        for (const auto other : kNeighbourSyllables) {
            if (syllables[position] == other) {
                continue;
            }
            std::string name;
            for (std::size_t i = 0; i < syllables.size(); ++i) {
                name += i == position ? std::string(other) : syllables[i];
            }
            texts.push_back(vocativeCall(name) + " 이리 와");
            texts.push_back("저기요 " + name + "씨");
        }
    }
    // A sound changed: as a word run into the next, and called.
    const auto neighbours = soundNeighbours(syllables);
    for (std::size_t i = 0; i < neighbours.size(); ++i) {
        switch (i % 3) {
            case 0:
                texts.push_back(neighbours[i] + "이 바뀌었대요");
                break;
            case 1:
                texts.push_back("어제 " + neighbours[i] + " 얘기 들었어요");
                break;
            default:
                texts.push_back(neighbours[i] + "씨 잠깐만요");
                break;
        }
    }
    const auto forms = spokenCallForms(phrase);
    texts.erase(std::remove_if(texts.begin(), texts.end(),
                               [&](const std::string& t) {
                                   return std::find(forms.begin(), forms.end(), t) != forms.end();
                               }),
                texts.end());
    return texts;
}

}  // namespace zelvo::spotting
