#include "detection/pocketsphinx_recognizer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unistd.h>

extern "C" {
#include <flite/cst_lexicon.h>
#include <flite/flite.h>
cst_lexicon* cmu_lex_init(void);
}

#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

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

// Titles written short but spoken in full.
const std::map<std::string, std::string, std::less<>> kSpokenAbbreviations = {
    {"dr", "doctor"},     {"mr", "mister"},   {"mrs", "missus"},   {"ms", "miz"},       {"prof", "professor"},
    {"st", "saint"},      {"jr", "junior"},   {"sr", "senior"},    {"capt", "captain"}, {"sgt", "sergeant"},
    {"lt", "lieutenant"}, {"gen", "general"}, {"rev", "reverend"}, {"fr", "father"},    {"hon", "honorable"},
};

// A mkstemp pattern in the temporary directory.
std::string temporaryPath(const char* pattern) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + pattern;
}

void silenceDecoderLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

std::string toLowerAscii(std::string text) {
    for (auto& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string asciiFolded(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return text;  // spares loading the transliteration tables for the usual case
    }
    static std::mutex mutex;
    static std::unique_ptr<icu::Transliterator> transliterator;
    static bool tried = false;
    std::lock_guard lock(mutex);
    if (!tried) {
        tried = true;
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Any-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            transliterator.reset();
        }
    }
    if (!transliterator) {
        return text;
    }
    auto unicode = icu::UnicodeString::fromUTF8(text);
    transliterator->transliterate(unicode);
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string joined(const std::vector<std::string>& words, const char* separator = " ") {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) {
            out += separator;
        }
        out += w;
    }
    return out;
}

std::vector<std::string> splitWords(std::string_view text) {
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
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

// A small ARPA model over the call phrases' words: each word likely on its own, each phrase's words
// likely in sequence.
std::string phraseLanguageModel(const std::vector<std::vector<std::string>>& phrases) {
    std::set<std::string> vocabulary;
    std::set<std::pair<std::string, std::string>> bigrams;
    for (const auto& words : phrases) {
        if (words.empty()) {
            continue;
        }
        bigrams.emplace("<s>", words.front());
        for (std::size_t i = 0; i < words.size(); ++i) {
            vocabulary.insert(words[i]);
            bigrams.emplace(words[i], i + 1 < words.size() ? words[i + 1] : "</s>");
        }
    }
    const double unigram = -std::log10(static_cast<double>(vocabulary.size() + 1));
    std::ostringstream arpa;
    arpa << "\\data\\\nngram 1=" << vocabulary.size() + 2 << "\nngram 2=" << bigrams.size()
         << "\n\n\\1-grams:\n";
    arpa << unigram << " </s>\n-99 <s> 0\n";
    for (const auto& w : vocabulary) {
        arpa << unigram << ' ' << w << " 0\n";
    }
    arpa << "\n\\2-grams:\n";
    for (const auto& [a, b] : bigrams) {
        arpa << "-0.3 " << a << ' ' << b << '\n';
    }
    arpa << "\n\\end\\\n";
    return arpa.str();
}

class PocketSphinxTask;

class PocketSphinxRequest final : public RecognitionRequest {
public:
    PocketSphinxRequest(PocketSphinxModel model, RecognitionSettings settings)
        : m_model(std::move(model)), m_settings(std::move(settings)) {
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

    ~PocketSphinxRequest() override { release(); }

    void append(const AudioBuffer& buffer) override {
        if (m_ended || !m_handler || buffer.empty()) {
            return;
        }
        if (!ensureDecoder()) {
            return;
        }
        if (!m_inUtterance) {
            if (ps_start_utt(m_decoder) < 0) {
                fail("Speech recognition could not start an utterance.");
                return;
            }
            m_inUtterance = true;
            m_utteranceSamples = 0;
            m_utteranceHadSpeech = false;
        }
        if (ps_process_raw(m_decoder, buffer.data(), buffer.size(), FALSE, FALSE) < 0) {
            fail("Speech recognition failed while decoding.");
            return;
        }
        m_utteranceSamples += buffer.size();
        const bool inSpeech = ps_get_in_speech(m_decoder) != 0;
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
            auto hypothesis = currentHypothesis();
            m_recentHypotheses.push_back(std::move(hypothesis));
            if (m_recentHypotheses.size() > kAgreeingHypotheses) {
                m_recentHypotheses.erase(m_recentHypotheses.begin());
            }
            if (m_recentHypotheses.size() == kAgreeingHypotheses) {
                auto stable = m_recentHypotheses.front();
                for (const auto& h : m_recentHypotheses) {
                    stable = commonPrefix(stable, h);
                }
                apply(stable);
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
        silenceDecoderLog();
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", m_model.acousticModelDir.c_str(), "-dict",
                               m_model.dictionaryPath.c_str(), nullptr);
        if (!m_config) {
            fail("The speech model could not be loaded.");
            return false;
        }
        // The language model is read first, with the decoder's log base, so that the dictionary can be cut
        // down to the words it can ever produce: half of it, which saves memory and start-up time.
        m_logmath = logmath_init(cmd_ln_float64_r(m_config, "-logbase"), 0, TRUE);
        ngram_model_t* general =
            m_logmath ? ngram_model_read(m_config, m_model.languageModelPath.c_str(), NGRAM_AUTO, m_logmath)
                      : nullptr;
        if (!general) {
            fail("The language model could not be loaded.");
            return false;
        }
        const auto dictionary = usableDictionary(general);
        if (!dictionary.empty()) {
            cmd_ln_set_str_r(m_config, "-dict", dictionary.c_str());
        }
        m_decoder = ps_init(m_config);
        if (!dictionary.empty()) {
            ::unlink(dictionary.c_str());
        }
        if (!m_decoder) {
            ngram_model_free(general);
            fail("The speech model could not be loaded.");
            return false;
        }
        ngram_model_t* model = general;
        const auto phrases = phraseWords();
        if (!phrases.empty()) {
            if (ngram_model_t* favoured = readPhraseModel(phrases)) {
                std::array<ngram_model_t*, 2> models{general, favoured};
                std::array<char*, 2> names{const_cast<char*>("general"),
                                           const_cast<char*>("phrases")};  // NOLINT
                const std::array<float32, 2> weights{1.0F - m_model.phraseWeight, m_model.phraseWeight};
                model = ngram_model_set_init(m_config, models.data(), names.data(), weights.data(), 2);
                ngram_model_free(favoured);  // the set holds its own references
                if (model) {
                    ngram_model_free(general);
                } else {
                    model = general;
                }
            }
        }
        const int set = ps_set_lm(m_decoder, "zelvo", model);
        ngram_model_free(model);  // the decoder keeps its own reference
        if (set < 0 || ps_set_search(m_decoder, "zelvo") < 0) {
            fail("The language model could not be used.");
            return false;
        }
        return true;
    }

    // A private copy of the dictionary with the words the language model knows, the call phrases' words
    // and the words their titles are spoken as; empty when it cannot be written (the full one is used).
    std::string usableDictionary(ngram_model_t* model) {
        std::set<std::string, std::less<>> wanted;
        for (const auto& text : m_settings.contextualStrings) {
            for (const auto& word : recognizerWords(text)) {
                wanted.insert(word);
                if (const auto spoken = kSpokenAbbreviations.find(word);
                    spoken != kSpokenAbbreviations.end()) {
                    wanted.insert(spoken->second);
                }
                if (isDigits(word)) {
                    for (auto& part : spokenNumber(word)) {
                        wanted.insert(std::move(part));
                    }
                }
            }
        }
        std::ifstream in(m_model.dictionaryPath);
        std::string path = temporaryPath("zelvo-dict-XXXXXX");
        const int fd = mkstemp(path.data());
        if (!in || fd < 0) {
            if (fd >= 0) {
                ::close(fd);
                ::unlink(path.c_str());
            }
            return {};
        }
        std::string kept;
        const auto unknown = ngram_unknown_wid(model);
        for (std::string line; std::getline(in, line);) {
            const auto end = line.find_first_of(" \t");
            if (end == std::string::npos) {
                continue;
            }
            std::string word = line.substr(0, end);
            if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) {
                word.erase(paren);
            }
            if (wanted.contains(word) || ngram_wid(model, word.c_str()) != unknown) {
                kept += line;
                kept += '\n';
            }
        }
        const bool written = ::write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
        ::close(fd);
        if (!written) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }

    // Every contextual string's words, each one made known to the decoder.
    std::vector<std::vector<std::string>> phraseWords() {
        std::vector<std::vector<std::string>> phrases;
        for (const auto& text : m_settings.contextualStrings) {
            std::vector<std::string> words;
            for (const auto& word : recognizerWords(text)) {
                if (ensureWord(word)) {
                    words.push_back(word);
                }
            }
            if (!words.empty()) {
                phrases.push_back(std::move(words));
            }
        }
        return phrases;
    }

    bool ensureWord(const std::string& word) {
        const auto spoken = kSpokenAbbreviations.find(word);
        const bool known = dictionaryPronunciation(word).has_value();
        if (!known && isDigits(word)) {
            // «47» must come out when "forty seven" is said: the number words' pronunciations in a row.
            std::string phones;
            for (const auto& part : spokenNumber(word)) {
                const auto pronunciation = dictionaryPronunciation(part);
                if (!pronunciation) {
                    return false;
                }
                phones += (phones.empty() ? "" : " ") + *pronunciation;
            }
            return !phones.empty() && ps_add_word(m_decoder, word.c_str(), phones.c_str(), FALSE) >= 0;
        }
        if (spoken != kSpokenAbbreviations.end()) {
            // «dr» must come out of the decoder when "doctor" is said: an alternative pronunciation.
            if (auto full = dictionaryPronunciation(spoken->second)) {
                for (int alt = 2; alt < 10; ++alt) {
                    const std::string variant = word + "(" + std::to_string(alt) + ")";
                    if (dictionaryPronunciation(variant)) {
                        continue;
                    }
                    if (!known) {
                        return ps_add_word(m_decoder, word.c_str(), full->c_str(), FALSE) >= 0;
                    }
                    return ps_add_word(m_decoder, variant.c_str(), full->c_str(), FALSE) >= 0 || known;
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

    std::optional<std::string> dictionaryPronunciation(const std::string& word) {
        char* phones = ps_lookup_word(m_decoder, word.c_str());
        if (!phones) {
            return std::nullopt;
        }
        std::string out = phones;
        ckd_free(phones);
        return out;
    }

    ngram_model_t* readPhraseModel(const std::vector<std::vector<std::string>>& phrases) {
        // sphinxbase reads models only from files: a private temporary one, removed at once.
        std::string path = temporaryPath("zelvo-phrases-XXXXXX");
        const int fd = mkstemp(path.data());
        if (fd < 0) {
            return nullptr;
        }
        const auto text = phraseLanguageModel(phrases);
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        ngram_model_t* model =
            written ? ngram_model_read(m_config, path.c_str(), NGRAM_ARPA, m_logmath) : nullptr;
        ::unlink(path.c_str());
        return model;
    }

    std::vector<std::string> currentHypothesis() {
        int32 score = 0;
        const char* hyp = ps_get_hyp(m_decoder, &score);
        return hyp ? cleanHypothesis(hyp) : std::vector<std::string>();
    }

    // Fillers and alternative markers never reach the transcript.
    static std::vector<std::string> cleanHypothesis(const char* hyp) {
        std::vector<std::string> words;
        for (auto& w : splitWords(hyp)) {
            if (w.front() == '<' || w.front() == '[' || w.front() == '+') {
                continue;
            }
            if (const auto paren = w.find('('); paren != std::string::npos && paren > 0) {
                w.erase(paren);
            }
            words.push_back(std::move(w));
        }
        return words;
    }

    static std::vector<std::string> commonPrefix(const std::vector<std::string>& a,
                                                 const std::vector<std::string>& b) {
        std::size_t n = 0;
        while (n < a.size() && n < b.size() && a[n] == b[n]) {
            ++n;
        }
        return {a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n)};
    }

    // The transcript only ever grows: words the decoder revises stay, and only what the revision adds
    // or changes follows them, with the words next to it that a phrase could share. Otherwise a
    // revision would make all the words it repeats look new to the gate, and a call already reported
    // in them would match again.
    void apply(const std::vector<std::string>& utterance) {
        const auto added = revisedWords(m_utteranceView, utterance, m_phraseContext);
        if (added.empty()) {
            return;  // nothing new, or only words dropped: the view keeps them, so they are not new later
        }
        m_utteranceView = utterance;
        for (const auto& word : added) {
            const auto own = m_ownTokens.find(word);
            m_transcript.push_back(own != m_ownTokens.end() ? own->second : word);
        }
        deliver();
    }

    void finishUtterance() {
        ps_end_utt(m_decoder);
        m_inUtterance = false;
        if (m_utteranceHadSpeech) {
            apply(currentHypothesis());
        }
        m_utteranceView.clear();
        m_recentHypotheses.clear();
        // Only the last words carry on into the next utterance; the gate's transcript tracking finds
        // them as the overlap and takes what follows as new.
        if (m_transcript.size() > kCarriedWords) {
            m_transcript.erase(m_transcript.begin(),
                               m_transcript.end() - static_cast<std::ptrdiff_t>(kCarriedWords));
        }
    }

    void deliver() {
        if (m_handler && !m_transcript.empty()) {
            m_handler(joined(m_transcript), std::nullopt);
        }
    }

    void fail(const std::string& description) {
        m_failed = true;
        m_ended = true;
        if (auto handler = m_handler) {
            handler(std::nullopt, DetectionError(PlatformError{kDomain, description}));
        }
    }

    void release() {
        if (m_decoder) {
            ps_free(m_decoder);
            m_decoder = nullptr;
        }
        if (m_logmath) {
            logmath_free(m_logmath);
            m_logmath = nullptr;
        }
        if (m_config) {
            cmd_ln_free_r(m_config);
            m_config = nullptr;
        }
    }

    PocketSphinxModel m_model;
    RecognitionSettings m_settings;
    RecognitionResultHandler m_handler;
    cmd_ln_t* m_config = nullptr;
    logmath_t* m_logmath = nullptr;  // shared by the blended models, which must agree on it
    ps_decoder_t* m_decoder = nullptr;
    bool m_failed = false;
    bool m_ended = false;
    bool m_inUtterance = false;
    bool m_utteranceHadSpeech = false;
    std::size_t m_utteranceSamples = 0;
    std::size_t m_speechStartSample = 0;
    std::vector<std::string> m_transcript;     // what the gate has been given, oldest words trimmed
    std::vector<std::string> m_utteranceView;  // the current utterance as last taken into it
    // Decoder words that stand for a phrase token the decoder cannot spell («minsu» for «민수»).
    std::map<std::string, std::string, std::less<>> m_ownTokens;
    // Words around a revised one that go with it, so that a phrase the revision completes stays whole.
    std::size_t m_phraseContext = 0;
    std::vector<std::vector<std::string>> m_recentHypotheses;  // the last few, which must agree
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

std::vector<std::string> recognizerWords(const std::string& contextualString) {
    std::vector<std::string> words;
    std::string current;
    for (const char c : toLowerAscii(asciiFolded(contextualString))) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && (std::isalnum(u) || c == '\'')) {
            current += c;
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    // An apostrophe alone or at the ends is punctuation, not part of the word.
    std::vector<std::string> cleaned;
    for (auto& w : words) {
        const auto first = w.find_first_not_of('\'');
        if (first == std::string::npos) {
            continue;
        }
        cleaned.push_back(w.substr(first, w.find_last_not_of('\'') - first + 1));
    }
    return cleaned;
}

bool isDigits(std::string_view word) {
    return !word.empty() &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> spokenNumber(std::string_view digits) {
    static constexpr std::array<const char*, 20> kOnes = {
        "zero",     "one",     "two",     "three",     "four",     "five",    "six",
        "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",  "thirteen",
        "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
    static constexpr std::array<const char*, 10> kTens = {"",      "",      "twenty",  "thirty", "forty",
                                                          "fifty", "sixty", "seventy", "eighty", "ninety"};
    std::vector<std::string> words;
    if (!isDigits(digits)) {
        return words;
    }
    // A leading zero («007») or more than six digits is read digit by digit, as people say them.
    if (digits.size() > 6 || (digits.size() > 1 && digits.front() == '0')) {
        for (const char c : digits) {
            words.emplace_back(kOnes[static_cast<std::size_t>(c - '0')]);
        }
        return words;
    }
    const auto belowThousand = [&](unsigned n) {
        if (n >= 100) {
            words.emplace_back(kOnes[n / 100]);
            words.emplace_back("hundred");
            n %= 100;
            if (n == 0) {
                return;
            }
        }
        if (n < 20) {
            words.emplace_back(kOnes[n]);
        } else {
            words.emplace_back(kTens[n / 10]);
            if (n % 10 != 0) {
                words.emplace_back(kOnes[n % 10]);
            }
        }
    };
    const auto value = static_cast<unsigned>(std::stoul(std::string(digits)));
    if (value >= 1000) {
        belowThousand(value / 1000);
        words.emplace_back("thousand");
        if (value % 1000 != 0) {
            belowThousand(value % 1000);
        }
    } else {
        belowThousand(value);
    }
    return words;
}

std::vector<std::string> revisedWords(const std::vector<std::string>& taken,
                                      const std::vector<std::string>& next, std::size_t context) {
    std::size_t prefix = 0;
    while (prefix < taken.size() && prefix < next.size() && taken[prefix] == next[prefix]) {
        ++prefix;
    }
    if (prefix == taken.size()) {  // the usual case: the hypothesis only grew
        return {next.begin() + static_cast<std::ptrdiff_t>(prefix), next.end()};
    }
    // The words of `next` outside a longest common subsequence with `taken` are the changed ones (only
    // the tails after the common prefix need comparing). Utterances are at most some dozens of words.
    const std::size_t n = taken.size() - prefix;
    const std::size_t m = next.size() - prefix;
    std::vector<std::vector<std::uint16_t>> lcs(n + 1, std::vector<std::uint16_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            lcs[i][j] = taken[prefix + i] == next[prefix + j]
                            ? static_cast<std::uint16_t>(lcs[i + 1][j + 1] + 1)
                            : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    std::optional<std::size_t> first;
    std::size_t last = 0;
    for (std::size_t i = 0, j = 0; j < m;) {
        if (i < n && taken[prefix + i] == next[prefix + j]) {
            ++i;
            ++j;
        } else if (i < n && lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;  // a word the revision dropped
        } else {
            first = first.value_or(prefix + j);
            last = prefix + j;
            ++j;
        }
    }
    if (!first) {
        return {};  // words dropped, none changed
    }
    const std::size_t from = *first > context ? *first - context : 0;
    const std::size_t to = std::min(next.size(), last + context + 1);
    return {next.begin() + static_cast<std::ptrdiff_t>(from), next.begin() + static_cast<std::ptrdiff_t>(to)};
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
    return joined(out);
}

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
    if (toLowerAscii(localeIdentifier.substr(0, 2)) != "en") {
        return nullptr;
    }
    return std::make_unique<PocketSphinxRecognizer>();
}

}  // namespace zelvo
