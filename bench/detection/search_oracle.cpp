// SPDX-License-Identifier: Apache-2.0
// Where the search still holds a call phrase: each clip decoded as one utterance by the recogniser's own
// decoder (its dictionary, pronunciations and phrase prior), then one JSON line per clip with the words of
// the 1-best and the phrases found anywhere in the final lattice, with their best posterior.
//
//   search_oracle [--weight W] [--contexts 0|1] --phrases "Ann,Will,Dr. Smith" CLIP.wav...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "detection/pocketsphinx_decoder.h"
#include "detection/recognizer_words.h"
#include "detection/wav_file.h"

namespace {

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        if (!item.empty()) {
            out.push_back(item);
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    zelvo::PocketSphinxModel model;
    std::vector<std::string> phrases;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--weight" && i + 1 < argc) {
            model.phraseWeight = std::strtof(argv[++i], nullptr);
        } else if (arg == "--contexts" && i + 1 < argc) {
            model.phraseContexts = std::string(argv[++i]) == "1";
        } else if (arg == "--phrases" && i + 1 < argc) {
            phrases = split(argv[++i]);
        } else {
            files.push_back(arg);
        }
    }
    std::string failure;
    auto decoder = zelvo::PocketSphinxDecoder::create(model, phrases, false, failure);
    if (!decoder) {
        std::cerr << failure << '\n';
        return 1;
    }
    std::vector<std::string> wanted;
    for (const auto& phrase : decoder->phrases()) {
        wanted.insert(wanted.end(), phrase.begin(), phrase.end());
    }
    for (const auto& file : files) {
        const auto audio = zelvo::readWavFile(file);
        decoder->forgetLattice();
        if (!decoder->startUtterance()) {
            return 1;
        }
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            decoder->process(audio.data() + at, std::min<std::size_t>(1600, audio.size() - at));
        }
        decoder->endUtterance();
        std::vector<std::string> best;
        for (ps_seg_t* seg = ps_seg_iter(decoder->get()); seg; seg = ps_seg_next(seg)) {
            std::string word = ps_seg_word(seg);
            if (word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+') {
                continue;
            }
            if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) {
                word.erase(paren);
            }
            best.push_back(word);
        }
        std::cout << "{\"file\":\"" << file << "\",\"best\":\"" << zelvo::joinedWords(best)
                  << "\",\"lattice\":{";
        // The likeliest place of each wanted word (latticeWords gives the likeliest first).
        const auto spans = decoder->latticeWords(wanted, 0.0);
        std::vector<zelvo::PocketSphinxDecoder::WordSpan> first;
        for (const auto& s : spans) {
            bool seen = false;
            for (const auto& f : first) {
                seen = seen || f.word == s.word;
            }
            if (!seen) {
                first.push_back(s);
            }
        }
        const auto mass = decoder->posteriors(first);
        for (std::size_t k = 0; k < first.size(); ++k) {
            std::cout << (k ? "," : "") << '"' << first[k].word << "\":" << mass[k];
        }
        std::cout << "}}\n";
        decoder->forgetLattice();
    }
    return 0;
}
