// SPDX-License-Identifier: Apache-2.0
#include "detection/phrase_prior.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace zelvo {
namespace {

// Words just before a called name, as the decoder writes them ("excuse me", "good morning" by their last
// word).
constexpr std::array<const char*, 9> kBefore{"hey",   "hi",     "hello", "me",       "morning",
                                             "sorry", "thanks", "oh",    "afternoon"};
// Words that start what follows a call.
constexpr std::array<const char*, 12> kAfter{"can", "could", "your", "do",  "are", "would",
                                             "is",  "there", "we",   "the", "you", "have"};

// Shares of the phrases' model in the inContext shape: of a unigram, the phrases' first words take
// most; after a word before a name, the names take nearly all. The words of context are in its
// vocabulary only as what comes before or after a name: on their own the general model alone says how
// likely they are (with a share of their own, the search heard "hello" for "home" and a name after it).
constexpr double kPhraseUnigramShare = 0.8;
constexpr double kContextUnigram = 1e-5;  // the rest is the sentence end
constexpr double kNameAfterBefore = 0.9;
constexpr double kEndAfterName = 0.5;

std::string log10Text(double p) {
    std::ostringstream out;
    out << std::log10(p);
    return out.str();
}

}  // namespace

std::string writeTemporaryFile(const char* pattern, const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + pattern;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

std::string phraseLanguageModel(const std::vector<std::vector<std::string>>& phrases,
                                PhrasePriorShape shape) {
    std::set<std::string> phraseWords;
    std::set<std::string> firstWords;
    std::set<std::string> lastWords;
    for (const auto& words : phrases) {
        firstWords.insert(words.front());
        lastWords.insert(words.back());
        phraseWords.insert(words.begin(), words.end());
    }
    // Unigrams: log10 probability and back-off weight; bigrams: log10 probability.
    std::map<std::string, double> unigrams;
    std::map<std::pair<std::string, std::string>, double> bigrams;
    if (shape == PhrasePriorShape::alone) {
        const double p = 1.0 / static_cast<double>(phraseWords.size() + 1);
        for (const auto& w : phraseWords) {
            unigrams[w] = p;
        }
        unigrams["</s>"] = p;
        for (const auto& words : phrases) {
            bigrams[{"<s>", words.front()}] = 0.5;
            for (std::size_t i = 0; i < words.size(); ++i) {
                bigrams[{words[i], i + 1 < words.size() ? words[i + 1] : "</s>"}] = 0.5;
            }
        }
    } else {
        std::set<std::string> context(kBefore.begin(), kBefore.end());
        context.insert(kAfter.begin(), kAfter.end());
        for (const auto& w : phraseWords) {
            context.erase(w);
        }
        const auto first = static_cast<double>(firstWords.size());
        for (const auto& w : phraseWords) {
            // Inner words of a phrase are reached through its bigrams; on their own they stay rare.
            unigrams[w] = firstWords.contains(w) ? kPhraseUnigramShare / first : 0.01;
        }
        for (const auto& w : context) {
            unigrams[w] = kContextUnigram;
        }
        unigrams["</s>"] = 1 - kPhraseUnigramShare;
        for (const auto& f : firstWords) {
            bigrams[{"<s>", f}] = kNameAfterBefore / (2 * first);
            for (const char* b : kBefore) {
                if (!phraseWords.contains(b)) {
                    bigrams[{b, f}] = kNameAfterBefore / first;
                }
            }
        }
        for (const auto& words : phrases) {
            for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                bigrams[{words[i], words[i + 1]}] = 0.9;
            }
        }
        for (const auto& l : lastWords) {
            bigrams[{l, "</s>"}] = kEndAfterName;
            for (const char* a : kAfter) {
                if (!phraseWords.contains(a)) {
                    bigrams[{l, a}] = (1 - kEndAfterName) / static_cast<double>(kAfter.size());
                }
            }
        }
    }
    // Back-off weights of 0 (log10 1) keep the arithmetic simple; sphinxbase does not renormalise.
    std::ostringstream arpa;
    arpa << "\\data\\\nngram 1=" << unigrams.size() + 1 << "\nngram 2=" << bigrams.size()
         << "\n\n\\1-grams:\n";
    arpa << "-99 <s> 0\n";
    for (const auto& [w, p] : unigrams) {
        arpa << log10Text(p) << ' ' << w << (w == "</s>" ? "\n" : " 0\n");
    }
    arpa << "\n\\2-grams:\n";
    for (const auto& [pair, p] : bigrams) {
        arpa << log10Text(p) << ' ' << pair.first << ' ' << pair.second << '\n';
    }
    arpa << "\n\\end\\\n";
    return arpa.str();
}

ngram_model_t* phraseBlend(cmd_ln_t* config, logmath_t* logmath, ngram_model_t* general,
                           const std::vector<std::vector<std::string>>& phrases, PhrasePriorShape shape,
                           float weight) {
    if (phrases.empty()) {
        return ngram_model_retain(general);
    }
    const auto path = writeTemporaryFile("zelvo-phrases-XXXXXX", phraseLanguageModel(phrases, shape));
    if (path.empty()) {
        return ngram_model_retain(general);
    }
    ngram_model_t* favoured = ngram_model_read(config, path.c_str(), NGRAM_ARPA, logmath);
    ::unlink(path.c_str());
    if (!favoured) {
        return ngram_model_retain(general);
    }
    std::array<ngram_model_t*, 2> models{general, favoured};
    std::array<char*, 2> names{const_cast<char*>("general"), const_cast<char*>("phrases")};  // NOLINT
    const std::array<float32, 2> weights{1.0F - weight, weight};
    // The set holds its own references to both.
    ngram_model_t* set = ngram_model_set_init(config, models.data(), names.data(), weights.data(), 2);
    ngram_model_free(favoured);
    return set ? set : ngram_model_retain(general);
}

}  // namespace zelvo
