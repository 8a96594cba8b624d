// SPDX-License-Identifier: Apache-2.0
#include "detection/pocketsphinx_decoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/flite.h>
cst_lexicon* cmu_lex_init(void);
}

#include <sphinxbase/err.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/logmath.h>

#include "detection/phrase_prior.h"
#include "detection/recognizer_words.h"

namespace zelvo {
namespace {

void silenceDecoderLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

// The decoder's phone set is CMU's without stress; flite adds stress digits and writes schwa as "ax".
std::string decoderPhone(std::string phone) {
    phone.erase(std::remove_if(phone.begin(), phone.end(),
                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }),
                phone.end());
    if (phone == "ax") {
        phone = "ah";
    } else if (phone == "axr") {
        phone = "er";
    } else if (phone == "pau" || phone.empty()) {
        return {};
    }
    for (auto& c : phone) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return phone;
}

// How many of the general model's words the search chooses from, the most frequent first. The search's
// cost and memory grow with its vocabulary; with the 52 000 rarer words of Debian's model (from rank
// 20 000 on: «Thaddeus», «Cornelius») it found the same calls on the speech corpus and no fewer false
// ones, at two thirds more CPU and 27 MB more memory. Call phrase words are kept whatever their rank.
constexpr std::size_t kSearchVocabulary = 20000;

// What a word the general model lacks counts as, in log10 of its probability: rarer than its rarest.
constexpr double kUnknownWordPrior = -7;

int32 unigramScore(ngram_model_t* model, int32 wid) {
    int32 used = 0;
    return ngram_ng_score(model, wid, nullptr, 0, &used);
}

// The lowest unigram score among the `count` most probable words of `model`.
int32 frequentWordFloor(ngram_model_t* model, std::size_t count) {
    const auto size = static_cast<std::size_t>(ngram_model_get_counts(model)[0]);
    if (count == 0 || count >= size) {
        return std::numeric_limits<int32>::min();
    }
    std::vector<int32> scores(size);
    for (std::size_t w = 0; w < size; ++w) {
        scores[w] = unigramScore(model, static_cast<int32>(w));
    }
    const auto nth = scores.begin() + static_cast<std::ptrdiff_t>(count - 1);
    std::nth_element(scores.begin(), nth, scores.end(), std::greater<>());
    return *nth;
}

// A private copy of the dictionary with the `wanted` words and the frequent ones `model` knows; empty
// when it cannot be written (the full one is then used).
std::string usableDictionary(const std::string& dictionaryPath, ngram_model_t* model,
                             const std::set<std::string, std::less<>>& wanted) {
    std::ifstream in(dictionaryPath);
    if (!in) {
        return {};
    }
    std::string kept;
    const auto unknown = ngram_unknown_wid(model);
    const auto floor = frequentWordFloor(model, kSearchVocabulary);
    for (std::string line; std::getline(in, line);) {
        const auto end = line.find_first_of(" \t");
        if (end == std::string::npos) {
            continue;
        }
        std::string word = line.substr(0, end);
        if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) {
            word.erase(paren);
        }
        const auto wid = ngram_wid(model, word.c_str());
        if (wanted.contains(word) || (wid != unknown && unigramScore(model, wid) >= floor)) {
            kept += line;
            kept += '\n';
        }
    }
    return writeTemporaryFile("zelvo-dict-XXXXXX", kept);
}

// Entries of the n-gram search's table of word exits, made once per decoder. The library asserts, and so
// aborts the process, when a hypothesis is read while that table is exactly full: it grows the table
// only at the next word exit, and its check wants room for one more entry (ngram_search_find_exit). The
// recogniser reads a partial hypothesis after every 100 ms of sound, so with the library's 5000 entries
// an ordinary call in noise ended the app whenever a buffer ended on a frame without a word exit just
// after the 5000th. Sized instead so that no utterance fills it: an utterance ends after 10 s of sound
// (1000 frames), and the most a 10 s utterance filled with fifty phrases in loud brown, pink or white
// noise was between 51 200 and 102 400 entries; five times that costs address space only, since the
// table's pages are touched as it fills.
constexpr const char* kWordExitTableSize = "524288";

constexpr const char* kSearch = "zelvo";
constexpr const char* kKeywordSearch = "zelvo-keyphrases";

// A keyphrase is spotted where its phones are at least 10^-(kKeywordExponentPerPhone × its phones) as
// likely as the likeliest free phone sequence there. Spotting alone, PocketSphinx is run at 2 per phone
// (the benches' keyword peer); the pass only proposes candidates for the verifier, so it guesses more.
// On the corpus's tuning clips (672 calls, 1.9 h with the office talk), of the 443 calls no candidate
// of the n-gram search found, the pass hit the name in 142 at 2, 186 at 3 and 246 at 4, for 880, 1700
// and 3200 new candidates an hour elsewhere: 3 doubles the peer's new candidates on missed calls while
// the false ones stay at what the verifier judges in no time.
constexpr double kKeywordExponentPerPhone = 3;
// The keyphrase search reports a hit's score less this constant, in its units.
constexpr int32 kKeywordScoreOffset = 1500;
// Its units are the log-math base's shifted right by this many bits (the acoustic scores' scaling).
constexpr int kSenoneScoreShift = 10;
// The recogniser ends an utterance after 10 s of speech; its features are kept for the pass up to this
// many frames (10 ms each), the rest decoded by the n-gram search alone.
constexpr std::size_t kMaxKeywordFrames = 1200;

std::size_t countPhones(const std::string& phones) {
    std::size_t count = 0;
    bool inPhone = false;
    for (const char c : phones) {
        count += !inPhone && c != ' ';
        inPhone = c != ' ';
    }
    return count;
}

cmn_t* liveMean(ps_decoder_t* decoder) {
    feat_t* feat = ps_get_feat(decoder);
    return feat ? feat->cmn_struct : nullptr;
}

}  // namespace

std::unique_ptr<PocketSphinxDecoder> PocketSphinxDecoder::create(
    const PocketSphinxModel& model, const std::vector<std::string>& contextualStrings, bool keywordPass,
    std::string& failure) {
    std::unique_ptr<PocketSphinxDecoder> decoder(new PocketSphinxDecoder());
    if (!decoder->load(model, contextualStrings, failure)) {
        return nullptr;
    }
    // Without it the n-gram search still hears every phrase: the pass only adds candidates.
    if (keywordPass && !decoder->m_phrases.empty()) {
        decoder->loadKeywordSearch();
    }
    return decoder;
}

PocketSphinxDecoder::~PocketSphinxDecoder() {
    forgetLattice();
    if (m_keywordFrontEnd) {
        fe_free(m_keywordFrontEnd);
    }
    if (m_decoder) {
        ps_free(m_decoder);
    }
    if (m_general) {
        ngram_model_free(m_general);
    }
    if (m_logmath) {
        logmath_free(m_logmath);
    }
    if (m_config) {
        cmd_ln_free_r(m_config);
    }
}

bool PocketSphinxDecoder::load(const PocketSphinxModel& model,
                               const std::vector<std::string>& contextualStrings, std::string& failure) {
    silenceDecoderLog();
    // A narrower word-exit beam than PocketSphinx's (7e-29) and at most 5000 active HMMs a frame (30 000)
    // cost less and found as many calls; narrowing the main beam (1e-48) as well lost «hey James».
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", model.acousticModelDir.c_str(), "-dict",
                           model.dictionaryPath.c_str(), "-wbeam", "1e-24", "-maxhmmpf", "5000", "-latsize",
                           kWordExitTableSize, nullptr);
    if (!m_config) {
        failure = "The speech model could not be loaded.";
        return false;
    }
    // The language model is read first, with the decoder's log base, so that the dictionary can be cut
    // down to the words it can ever produce: half of it, which saves memory and start-up time.
    m_logmath = logmath_init(cmd_ln_float64_r(m_config, "-logbase"), 0, TRUE);
    ngram_model_t* general =
        m_logmath ? ngram_model_read(m_config, model.languageModelPath.c_str(), NGRAM_AUTO, m_logmath)
                  : nullptr;
    if (!general) {
        failure = "The language model could not be loaded.";
        return false;
    }
    std::set<std::string, std::less<>> wanted;
    for (const auto& text : contextualStrings) {
        for (const auto& word : recognizerWords(text)) {
            wanted.insert(word);
            if (auto spoken = spokenAbbreviation(word)) {
                wanted.insert(std::move(*spoken));
            }
            for (auto& part : spokenNumber(word)) {
                wanted.insert(std::move(part));
            }
        }
    }
    m_general = ngram_model_retain(general);
    const auto dictionary = usableDictionary(model.dictionaryPath, general, wanted);
    if (!dictionary.empty()) {
        cmd_ln_set_str_r(m_config, "-dict", dictionary.c_str());
    }
    m_decoder = ps_init(m_config);
    if (!dictionary.empty()) {
        ::unlink(dictionary.c_str());
    }
    if (!m_decoder) {
        ngram_model_free(general);
        failure = "The speech model could not be loaded.";
        return false;
    }
    for (const auto& text : contextualStrings) {
        std::vector<std::string> words;
        for (const auto& word : recognizerWords(text)) {
            if (ensureWord(word)) {
                words.push_back(word);
            }
        }
        if (!words.empty()) {
            m_phrases.push_back(std::move(words));
        }
    }
    for (const auto& words : m_phrases) {
        double sum = 0;
        for (const auto& word : words) {
            const auto wid = ngram_wid(general, word.c_str());
            sum += wid == ngram_unknown_wid(general) ? kUnknownWordPrior
                                                     : log10Probability(unigramScore(general, wid));
        }
        m_phrasePriors.push_back(sum / static_cast<double>(words.size()));
    }
    // A phrase word the general model lacks («minsu») is heard through the phrases' model alone.
    ngram_model_t* search = phraseBlend(
        m_config, m_logmath, general, m_phrases,
        model.phraseContexts ? PhrasePriorShape::inContext : PhrasePriorShape::alone, model.phraseWeight);
    ngram_model_free(general);  // m_general and the blend hold their own references
    m_blend = search != m_general ? search : nullptr;
    m_phraseShare = model.phraseWeight;
    const int set = ps_set_lm(m_decoder, kSearch, search);
    ngram_model_free(search);  // the decoder keeps its own reference
    if (set < 0 || ps_set_search(m_decoder, kSearch) < 0) {
        failure = "The language model could not be used.";
        return false;
    }
    return true;
}

bool PocketSphinxDecoder::loadKeywordSearch() {
    // The search spots words as said, so «dr» is looked for as "doctor" and «47» as "forty seven".
    std::string lines;
    std::set<std::string> listed;
    m_keyphrases.assign(m_phrases.size(), {});
    m_keyphrasePhones.assign(m_phrases.size(), 0);
    for (std::size_t p = 0; p < m_phrases.size(); ++p) {
        std::vector<std::string> said;
        for (const auto& word : m_phrases[p]) {
            if (auto spoken = spokenAbbreviation(word)) {
                said.push_back(std::move(*spoken));
            } else if (isDigits(word)) {
                for (auto& part : spokenNumber(word)) {
                    said.push_back(std::move(part));
                }
            } else {
                said.push_back(word);
            }
        }
        std::size_t phones = 0;
        for (const auto& word : said) {
            const auto count = countPhones(pronunciation(word));
            phones = count == 0 ? 0 : phones + count;
            if (count == 0) {
                break;
            }
        }
        if (phones == 0) {
            continue;  // a word of it cannot be said: the n-gram search alone hears it
        }
        m_keyphrases[p] = joinedWords(said);
        m_keyphrasePhones[p] = phones;
        if (listed.insert(m_keyphrases[p]).second) {
            // The threshold as a power of ten: sphinxbase reads only whole exponents.
            lines += m_keyphrases[p] + "/1e-" +
                     std::to_string(std::lround(kKeywordExponentPerPhone * static_cast<double>(phones))) +
                     "/\n";
        }
    }
    const auto path = lines.empty() ? std::string() : writeTemporaryFile("zelvo-keyphrases-XXXXXX", lines);
    if (path.empty()) {
        return false;
    }
    // All hits, also those ending in the utterance's last frames, which the search holds back by default
    // in case a better one follows: the pass reads them once the utterance is over.
    cmd_ln_set_int32_r(m_config, "-kws_delay", 0);
    const int set = ps_set_kws(m_decoder, kKeywordSearch, path.c_str());
    ::unlink(path.c_str());
    // The n-gram search stays the current one; the front end is made from the decoder's configuration,
    // which by now holds the acoustic model's feature parameters.
    if (set < 0 || ps_set_search(m_decoder, kSearch) < 0 || !(m_keywordFrontEnd = fe_init_auto_r(m_config))) {
        ps_set_search(m_decoder, kSearch);
        m_keyphrases.clear();
        return false;
    }
    m_keywordFeatures.reserve(kMaxKeywordFrames *
                              static_cast<std::size_t>(fe_get_output_size(m_keywordFrontEnd)));
    return true;
}

bool PocketSphinxDecoder::startUtterance() {
    if (ps_start_utt(m_decoder) < 0) {
        return false;
    }
    if (m_keywordFrontEnd) {
        fe_start_utt(m_keywordFrontEnd);
        m_keywordFeatures.clear();
        // The live mean normalisation learns from every utterance: the pass must start from where the
        // n-gram search started, and leave it where that search left it.
        if (cmn_t* cmn = liveMean(m_decoder)) {
            m_cepstralMeanAtStart.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
            m_cepstralSumAtStart.assign(cmn->sum, cmn->sum + cmn->veclen);
            m_cepstralFramesAtStart = cmn->nframe;
        }
    }
    return true;
}

bool PocketSphinxDecoder::process(const int16* samples, std::size_t count) {
    if (ps_process_raw(m_decoder, samples, count, FALSE, FALSE) < 0) {
        return false;
    }
    if (!m_keywordFrontEnd) {
        return true;
    }
    const auto size = static_cast<std::size_t>(fe_get_output_size(m_keywordFrontEnd));
    constexpr int32 kBlock = 128;  // frames per call: more than the voice detector's pre-speech frames
    std::vector<mfcc_t> block(kBlock * size);
    std::array<mfcc_t*, kBlock> rows{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = block.data() + i * size;
    }
    while (count > 0) {
        int32 frames = kBlock;
        int32 firstFrame = 0;
        const auto before = count;
        if (fe_process_frames(m_keywordFrontEnd, &samples, &count, rows.data(), &frames, &firstFrame) < 0) {
            break;
        }
        for (int32 f = 0; f < frames && m_keywordFeatures.size() < kMaxKeywordFrames * size; ++f) {
            m_keywordFeatures.insert(m_keywordFeatures.end(), rows[f], rows[f] + size);
        }
        if (frames == 0 && count == before) {
            break;
        }
    }
    return true;
}

void PocketSphinxDecoder::endUtterance() {
    ps_end_utt(m_decoder);
    if (m_keywordFrontEnd) {
        // The last part-frame of sound, as the decoder's own front end ends the utterance with it.
        const auto size = static_cast<std::size_t>(fe_get_output_size(m_keywordFrontEnd));
        std::vector<mfcc_t> last(size);
        int32 frames = 0;
        fe_end_utt(m_keywordFrontEnd, last.data(), &frames);
        if (frames > 0 && m_keywordFeatures.size() < kMaxKeywordFrames * size) {
            m_keywordFeatures.insert(m_keywordFeatures.end(), last.begin(), last.end());
        }
    }
}

bool PocketSphinxDecoder::keywordHits(std::vector<KeywordHit>& hits) {
    hits.clear();
    if (!m_keywordFrontEnd || m_keywordFeatures.empty()) {
        return true;
    }
    // The n-gram search's lattice, held before the keyphrase search decodes an utterance of its own.
    lattice();
    cmn_t* cmn = liveMean(m_decoder);
    std::vector<mfcc_t> meanAfter;
    std::vector<mfcc_t> sumAfter;
    int32 framesAfter = 0;
    const bool restorable = cmn && m_cepstralMeanAtStart.size() == static_cast<std::size_t>(cmn->veclen);
    if (restorable) {
        meanAfter.assign(cmn->cmn_mean, cmn->cmn_mean + cmn->veclen);
        sumAfter.assign(cmn->sum, cmn->sum + cmn->veclen);
        framesAfter = cmn->nframe;
        std::copy(m_cepstralMeanAtStart.begin(), m_cepstralMeanAtStart.end(), cmn->cmn_mean);
        std::copy(m_cepstralSumAtStart.begin(), m_cepstralSumAtStart.end(), cmn->sum);
        cmn->nframe = m_cepstralFramesAtStart;
    }
    const auto size = static_cast<std::size_t>(fe_get_output_size(m_keywordFrontEnd));
    std::vector<mfcc_t*> frames;
    for (std::size_t at = 0; at + size <= m_keywordFeatures.size(); at += size) {
        frames.push_back(m_keywordFeatures.data() + at);
    }
    if (ps_set_search(m_decoder, kKeywordSearch) >= 0 && ps_start_utt(m_decoder) >= 0) {
        // Not as a whole utterance: that would normalise the features over it, unlike the n-gram pass.
        const int decoded =
            ps_process_cep(m_decoder, frames.data(), static_cast<int>(frames.size()), FALSE, FALSE);
        ps_end_utt(m_decoder);
        logmath_t* lmath = ps_get_logmath(m_decoder);
        for (ps_seg_t* seg = decoded >= 0 ? ps_seg_iter(m_decoder) : nullptr; seg; seg = ps_seg_next(seg)) {
            const std::string keyphrase = ps_seg_word(seg);
            int start = 0;
            int end = 0;
            ps_seg_frames(seg, &start, &end);
            int32 ascr = 0;
            int32 lscr = 0;
            int32 lback = 0;
            const int32 prob = ps_seg_prob(seg, &ascr, &lscr, &lback);
            const double log10Ratio =
                logmath_log_to_log10(lmath, (prob + kKeywordScoreOffset) * (1 << kSenoneScoreShift));
            for (std::size_t p = 0; p < m_keyphrases.size(); ++p) {
                if (m_keyphrases[p] == keyphrase && end >= start) {
                    hits.push_back({p, start, end, log10Ratio / static_cast<double>(m_keyphrasePhones[p])});
                }
            }
        }
    }
    if (restorable) {
        std::copy(meanAfter.begin(), meanAfter.end(), cmn->cmn_mean);
        std::copy(sumAfter.begin(), sumAfter.end(), cmn->sum);
        cmn->nframe = framesAfter;
    }
    std::sort(hits.begin(), hits.end(),
              [](const KeywordHit& a, const KeywordHit& b) { return a.start < b.start; });
    return ps_set_search(m_decoder, kSearch) >= 0;
}

std::size_t PocketSphinxDecoder::phoneCount(const std::string& word) const {
    return countPhones(pronunciation(word));
}

ps_lattice_t* PocketSphinxDecoder::lattice() const {
    if (!m_lattice) {
        if (ps_lattice_t* dag = ps_get_lattice(m_decoder)) {
            m_lattice = ps_lattice_retain(dag);
        }
    }
    return m_lattice;
}

void PocketSphinxDecoder::forgetLattice() {
    if (m_lattice) {
        ps_lattice_free(m_lattice);
    }
    m_lattice = nullptr;
    m_scoredLattice = nullptr;
    m_scoredNodes.clear();
}

std::string PocketSphinxDecoder::pronunciation(const std::string& word) const {
    char* phones = ps_lookup_word(m_decoder, word.c_str());
    if (!phones) {
        return {};
    }
    std::string out = phones;
    ckd_free(phones);
    return out;
}

bool PocketSphinxDecoder::ensureWord(const std::string& word) {
    const auto spoken = spokenAbbreviation(word);
    const bool known = !pronunciation(word).empty();
    if (!known && isDigits(word)) {
        // «47» must come out when "forty seven" is said: the number words' pronunciations in a row.
        std::string phones;
        for (const auto& part : spokenNumber(word)) {
            const auto partPhones = pronunciation(part);
            if (partPhones.empty()) {
                return false;
            }
            phones += (phones.empty() ? "" : " ") + partPhones;
        }
        return !phones.empty() && ps_add_word(m_decoder, word.c_str(), phones.c_str(), FALSE) >= 0;
    }
    if (spoken) {
        // «dr» must come out of the decoder when "doctor" is said: an alternative pronunciation.
        if (const auto full = pronunciation(*spoken); !full.empty()) {
            for (int alt = 2; alt < 10; ++alt) {
                const std::string variant = word + "(" + std::to_string(alt) + ")";
                if (!pronunciation(variant).empty()) {
                    continue;
                }
                if (!known) {
                    return ps_add_word(m_decoder, word.c_str(), full.c_str(), FALSE) >= 0;
                }
                return ps_add_word(m_decoder, variant.c_str(), full.c_str(), FALSE) >= 0 || known;
            }
        }
        return known;
    }
    if (known) {
        return true;
    }
    const auto phones = fallbackPronunciation(word);
    return !phones.empty() && ps_add_word(m_decoder, word.c_str(), phones.c_str(), FALSE) >= 0;
}

double PocketSphinxDecoder::contextGain(const std::string& before, const std::string& word) const {
    const auto unknown = ngram_unknown_wid(m_general);
    const auto w = ngram_wid(m_general, word.c_str());
    const auto h = ngram_wid(m_general, before.c_str());
    if (w == unknown || h == unknown || w < 0 || h < 0) {
        return 0;
    }
    int32 used = 0;
    return log10Probability(ngram_bg_score(m_general, w, h, &used)) -
           log10Probability(unigramScore(m_general, w));
}

double PocketSphinxDecoder::log10Probability(int32 score) const {
    // The model's scores come with the language weight and word insertion penalty applied.
    const double lw = cmd_ln_float32_r(m_config, "-lw");
    const double wip = cmd_ln_float32_r(m_config, "-wip");
    return (logmath_log_to_log10(m_logmath, score) - std::log10(wip)) / lw;
}

std::vector<double> PocketSphinxDecoder::posteriors(const std::vector<WordSpan>& words) const {
    return posteriorsWithPhraseShare(words, m_phraseShare);
}

std::vector<double> PocketSphinxDecoder::posteriorsWithPhraseShare(const std::vector<WordSpan>& words,
                                                                   float phraseShare) const {
    std::vector<double> out(words.size(), 0.0);
    const auto* nodes = scoredNodes(phraseShare);
    if (!nodes) {
        return out;
    }
    for (const auto& node : *nodes) {
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto& w = words[i];
            // The same word over most of the hypothesis's frames for it: another path to the same call.
            const int overlap = std::min<int>(w.end, node.lastEnd) - std::max(w.start, node.start) + 1;
            if (w.word == node.word && 2 * overlap >= w.end - w.start + 1) {
                out[i] = std::min(1.0, out[i] + node.mass);
            }
        }
    }
    return out;
}

const std::vector<PocketSphinxDecoder::ScoredNode>* PocketSphinxDecoder::scoredNodes(
    float phraseShare) const {
    ps_lattice_t* dag = lattice();
    ngram_model_t* lm = ps_get_lm(m_decoder, kSearch);
    if (!dag || !lm) {
        return nullptr;
    }
    if (!m_blend) {
        phraseShare = m_phraseShare;
    }
    if (dag != m_scoredLattice) {
        m_scoredNodes.clear();
        m_scoredLattice = dag;
    }
    if (const auto it = m_scoredNodes.find(phraseShare); it != m_scoredNodes.end()) {
        return &it->second;
    }
    const float32 lw = cmd_ln_float32_r(m_config, "-lw");
    // The option is the inverse of the scale the lattice functions take, as in the decoder's own search.
    const float32 ascale = 1.0F / cmd_ln_float32_r(m_config, "-ascale");
    // Posteriors need the forward pass of the best-path search; once per lattice and share, the words'
    // shares kept, since scoring again overwrites the lattice's own.
    const char* names[] = {"general", "phrases"};
    const bool reweighted = m_blend && phraseShare != m_phraseShare;
    if (reweighted) {
        const float32 shares[] = {1.0F - phraseShare, phraseShare};
        ngram_model_set_interp(m_blend, names, shares);
    }
    const bool scored =
        ps_lattice_bestpath(dag, lm, cmd_ln_float32_r(m_config, "-bestpathlw") / lw, ascale) != nullptr;
    if (scored) {
        ps_lattice_posterior(dag, lm, ascale);
    }
    if (reweighted) {
        // The search goes on with its own prior.
        const float32 own[] = {1.0F - m_phraseShare, m_phraseShare};
        ngram_model_set_interp(m_blend, names, own);
    }
    if (!scored) {
        return nullptr;
    }
    auto& nodes = m_scoredNodes[phraseShare];
    logmath_t* lmath = ps_get_logmath(m_decoder);
    for (ps_latnode_iter_t* it = ps_latnode_iter(dag); it; it = ps_latnode_iter_next(it)) {
        ps_latnode_t* node = ps_latnode_iter_node(it);
        const char* word = ps_latnode_baseword(dag, node);
        if (!word) {
            continue;
        }
        int16 firstEnd = 0;
        int16 lastEnd = 0;
        const int start = ps_latnode_times(node, &firstEnd, &lastEnd);
        double mass = 0;
        for (ps_latlink_iter_t* l = ps_latnode_exits(node); l; l = ps_latlink_iter_next(l)) {
            int32 ascr = 0;
            mass += logmath_exp(lmath, ps_latlink_prob(dag, ps_latlink_iter_link(l), &ascr));
        }
        nodes.push_back({word, start, lastEnd, mass});
    }
    return &nodes;
}

std::vector<PocketSphinxDecoder::WordSpan> PocketSphinxDecoder::latticeWords(
    const std::vector<std::string>& wanted, double minimum) const {
    std::vector<WordSpan> spans;
    ps_lattice_t* dag = lattice();
    if (!dag) {
        return {};
    }
    for (ps_latnode_iter_t* it = ps_latnode_iter(dag); it; it = ps_latnode_iter_next(it)) {
        ps_latnode_t* node = ps_latnode_iter_node(it);
        const char* word = ps_latnode_baseword(dag, node);
        if (!word || std::find(wanted.begin(), wanted.end(), word) == wanted.end()) {
            continue;
        }
        int16 firstEnd = 0;
        int16 lastEnd = 0;
        const int start = ps_latnode_times(node, &firstEnd, &lastEnd);
        spans.push_back({word, start, (firstEnd + lastEnd) / 2});
    }
    const auto mass = posteriors(spans);
    std::vector<std::pair<double, WordSpan>> found;
    for (std::size_t i = 0; i < spans.size(); ++i) {
        found.emplace_back(mass[i], spans[i]);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<WordSpan> out;
    for (const auto& entry : found) {
        const auto& span = entry.second;
        const bool seen = std::any_of(out.begin(), out.end(), [&](const WordSpan& o) {
            return o.word == span.word && std::min(o.end, span.end) >= std::max(o.start, span.start);
        });
        if (entry.first >= minimum && !seen) {
            out.push_back(span);
        }
    }
    return out;
}

std::string fallbackPronunciation(const std::string& word) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    static cst_lexicon* lexicon = cmu_lex_init();
    if (!lexicon || word.empty()) {
        return {};
    }
    cst_val* phones = lex_lookup(lexicon, word.c_str(), nullptr, nullptr);
    std::vector<std::string> out;
    for (const cst_val* p = phones; p; p = val_cdr(p)) {
        if (auto phone = decoderPhone(val_string(val_car(p))); !phone.empty()) {
            out.push_back(std::move(phone));
        }
    }
    delete_val(phones);
    return joinedWords(out);
}

}  // namespace zelvo
