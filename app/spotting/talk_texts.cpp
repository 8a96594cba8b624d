// SPDX-License-Identifier: Apache-2.0
#include <array>
#include <random>
#include <string>

#include "spotting/learning_texts.h"

namespace zelvo::spotting {
namespace {

// Pieces of office talk, put together at random: many sentences, none of them a call. No given names,
// and no word that is one.
constexpr std::array<std::string_view, 40> kKoreanWhen{
    "오늘",      "내일",         "어제",   "아까",   "이따가",   "다음 주에", "지난달에",   "오전에",
    "오후에",    "저녁에",       "방금",   "요즘",   "주말에",   "월요일에",  "금요일까지", "점심 전에",
    "퇴근 전에", "한 시간 뒤에", "새벽에", "작년에", "올해는",   "이번에는",  "매일",       "가끔",
    "벌써",      "아직",         "곧",     "나중에", "일단",     "사실",      "그런데",     "그래서",
    "아무튼",    "혹시",         "근데",   "음",     "그러니까", "솔직히",    "확실히",     "어쩌면",
};
// The subject comes with its particle attached, so it can stand in front of a piece of kKoreanWhat
// without further grammar. The size in an array's type must match its list: a missing piece would
// leave an empty view that pick() could draw, and one too many would not compile.
constexpr std::array<std::string_view, 36> kKoreanWho{
    "저는",     "제가",      "우리 팀은",  "팀장님이",    "고객이",     "거래처에서",
    "다들",     "그 사람이", "개발팀이",   "옆 부서에서", "사장님께서", "인사팀에서",
    "부장님이", "신입이",    "디자인팀이", "우리는",      "회사에서",   "영업팀이",
    "본사에서", "누가",      "선배가",     "후배가",      "동료가",     "친구가",
    "엄마가",   "아이들이",  "기사님이",   "택배 기사가", "관리실에서", "은행에서",
    "병원에서", "학교에서",  "그쪽에서",   "이분이",      "저희가",     "다른 분들이",
};
// Objects, already carrying 을 or 를. "표를" is listed twice, so it comes up with 2 chances in 60
// rather than 1.
constexpr std::array<std::string_view, 60> kKoreanWhat{
    "회의 자료를", "보고서를", "메일을",   "점심을",   "커피를",   "일정을",     "서류를",   "견적서를",
    "예산을",      "코드를",   "발표를",   "계약서를", "회의실을", "비밀번호를", "주문을",   "영수증을",
    "사진을",      "표를",     "그래프를", "설명서를", "택배를",   "짐을",       "노트북을", "모니터를",
    "키보드를",    "의자를",   "책상을",   "창문을",   "에어컨을", "불을",       "문을",     "물을",
    "차를",        "표를",     "기차표를", "호텔을",   "식당을",   "메뉴를",     "케이크를", "선물을",
    "꽃을",        "우산을",   "가방을",   "열쇠를",   "카드를",   "전화를",     "문자를",   "답장을",
    "숙제를",      "시험을",   "강의를",   "영화를",   "음악을",   "뉴스를",     "날씨를",   "가격을",
    "주소를",      "번호를",   "순서를",   "결과를",
};
// Sentence endings, placed last by koreanTalk(). They need to read well after an arbitrary object,
// with or without a subject.
constexpr std::array<std::string_view, 60> kKoreanDo{
    "보냈어요",     "확인했어요",  "정리할게요",    "다시 볼게요",     "준비하고 있어요", "끝냈습니다",
    "바꿨대요",     "미뤘어요",    "검토해 주세요", "예약했어요",      "출력했어요",      "먹었어요",
    "잊어버렸어요", "찾고 있어요", "올려 주세요",   "고쳤어요",        "옮겼어요",        "샀어요",
    "취소했어요",   "받았어요",    "물어봤어요",    "기다리고 있어요", "빌려줬어요",      "닫아 주세요",
    "열어 둘게요",  "켜 주실래요", "꺼도 될까요",   "써 봤어요",       "읽어 봤어요",     "들었어요",
    "만들었어요",   "맡길게요",    "챙겼어요",      "놓고 왔어요",     "버렸어요",        "골랐어요",
    "나눠 줬어요",  "계산했어요",  "적어 뒀어요",   "알려 줄게요",     "보여 주세요",     "가져올게요",
    "치웠어요",     "정했어요",    "봤습니다",      "했는데요",        "할까요",          "하셨어요",
    "해야 돼요",    "하면 돼요",   "안 했어요",     "못 찾았어요",     "다 썼어요",       "좀 늦었어요",
    "벌써 했대요",  "아직 몰라요", "잘 모르겠어요", "괜찮아요",        "좋았어요",        "어땠어요",
};
// Complete utterances, said alone and never joined to other pieces.
constexpr std::array<std::string_view, 40> kKoreanShort{
    "네",         "아니요",     "맞아요",       "그렇죠",       "잠시만요",         "좋아요",
    "알겠습니다", "감사합니다", "수고하셨어요", "안녕하세요",   "그럼요",           "글쎄요",
    "정말요",     "진짜요",     "그래요",       "어떡해",       "괜찮습니다",       "천천히 하세요",
    "내가 할게",  "됐어요",     "아 그렇구나",  "뭐라고요",     "다시 한번요",      "여보세요",
    "들려요",     "안 들려요",  "잘 지냈어요",  "오랜만이에요", "미안해요",         "배고파요",
    "피곤하네요", "춥네요",     "덥네요",       "시끄러워요",   "조용히 해 주세요", "어디 가요",
    "뭐 해요",    "언제 와요",  "얼마예요",     "몇 시예요",
};
// Bare times, prices and counts without a particle, because koreanTalk() appends "까지" to them.
constexpr std::array<std::string_view, 20> kKoreanNumbers{
    "한 시",      "두 시 반", "세 시", "네 시",   "다섯 시", "여섯 시", "일곱 시",
    "여덟 시 반", "아홉 시",  "열 시", "삼만 원", "오천 원", "십 분",   "이십 분",
    "삼십 분",    "백 개",    "두 개", "세 명",   "네 번",   "오 층",
};

// Lower case and without punctuation, as the pieces are joined by nothing but single spaces.
constexpr std::array<std::string_view, 30> kEnglishWho{
    "i",        "we",           "they",         "the team",    "my manager", "the client",
    "someone",  "everybody",    "the new guy",  "our vendor",  "the lawyer", "my sister",
    "the bank", "the landlord", "the designer", "finance",     "the boss",   "the intern",
    "you",      "he",           "she",          "the printer", "the server", "the build",
    "the bus",  "the kids",     "the doctor",   "the courier", "support",    "marketing",
};
constexpr std::array<std::string_view, 30> kEnglishDo{
    "sent",     "checked",  "moved",       "booked", "cancelled", "fixed",   "broke",   "ordered",
    "finished", "forgot",   "lost",        "found",  "signed",    "printed", "updated", "deleted",
    "reviewed", "approved", "rescheduled", "shared", "called",    "missed",  "paid",    "returned",
    "changed",  "rewrote",  "tested",      "packed", "cleaned",   "needs",
};
constexpr std::array<std::string_view, 30> kEnglishWhat{
    "the report",   "the slides",      "the invoice",        "the meeting",     "the budget", "the contract",
    "the tickets",  "the room",        "the coffee machine", "the figures",     "the draft",  "the release",
    "the schedule", "the minutes",     "the password",       "the order",       "the keys",   "the parcel",
    "the laptop",   "the numbers",     "the email",          "the spreadsheet", "the review", "the notes",
    "the flight",   "the lunch order", "the badge",          "the backup",      "the form",   "the quote",
};
constexpr std::array<std::string_view, 20> kEnglishWhen{
    "this morning", "yesterday",   "last week",  "on monday", "before lunch", "after the call", "tonight",
    "by friday",    "an hour ago", "next month", "again",     "at last",      "for now",        "right away",
    "in the end",   "on time",     "too late",   "twice",     "already",      "this afternoon",
};

// Draws evenly with both bounds included, hence size() - 1: for 40 pieces the index runs from 0 to
// 39. The list must not be empty, or the subtraction would wrap to a huge index. The returned view
// points at a string literal, so it stays valid after the call.
template <typename List>
std::string_view pick(const List& list, std::mt19937& random) {
    return list[std::uniform_int_distribution<std::size_t>(0, list.size() - 1)(random)];
}

}  // namespace

// Has the signature TalkBankPlan::talk expects. The generator is the caller's and moves on with
// each draw, so adding, removing or reordering draws changes the sentences that follow for a given
// seed.
std::string koreanTalk(std::mt19937& random) {
    // One die of ten, thrown first for the kind of sentence and again for the optional pieces. It
    // gives 10% short utterances, 10% sentences with a number, 20% fixed sentences and 60%
    // assembled ones.
    std::uniform_int_distribution<int> shape(0, 9);
    std::string out;
    // Puts a space before a piece unless it is the first, so optional pieces can be skipped
    // without leaving stray spaces.
    auto add = [&](std::string_view piece) {
        out += out.empty() ? "" : " ";
        out += piece;
    };
    switch (shape(random)) {
        case 0:
            add(pick(kKoreanShort, random));
            break;
        case 1:
            // The joined string is a temporary that lives until add() returns, which is long
            // enough because add() copies it into out. "세 시" becomes "세 시까지".
            add(std::string(pick(kKoreanNumbers, random)) + "까지");
            add(pick(kKoreanWhat, random));
            add(pick(kKoreanDo, random));
            break;
        case 2:
        case 3: {
            // Two of the ten faces lead here. The list must hold at least one sentence, for the
            // same reason as in pick().
            const auto fixed = ordinaryKoreanSentences();
            add(fixed[std::uniform_int_distribution<std::size_t>(0, fixed.size() - 1)(random)]);
            break;
        }
        default:
            // A fresh throw, independent of the one that chose this case: 0 to 5 adds an opening
            // piece, 6 chances in 10.
            if (shape(random) < 6) {
                add(pick(kKoreanWhen, random));
            }
            // Subject in 7 of 10 sentences; Korean reads naturally without one.
            if (shape(random) < 7) {
                add(pick(kKoreanWho, random));
            }
            // Object and verb are unconditional, so the shortest result here is a pair such as
            // "보고서를 보냈어요".
            add(pick(kKoreanWhat, random));
            // Independent of the opening piece, so about 12% of these sentences (0.6 × 0.2) hold
            // two pieces from kKoreanWhen, possibly the same one.
            if (shape(random) < 2) {
                add(pick(kKoreanWhen, random));
            }
            add(pick(kKoreanDo, random));
            break;
    }
    return out;
}

std::string englishTalk(std::mt19937& random) {
    std::uniform_int_distribution<int> shape(0, 9);
    // Throws 0 to 2 take a fixed sentence, 3 in 10; the other seven assemble one below.
    if (shape(random) < 3) {
        const auto fixed = englishLearning().ordinarySentences;
        return std::string(fixed[std::uniform_int_distribution<std::size_t>(0, fixed.size() - 1)(random)]);
    }
    // Subject, verb and object are always present, so unlike the Korean side the spaces can be
    // added without a check for an empty start.
    std::string out(pick(kEnglishWho, random));
    out += " ";
    out += pick(kEnglishDo, random);
    out += " ";
    out += pick(kEnglishWhat, random);
    // The closing piece comes in 6 of 10 assembled sentences, about 42% of calls overall (0.7 ×
    // 0.6). Its space is added inside the branch so that a sentence without it does not end in
    // one.
    if (shape(random) < 6) {
        out += " ";
        out += pick(kEnglishWhen, random);
    }
    return out;
}

}  // namespace zelvo::spotting
