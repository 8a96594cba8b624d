// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "detection/call_verifier.h"
#include "detection/pocketsphinx_decoder.h"

namespace zelvo {

// A hypothesis as its words and as the decoder's segments, silences and noises included.
struct Hypothesis {
    std::vector<std::string> words;
    std::vector<HypothesisSegment> segments;
    std::vector<std::size_t> segmentOfWord;  // for each word, its index in `segments`
    // The utterance's first frame, where its lattice starts counting: where the decoder's first segment
    // starts.
    int firstFrame = 0;
};

// The decoder's current hypothesis, partial or final.
Hypothesis currentHypothesis(ps_decoder_t* decoder);

// `hypothesis` with `phrase` in place of the segments it has over the phrase's frames; `phraseWord` is
// set to the index of the phrase's first word among the words.
Hypothesis withPhrase(const Hypothesis& hypothesis, const std::vector<HypothesisSegment>& phrase,
                      std::size_t& phraseWord);

bool overlaps(int start, int end, int otherStart, int otherEnd);

// Where a candidate call comes from: the search's hypothesis, its final lattice off the best path, or
// the keyphrase search alone.
enum class CandidateSource { search, lattice, keyword };

// A candidate call off the final hypothesis's best path: that hypothesis with the phrase in place of
// what the best path has at its frames, to be judged as if it had been heard so.
struct OffPathCandidate {
    std::size_t phrase;  // index into the decoder's phrases()
    Hypothesis hypothesis;
    std::size_t firstWord;  // of the phrase, among the hypothesis's words
    CandidateSource source;
    int start;  // frames, counted as the hypothesis's segments count them
    int end;
};

// The one-word phrases that the final lattice has off its best path with at least `minimum` of its
// posterior, where that path has other words: in noise, a room or under another talker the best path
// often gives a called name's frames to other words. Read before anything else decodes with the
// decoder.
std::vector<OffPathCandidate> latticeCandidates(const PocketSphinxDecoder& decoder,
                                                const Hypothesis& hypothesis, double minimum);

// The phrases the keyphrase search heard where neither the best path nor one of the `lattice`
// candidates has them: the keyphrase search hears many calls the n-gram search gives to other words,
// under another talker most of all. Candidates on the same place of the same phrase are one.
std::vector<OffPathCandidate> keywordCandidates(const PocketSphinxDecoder& decoder,
                                                const Hypothesis& hypothesis,
                                                const std::vector<PocketSphinxDecoder::KeywordHit>& hits,
                                                const std::vector<OffPathCandidate>& lattice);

}  // namespace zelvo
