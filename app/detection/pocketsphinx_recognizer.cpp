// SPDX-License-Identifier: Apache-2.0
#include "detection/pocketsphinx_recognizer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include <unistd.h>

#include "detection/call_candidates.h"
#include "detection/call_verifier.h"
#include "detection/frame_loudness.h"
#include "detection/pocketsphinx_decoder.h"
#include "matching/wake_phrase_vocabulary.h"

namespace zelvo {
namespace {

constexpr const char* kDomain = "PocketSphinx";
// Longest stretch decoded as one utterance: noise that keeps the voice detector "in speech" must not
// make every hypothesis walk an ever longer lattice.
constexpr std::size_t kMaxUtteranceSamples = 10 * kCaptureSampleRate;
// Words of earlier utterances kept at the head of the transcript: enough for the transcript tracking to
// find the overlap when older words slide out.
constexpr std::size_t kCarriedWords = 10;
// Consecutive partial hypotheses (one per 100 ms buffer) that must agree on a word before it is taken.
constexpr std::size_t kAgreeingHypotheses = 3;
// The phrases' share of the search's prior when the verifier asks what the sound alone says.
constexpr float kPlainPhraseShare = 0.01F;
// The least posterior at which a phrase word off the final lattice's best path is judged at all.
constexpr double kLatticeMinimum = 0.02;

std::vector<std::string> commonPrefix(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n]) {
        ++n;
    }
    return {a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n)};
}

// A phrase heard at some frames of the current utterance and what was decided about it.
struct Decision {
    std::string firstWord;
    int start;
    int end;
    CallVerdict verdict;
};

class PocketSphinxRequest final : public RecognitionRequest {
public:
    PocketSphinxRequest(PocketSphinxModel model, RecognitionSettings settings)
        : m_model(std::move(model)), m_settings(std::move(settings)) {
        // The verifier's fitting tool (bench/detection/fit_verifier.py) reads every judgement with its
        // evidence from this file; nothing else changes.
        if (const char* path = std::getenv("ZELVO_CALL_EVIDENCE"); path && *path) {
            m_evidenceLog = std::make_unique<std::ofstream>(path, std::ios::app);
        }
        // The keyphrase pass is off unless a bench asks for it: at the verifier's operating point its
        // candidates found 2 more of 840 tuning calls and made 2 more false calls in an hour of office
        // talk, for 7 % more CPU (bench/README.md). The benches measure with and without in one run.
        if (const char* keyword = std::getenv("ZELVO_KEYWORD_CANDIDATES");
            keyword && std::string(keyword) == "1") {
            m_keywordCandidates = true;
        }
        // A phrase token the decoder cannot spell comes out as its ASCII folding; the transcript
        // carries the token itself, so that the phrase matches.
        for (const auto& text : m_settings.contextualStrings) {
            const auto words = recognizerWords(text);
            m_phraseContext = std::max(m_phraseContext, words.size() > 0 ? words.size() - 1 : 0);
            const auto own = matchingTokens(text);
            if (words.size() != own.size()) {
                continue;
            }
            for (std::size_t i = 0; i < words.size(); ++i) {
                const bool ascii = std::all_of(own[i].begin(), own[i].end(),
                                               [](char c) { return static_cast<unsigned char>(c) < 0x80; });
                if (!ascii && own[i] != words[i]) {
                    m_ownTokens.emplace(words[i], own[i]);
                }
            }
        }
    }

    void append(const AudioBuffer& buffer) override {
        if (m_ended || !m_handler || buffer.empty()) {
            return;
        }
        if (!ensureDecoder()) {
            return;
        }
        ps_decoder_t* decoder = m_decoder->get();
        if (!m_inUtterance) {
            if (!m_decoder->startUtterance()) {
                fail("Speech recognition could not start an utterance.");
                return;
            }
            m_inUtterance = true;
            m_utteranceSamples = 0;
            m_utteranceHadSpeech = false;
            m_utteranceStart = m_samplesFed;
        }
        if (!m_decoder->process(buffer.data(), buffer.size())) {
            fail("Speech recognition failed while decoding.");
            return;
        }
        m_samplesFed += buffer.size();
        m_loudness.add(buffer);
        m_utteranceSamples += buffer.size();
        const bool inSpeech = ps_get_in_speech(decoder) != 0;
        if (inSpeech && !m_utteranceHadSpeech) {
            m_utteranceHadSpeech = true;
            m_speechStartSample = m_utteranceSamples;
        }
        // Hours of listening stay bounded: an utterance ends with the speech in it, after at most
        // kMaxUtteranceSamples of speech, or after as much silence.
        const std::size_t length =
            m_utteranceHadSpeech ? m_utteranceSamples - m_speechStartSample : m_utteranceSamples;
        if ((m_utteranceHadSpeech && !inSpeech) || length >= kMaxUtteranceSamples) {
            finishUtterance();
            return;
        }
        if (m_settings.shouldReportPartialResults && m_utteranceHadSpeech) {
            // A word counts once kAgreeingHypotheses in a row agree on it: the decoder's last word flickers
            // ("the james" → "against" for "the games"), and a name seen once cannot be taken back.
            auto hypothesis = currentHypothesis(decoder);
            m_recentHypotheses.push_back(hypothesis.words);
            if (m_recentHypotheses.size() > kAgreeingHypotheses) {
                m_recentHypotheses.erase(m_recentHypotheses.begin());
            }
            if (m_recentHypotheses.size() == kAgreeingHypotheses) {
                auto stable = m_recentHypotheses.front();
                for (const auto& h : m_recentHypotheses) {
                    stable = commonPrefix(stable, h);
                }
                hypothesis.words = std::move(stable);
                apply(hypothesis, false);
            }
        }
    }

    void endAudio() override {
        if (m_ended) {
            return;
        }
        if (m_inUtterance && m_handler) {
            finishUtterance();
        }
        m_ended = true;
    }

    void bind(RecognitionResultHandler handler) {
        m_handler = std::move(handler);
        m_ended = false;
    }
    void cancel() {
        m_handler = nullptr;
        m_ended = true;
    }

private:
    bool ensureDecoder() {
        if (m_decoder) {
            return true;
        }
        if (m_failed) {
            return false;
        }
        std::string failure;
        m_decoder =
            PocketSphinxDecoder::create(m_model, m_settings.contextualStrings, m_keywordCandidates, failure);
        if (!m_decoder) {
            fail(failure);
            return false;
        }
        return true;
    }

    // The verdict on the phrase at words [first, first + count) of the hypothesis. A rejection holds for
    // the same words at about the same frames in the later partial hypotheses of the utterance; its
    // final hypothesis, from the decoder's last pass, is judged afresh.
    CallVerdict judge(const Hypothesis& hypothesis, std::size_t phraseIndex, std::size_t first, bool ended,
                      CandidateSource source = CandidateSource::search) {
        const std::size_t count = m_decoder->phrases()[phraseIndex].size();
        const auto& head = hypothesis.segments[hypothesis.segmentOfWord[first]];
        const auto& tail = hypothesis.segments[hypothesis.segmentOfWord[first + count - 1]];
        for (const auto& d : m_decisions) {
            if (!ended && d.firstWord == head.word &&
                std::min(d.end, tail.end) - std::max(d.start, head.start) >= 0) {
                return d.verdict;
            }
        }
        CallEvidence evidence;
        evidence.offBestPath = source != CandidateSource::search;
        evidence.keywordSourced = source == CandidateSource::keyword;
        std::vector<PocketSphinxDecoder::WordSpan> spans;
        // The lattice counts frames from the utterance's first; the segments count them over all the
        // sound the decoder kept.
        const int utteranceFrame = hypothesis.firstFrame;
        for (std::size_t k = first; k < first + count; ++k) {
            evidence.phoneCount += m_decoder->phoneCount(hypothesis.words[k]);
            const auto& segment = hypothesis.segments[hypothesis.segmentOfWord[k]];
            spans.push_back({segment.word, segment.start - utteranceFrame, segment.end - utteranceFrame});
        }
        auto& placement = evidence.placement;
        placement =
            CallVerifier::placement(hypothesis.segments, hypothesis.segmentOfWord[first],
                                    hypothesis.segmentOfWord[first + count - 1], evidence.phoneCount, ended);
        if (placement.pauseAfter >= 0) {
            // The decoder lends a short pause to the next word's first sound ("ann, can" as "ann pay"):
            // the sound itself tells how long it was quiet after the phrase.
            placement.pauseAfter =
                std::max(placement.pauseAfter, m_loudness.quietRun(tail.end - 2, tail.end + 25));
        } else if (!ended) {
            // Sound that starts again after a pause is the next word, before the decoder writes it.
            placement.pauseAfter = m_loudness.pauseThenSound(tail.end + 1, 4);
        }
        if (ended) {
            // Only the final lattice: one made from a partial search crashed sphinxbase's n-gram scoring
            // when a phrase word is missing from the general model.
            const auto posteriors = m_decoder->posteriors(spans);
            evidence.posterior = *std::min_element(posteriors.begin(), posteriors.end());
            const auto plain = m_decoder->posteriorsWithPhraseShare(spans, kPlainPhraseShare);
            evidence.plainPosterior = *std::min_element(plain.begin(), plain.end());
            evidence.latticeMade = true;
            // The keyphrase search's view of the same sound: whether it heard the phrase there, and how
            // clearly.
            for (const auto& hit : m_keywordHits) {
                if (hit.phrase == phraseIndex && overlaps(hit.start, hit.end, head.start, tail.end) &&
                    (!evidence.keywordHit || hit.score > evidence.keywordScore)) {
                    evidence.keywordHit = true;
                    evidence.keywordScore = hit.score;
                }
            }
        }
        evidence.wordPrior = m_decoder->phrasePriors()[phraseIndex];
        if (first > 0) {
            evidence.contextBefore =
                m_decoder->contextGain(hypothesis.words[first - 1], hypothesis.words[first]);
        }
        if (first + count < hypothesis.words.size()) {
            evidence.contextAfter =
                m_decoder->contextGain(hypothesis.words[first + count - 1], hypothesis.words[first + count]);
        }
        const auto verdict = CallVerifier::verdict(evidence);
        if (m_evidenceLog) {
            logEvidence(evidence, source, joinedWords(m_decoder->phrases()[phraseIndex]), head.start,
                        tail.end, ended, verdict);
        }
        if (verdict == CallVerdict::rejected) {
            m_decisions.push_back({head.word, head.start, tail.end, verdict});
        }
        return verdict;
    }

    void logEvidence(const CallEvidence& evidence, CandidateSource source, const std::string& phrase,
                     int start, int end, bool ended, CallVerdict verdict) {
        static constexpr const char* kVerdicts[] = {"accepted", "rejected", "undecided"};
        static constexpr const char* kSources[] = {"search", "lattice", "keyword"};
        auto& out = *m_evidenceLog;
        out << "{\"source\":\"" << kSources[static_cast<int>(source)] << "\",\"phrase\":\"" << phrase
            << "\",\"start\":" << start / 100.0 << ",\"end\":" << end / 100.0
            << ",\"ended\":" << (ended ? "true" : "false") << ",\"verdict\":\""
            << kVerdicts[static_cast<int>(verdict)]
            << "\",\"confidence\":" << CallVerifier::confidence(evidence);
        const auto x = CallVerifier::features(evidence);
        for (std::size_t i = 0; i < x.size(); ++i) {
            out << ",\"" << CallVerifier::featureNames()[i] << "\":" << x[i];
        }
        out << "}\n";
        out.flush();
    }

    // The transcript only ever grows: words the decoder revises stay, and only what the revision adds
    // or changes follows them, with the words next to it that a phrase could share. Otherwise a
    // revision would make all the words it repeats look new to the gate, and a call already reported
    // in them would match again. A phrase among the new words is verified first: while undecided, the
    // words from it on wait for the next hypothesis; rejected, it is left out.
    void apply(const Hypothesis& hypothesis, bool ended) {
        auto utterance = hypothesis.words;
        auto [from, to] = revisedSpan(m_utteranceView, utterance, m_phraseContext);
        // The final lattice judges afresh the phrases that partial hypotheses rejected and it keeps.
        const auto recalled = ended ? recalledPhrases(hypothesis, from, to) : std::vector<std::string>{};
        if (from >= to) {
            // Nothing new, or only words dropped: the view keeps them, so they are not new later.
            takeWords(recalled);
            return;
        }
        std::vector<bool> rejected(utterance.size(), false);
        for (std::size_t p = 0; p < m_decoder->phrases().size(); ++p) {
            const auto& phrase = m_decoder->phrases()[p];
            for (std::size_t i = 0; i + phrase.size() <= utterance.size() && i < to; ++i) {
                if (i + phrase.size() <= from ||
                    !std::equal(phrase.begin(), phrase.end(),
                                utterance.begin() + static_cast<std::ptrdiff_t>(i))) {
                    continue;
                }
                const auto verdict = judge(hypothesis, p, i, ended);
                if (verdict == CallVerdict::undecided) {
                    utterance.resize(std::min(utterance.size(), i));
                } else if (verdict == CallVerdict::rejected) {
                    std::fill_n(rejected.begin() + static_cast<std::ptrdiff_t>(i), phrase.size(), true);
                }
            }
        }
        if (utterance.size() < hypothesis.words.size()) {
            std::tie(from, to) = revisedSpan(m_utteranceView, utterance, m_phraseContext);
            if (from >= to) {
                takeWords(recalled);
                return;
            }
        }
        m_utteranceView = utterance;
        std::vector<std::string> taken;
        for (std::size_t k = from; k < to; ++k) {
            if (!rejected[k]) {
                taken.push_back(utterance[k]);
            }
        }
        taken.insert(taken.end(), recalled.begin(), recalled.end());
        takeWords(taken);
    }

    // The words of the phrases outside [from, to) of a final hypothesis that were rejected on a partial
    // one and that its lattice accepts.
    std::vector<std::string> recalledPhrases(const Hypothesis& hypothesis, std::size_t from, std::size_t to) {
        std::vector<std::string> words;
        const auto& utterance = hypothesis.words;
        for (std::size_t p = 0; p < m_decoder->phrases().size(); ++p) {
            const auto& phrase = m_decoder->phrases()[p];
            for (std::size_t i = 0; i + phrase.size() <= utterance.size(); ++i) {
                if ((i + phrase.size() > from && i < to) ||
                    !std::equal(phrase.begin(), phrase.end(),
                                utterance.begin() + static_cast<std::ptrdiff_t>(i))) {
                    continue;
                }
                const auto& head = hypothesis.segments[hypothesis.segmentOfWord[i]];
                const bool rejectedBefore =
                    std::any_of(m_decisions.begin(), m_decisions.end(), [&](const Decision& d) {
                        return d.firstWord == head.word &&
                               std::min(d.end, head.end) - std::max(d.start, head.start) >= 0;
                    });
                if (rejectedBefore && judge(hypothesis, p, i, true) == CallVerdict::accepted) {
                    words.insert(words.end(), phrase.begin(), phrase.end());
                }
            }
        }
        return words;
    }

    // The words of the candidates off the best path that are accepted there.
    std::vector<std::string> offPathCalls(const std::vector<OffPathCandidate>& candidates) {
        std::vector<std::string> words;
        for (const auto& c : candidates) {
            if (judge(c.hypothesis, c.phrase, c.firstWord, true, c.source) == CallVerdict::accepted) {
                const auto& phrase = m_decoder->phrases()[c.phrase];
                words.insert(words.end(), phrase.begin(), phrase.end());
            }
        }
        return words;
    }

    void takeWords(const std::vector<std::string>& words) {
        for (const auto& word : words) {
            const auto own = m_ownTokens.find(word);
            m_transcript.push_back(own != m_ownTokens.end() ? own->second : word);
        }
        if (!words.empty()) {
            deliver();
        }
    }

    void finishUtterance() {
        m_decoder->endUtterance();
        m_decoder->forgetLattice();
        m_inUtterance = false;
        if (m_utteranceHadSpeech) {
            const auto hypothesis = currentHypothesis(m_decoder->get());
            // Read before the keyphrase pass decodes the sound again.
            const auto inLattice = latticeCandidates(*m_decoder, hypothesis, kLatticeMinimum);
            // The keyphrase pass comes after the n-gram search's hypothesis and lattice are read: every
            // final candidate is judged knowing what the keyphrase search heard there.
            if (m_keywordCandidates && !m_decoder->keywordHits(m_keywordHits)) {
                fail("Speech recognition failed while decoding.");
                return;
            }
            apply(hypothesis, true);
            takeWords(offPathCalls(inLattice));
            takeWords(offPathCalls(keywordCandidates(*m_decoder, hypothesis, m_keywordHits, inLattice)));
        }
        m_decoder->forgetLattice();
        m_keywordHits.clear();
        m_utteranceView.clear();
        m_recentHypotheses.clear();
        m_decisions.clear();
        // Only the last words carry on into the next utterance; the gate's transcript tracking finds
        // them as the overlap and takes what follows as new.
        if (m_transcript.size() > kCarriedWords) {
            m_transcript.erase(m_transcript.begin(),
                               m_transcript.end() - static_cast<std::ptrdiff_t>(kCarriedWords));
        }
    }

    void deliver() {
        if (m_handler && !m_transcript.empty()) {
            m_handler(joinedWords(m_transcript), std::nullopt);
        }
    }

    void fail(const std::string& description) {
        m_failed = true;
        m_ended = true;
        if (auto handler = m_handler) {
            handler(std::nullopt, DetectionError(PlatformError{kDomain, description}));
        }
    }

    PocketSphinxModel m_model;
    RecognitionSettings m_settings;
    RecognitionResultHandler m_handler;
    std::unique_ptr<PocketSphinxDecoder> m_decoder;
    bool m_failed = false;
    bool m_ended = false;
    bool m_inUtterance = false;
    bool m_utteranceHadSpeech = false;
    std::size_t m_samplesFed = 0;
    std::size_t m_utteranceStart = 0;  // samples fed before the current utterance
    std::unique_ptr<std::ofstream> m_evidenceLog;
    std::size_t m_utteranceSamples = 0;
    std::size_t m_speechStartSample = 0;
    std::vector<std::string> m_transcript;     // what the gate has been given, oldest words trimmed
    std::vector<std::string> m_utteranceView;  // the current utterance as last taken into it
    // Decoder words that stand for a phrase token the decoder cannot spell («minsu» for «민수»).
    std::map<std::string, std::string, std::less<>> m_ownTokens;
    // Words around a revised one that go with it, so that a phrase the revision completes stays whole.
    std::size_t m_phraseContext = 0;
    std::vector<std::vector<std::string>> m_recentHypotheses;  // the last few, which must agree
    std::vector<Decision> m_decisions;                         // about the current utterance's phrases
    FrameLoudness m_loudness;
    bool m_keywordCandidates = false;                            // the keyphrase pass proposes candidates too
    std::vector<PocketSphinxDecoder::KeywordHit> m_keywordHits;  // of the utterance being finished
};

class PocketSphinxTask final : public RecognitionTask {
public:
    explicit PocketSphinxTask(PocketSphinxRequest& request) : m_request(request) {}
    void cancel() override { m_request.cancel(); }

private:
    PocketSphinxRequest& m_request;
};

bool readableFile(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

bool startsWith(const std::string& path, std::string_view magic) {
    if (!readableFile(path)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::string head(magic.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    return in.gcount() == static_cast<std::streamsize>(magic.size()) && head == magic;
}

}  // namespace

PocketSphinxRecognizer::PocketSphinxRecognizer(PocketSphinxModel model) : m_model(std::move(model)) {}

bool PocketSphinxRecognizer::isAvailable() {
    // sphinxbase ends the process on some malformed model files instead of returning an error, so
    // files that are not what they should be count as no model at all.
    const auto& hmm = m_model.acousticModelDir;
    return (startsWith(hmm + "/mdef", "BMDF") || startsWith(hmm + "/mdef", "0.3")) &&
           startsWith(hmm + "/means", "s3\n") && startsWith(hmm + "/variances", "s3\n") &&
           startsWith(hmm + "/transition_matrices", "s3\n") && readableFile(hmm + "/noisedict") &&
           (startsWith(m_model.languageModelPath, "Trie Language Model") ||
            startsWith(m_model.languageModelPath, "Darpa Trigram LM") ||
            startsWith(m_model.languageModelPath, "\\data\\")) &&
           readableFile(m_model.dictionaryPath);
}

std::unique_ptr<RecognitionRequest> PocketSphinxRecognizer::makeRequest(RecognitionSettings settings) {
    return std::make_unique<PocketSphinxRequest>(m_model, std::move(settings));
}

std::unique_ptr<RecognitionTask> PocketSphinxRecognizer::recognitionTask(RecognitionRequest& request,
                                                                         RecognitionResultHandler handler) {
    auto& ours = dynamic_cast<PocketSphinxRequest&>(request);
    ours.bind(std::move(handler));
    return std::make_unique<PocketSphinxTask>(ours);
}

std::unique_ptr<Recognizer> makePocketSphinxRecognizer(const std::string& localeIdentifier) {
    if (localeIdentifier.size() < 2 || std::tolower(static_cast<unsigned char>(localeIdentifier[0])) != 'e' ||
        std::tolower(static_cast<unsigned char>(localeIdentifier[1])) != 'n') {
        return nullptr;
    }
    return std::make_unique<PocketSphinxRecognizer>();
}

}  // namespace zelvo
