// SPDX-License-Identifier: Apache-2.0
// Cost of the call-detection hot path: one recognition result through the gate, and tokenising a
// full window. Ten phrases, one of them long enough that the window is at its 96-character maximum.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "detection/detection_gate.h"
#include "matching/unicode_text.h"
#include "matching/wake_phrase_matching.h"

namespace {

using namespace zelvo;

struct Language {
    const char* locale;
    std::vector<std::string> phrases;
    std::vector<std::string> words;  // the speech, never calling any phrase
};

std::string repeatedWords(const std::vector<std::string>& words, std::size_t characters) {
    std::string out;
    for (std::size_t i = 0; text::characterCount(out) < characters; ++i) {
        if (!out.empty()) {
            out += ' ';
        }
        out += words[i % words.size()];
    }
    return out;
}

const Language& korean() {
    static const Language language{
        "ko-KR",
        {"민수", "지민", "서연", "하준", "김 부장", "박 팀장님", "도윤", "예린", "선생님",
         "대한민국 서울특별시 종로구 세종대로 이백구 정부서울청사 본관 사층 행정안전부 디지털정부혁신실 "
         "공공데이터정책과 데이터품질담당 과장님"},
        {"오늘", "회의는", "세시에", "시작합니다", "자료를", "미리", "보내", "주세요", "점심은", "뭐",
         "먹을까요"},
    };
    return language;
}

const Language& english() {
    static const Language language{
        "en-US",
        {"Minsu", "Alex", "Sam", "Dr. Smith", "Mary Ann", "Jordan", "Chris", "Taylor", "Boss",
         "the head of the department of public data policy and digital government innovation"},
        {"the", "meeting", "starts", "at", "three", "please", "send", "the", "slides", "before", "lunch",
         "today"},
    };
    return language;
}

// English rules over accented speech: every text takes ICU's normaliser and break iterator.
const Language& accented() {
    static const Language language{
        "en-US",
        {"Zoë", "Renée", "José", "Chloé", "Anaïs", "Jürgen", "Søren", "Begoña", "Müller",
         "la directrice générale adjointe du département des données publiques et de l'innovation"},
        {"la", "réunion", "commence", "à", "trois", "heures", "envoyez", "les", "diapositives", "avant",
         "midi"},
    };
    return language;
}

// Each result repeats the transcript so far plus one word, as a recogniser's partial results do.
void handleRecognitionResult(benchmark::State& state, const Language& language) {
    std::vector<std::string> transcripts;
    std::string transcript;
    for (std::size_t i = 0; i < 64; ++i) {
        transcript += (i == 0 ? "" : " ") + language.words[i % language.words.size()];
        transcripts.push_back(transcript);
    }
    std::chrono::nanoseconds now{0};
    DetectionGate gate(language.locale, [&now] { return DetectionGate::TimePoint(now); });
    std::size_t calls = 0;
    gate.arm(
        language.phrases, [&](const std::string&) { ++calls; }, nullptr);
    // Warm the window to its full size first.
    for (const std::string& t : transcripts) {
        now += std::chrono::milliseconds(100);
        gate.handleRecognitionResult(t, std::nullopt);
    }
    std::size_t i = 0;
    std::size_t windowCharacters = 0;
    for (auto _ : state) {
        now += std::chrono::milliseconds(100);
        // Past the end the transcript starts over, as after a new utterance: a replace.
        i = (i + 1) % transcripts.size();
        gate.handleRecognitionResult(transcripts[i], std::nullopt);
        windowCharacters += text::characterCount(gate.recentMatchingText());
    }
    state.counters["window_chars"] =
        static_cast<double>(windowCharacters) / static_cast<double>(state.iterations());
    state.counters["calls"] = static_cast<double>(calls);
    state.counters["limit"] = static_cast<double>(wakePhraseWindowLimit(language.phrases));
}

void BM_HandleRecognitionResult_Korean(benchmark::State& state) {
    handleRecognitionResult(state, korean());
}
void BM_HandleRecognitionResult_English(benchmark::State& state) {
    handleRecognitionResult(state, english());
}
void BM_HandleRecognitionResult_Accented(benchmark::State& state) {
    handleRecognitionResult(state, accented());
}

void matchingTokensOf(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(matchingTokens(text));
    }
    state.counters["chars"] = static_cast<double>(text::characterCount(text::nfc(text)));
}

void BM_MatchingTokens96_Korean(benchmark::State& state) {
    matchingTokensOf(state, repeatedWords(korean().words, 96));
}
void BM_MatchingTokens96_English(benchmark::State& state) {
    matchingTokensOf(state, repeatedWords(english().words, 96));
}
// Accents, an emoji and mixed case take ICU's folding and break iterator instead of the fast path.
void BM_MatchingTokens96_Accented(benchmark::State& state) {
    matchingTokensOf(state,
                     repeatedWords({"Crème", "brûlée", "für", "Zoë", "😀", "naïve", "café", "RÉSUMÉ"}, 96));
}

BENCHMARK(BM_HandleRecognitionResult_Korean);
BENCHMARK(BM_HandleRecognitionResult_English);
BENCHMARK(BM_HandleRecognitionResult_Accented);
BENCHMARK(BM_MatchingTokens96_Korean);
BENCHMARK(BM_MatchingTokens96_English);
BENCHMARK(BM_MatchingTokens96_Accented);

}  // namespace
