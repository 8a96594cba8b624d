// SPDX-License-Identifier: Apache-2.0
#include "detection/call_candidates.h"

#include <algorithm>

namespace zelvo {

// Turns the decoder's current result into words and timed segments, then builds alternative
// hypotheses in which a call phrase replaces what the best path has over the same frames. One pass
// draws one-word phrases from the word lattice, the other draws phrases from keyphrase hits; both
// splice through withPhrase, which rebuilds the word list and its index into the segments
// together. The lattice pass has to run first, since its candidates are handed to the keyword pass
// to keep the same place from being proposed twice. Frame ranges include their end frame
// throughout.
Hypothesis currentHypothesis(ps_decoder_t* decoder) {
    Hypothesis hypothesis;
    // ps_seg_next frees the iterator when it reaches the end and returns null, so leaving this
    // loop early would leak it. With no hypothesis the body never runs and the result stays empty.
    for (ps_seg_t* seg = ps_seg_iter(decoder); seg; seg = ps_seg_next(seg)) {
        HypothesisSegment segment;
        ps_seg_frames(seg, &segment.start, &segment.end);
        std::string word = ps_seg_word(seg);
        // Fillers and sentence marks never reach the transcript.
        if (!word.empty() && word.front() != '<' && word.front() != '[' && word.front() != '+') {
            // An alternative pronunciation such as "will(2)" becomes "will", so that it compares
            // equal to a phrase's word. A parenthesis at position 0 is left alone, because erasing
            // there would empty the word and make it look like a non-word.
            if (const auto paren = word.find('('); paren != std::string::npos && paren > 0) {
                word.erase(paren);
            }
            segment.word = word;
            // The segment is pushed only after this block, so the current size is the index it is
            // about to get.
            hypothesis.segmentOfWord.push_back(hypothesis.segments.size());
            hypothesis.words.push_back(std::move(word));
        }
        hypothesis.segments.push_back(std::move(segment));
    }
    // A leading silence counts here too: the first frame is that of the first segment, not of the
    // first word.
    if (!hypothesis.segments.empty()) {
        hypothesis.firstFrame = hypothesis.segments.front().start;
    }
    return hypothesis;
}

// `hypothesis` with `phrase` in place of the segments it has over the phrase's frames; `phraseWord` is
// set to the index of the phrase's first word among the words.
Hypothesis withPhrase(const Hypothesis& hypothesis, const std::vector<HypothesisSegment>& phrase,
                      std::size_t& phraseWord) {
    // The phrase must have at least one segment and be in time order, since its range is read from
    // its two ends.
    const int start = phrase.front().start;
    const int end = phrase.back().end;
    Hypothesis alternative;
    alternative.firstFrame = hypothesis.firstFrame;
    // One more than the index of the phrase's first segment, so that 0 can mean it is not placed
    // yet.
    std::size_t at = 0;
    for (const auto& segment : hypothesis.segments) {
        // A segment that shares even one frame with the phrase is dropped whole, not trimmed: for
        // a phrase at 20–30, a segment at 10–20 goes and frames 10–19 are left without one.
        if (segment.end < start || segment.start > end) {
            if (segment.start > end && at == 0) {
                at = alternative.segments.size() + 1;
                alternative.segments.insert(alternative.segments.end(), phrase.begin(), phrase.end());
            }
            alternative.segments.push_back(segment);
        }
    }
    // No segment starts after the phrase, so it was not placed in the loop and goes last.
    if (at == 0) {
        at = alternative.segments.size() + 1;
        alternative.segments.insert(alternative.segments.end(), phrase.begin(), phrase.end());
    }
    phraseWord = 0;
    for (std::size_t k = 0; k < alternative.segments.size(); ++k) {
        if (alternative.segments[k].isWord()) {
            // The words gathered so far are those before the phrase, which makes their count the
            // phrase's word index. With a silence, the phrase and then a word, `at` is 2, the test
            // holds at k = 1 and the index is 0.
            if (k + 1 == at) {
                phraseWord = alternative.words.size();
            }
            alternative.segmentOfWord.push_back(k);
            alternative.words.push_back(alternative.segments[k].word);
        }
    }
    return alternative;
}

// Both ends are inclusive, so 10–20 and 20–30 overlap in frame 20, while 10–20 and 21–30 do not.
bool overlaps(int start, int end, int otherStart, int otherEnd) {
    return std::min(end, otherEnd) >= std::max(start, otherStart);
}

std::vector<OffPathCandidate> latticeCandidates(const PocketSphinxDecoder& decoder,
                                                const Hypothesis& hypothesis, double minimum) {
    std::vector<std::string> wanted;
    for (const auto& phrase : decoder.phrases()) {
        if (phrase.size() == 1) {
            wanted.push_back(phrase.front());
        }
    }
    std::vector<OffPathCandidate> candidates;
    // The checks further down read the first segment, which an empty hypothesis does not have.
    if (wanted.empty() || hypothesis.segments.empty()) {
        return candidates;
    }
    // The lattice counts frames from the utterance's first.
    const int utteranceFrame = hypothesis.firstFrame;
    for (const auto& span : decoder.latticeWords(wanted, minimum)) {
        const int start = span.start + utteranceFrame;
        const int end = span.end + utteranceFrame;
        const bool onBestPath =
            std::any_of(hypothesis.segments.begin(), hypothesis.segments.end(), [&](const auto& segment) {
                return segment.word == span.word && overlaps(segment.start, segment.end, start, end);
            });
        std::size_t phraseWord = 0;
        auto alternative = withPhrase(hypothesis, {{span.word, start, end}}, phraseWord);
        // The splice is made before this test because the test needs its result. If the first
        // segment is a silence at 0–12 and the word spans 10–40, the silence is dropped, the
        // alternative would start at 10 instead of 0, and the candidate is skipped.
        if (onBestPath || alternative.segments.front().start != hypothesis.segments.front().start) {
            continue;  // judged as heard; or the word at the utterance's first frame, which the lattice
                       // counts from
        }
        // The span carries only its word, so the phrase index is looked up again; if a phrase is
        // listed twice, the first one is taken.
        const auto p = static_cast<std::size_t>(
            std::find_if(
                decoder.phrases().begin(), decoder.phrases().end(),
                [&](const auto& phrase) { return phrase.size() == 1 && phrase.front() == span.word; }) -
            decoder.phrases().begin());
        candidates.push_back({p, std::move(alternative), phraseWord, CandidateSource::lattice, start, end});
    }
    return candidates;
}

std::vector<OffPathCandidate> keywordCandidates(const PocketSphinxDecoder& decoder,
                                                const Hypothesis& hypothesis,
                                                const std::vector<PocketSphinxDecoder::KeywordHit>& hits,
                                                const std::vector<OffPathCandidate>& lattice) {
    std::vector<OffPathCandidate> candidates;
    if (hypothesis.segments.empty()) {
        return candidates;
    }
    const int first = hypothesis.firstFrame;
    const int last = hypothesis.segments.back().end;
    // Only candidates of the same phrase count, so different phrases may compete for the same
    // frames. Checking the list being built as well makes the first of several overlapping hits
    // win.
    const auto samePlace = [](const std::vector<OffPathCandidate>& made, std::size_t phrase, int start,
                              int end) {
        return std::any_of(made.begin(), made.end(), [&](const OffPathCandidate& c) {
            return c.phrase == phrase && overlaps(c.start, c.end, start, end);
        });
    };
    for (const auto& hit : hits) {
        const auto& phrase = decoder.phrases()[hit.phrase];
        const int start = std::max(hit.start, first);
        const int end = std::min(hit.end, last);
        // Each word needs a frame of its own. This also drops hits that lie wholly outside the
        // hypothesis, whose clipped length is zero or negative.
        if (end - start + 1 < static_cast<int>(phrase.size())) {
            continue;
        }
        bool heard =
            samePlace(lattice, hit.phrase, start, end) || samePlace(candidates, hit.phrase, start, end);
        const auto& said = hypothesis.words;
        // The bound is written as a sum because the sizes are unsigned: subtracting would wrap
        // around when the hypothesis has fewer words than the phrase. The same words elsewhere in
        // the utterance do not count as heard; their frames must overlap the hit.
        for (std::size_t i = 0; !heard && i + phrase.size() <= said.size(); ++i) {
            heard = std::equal(phrase.begin(), phrase.end(), said.begin() + static_cast<std::ptrdiff_t>(i)) &&
                    overlaps(hypothesis.segments[hypothesis.segmentOfWord[i]].start,
                             hypothesis.segments[hypothesis.segmentOfWord[i + phrase.size() - 1]].end, start,
                             end);
        }
        if (heard) {
            continue;
        }
        // The search gives only the phrase's frames: its words share them by their phones.
        std::vector<std::size_t> phones;
        std::size_t total = 0;
        for (const auto& word : phrase) {
            // Counting at least one phone per word keeps the total above zero for the divisions
            // below.
            phones.push_back(std::max<std::size_t>(1, decoder.phoneCount(word)));
            total += phones.back();
        }
        std::vector<HypothesisSegment> segments;
        const int frames = end - start + 1;
        std::size_t before = 0;
        // Boundaries come from the running phone count, so rounding leaves no gaps and the last
        // word ends on the last frame. For 30 frames from 100 and words of 3 and 2 phones, the
        // first gets 100–117 and the second 118–129.
        for (std::size_t k = 0; k < phrase.size(); ++k) {
            const auto from = start + static_cast<int>(static_cast<std::size_t>(frames) * before / total);
            before += phones[k];
            const auto to = start + static_cast<int>(static_cast<std::size_t>(frames) * before / total) - 1;
            // A share that rounds down to nothing still gets one frame, which it then has in
            // common with the next word. With 2 frames and words of 1 and 5 phones, the first
            // would otherwise end before it starts.
            segments.push_back({phrase[k], from, std::max(from, to)});
        }
        std::size_t phraseWord = 0;
        auto alternative = withPhrase(hypothesis, segments, phraseWord);
        candidates.push_back(
            {hit.phrase, std::move(alternative), phraseWord, CandidateSource::keyword, start, end});
    }
    return candidates;
}

}  // namespace zelvo
