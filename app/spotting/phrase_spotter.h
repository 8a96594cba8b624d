// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "embedding/speech_embedding.h"
#include "spotting/spotter_head.h"

namespace zelvo::spotting {

// When a head's call probability (1 − P(none)) reports a call: at least `high` for `highSteps`
// steps in a row, or at least `low` for `lowSteps`; and, when `confirmSteps` is set, then still at
// least `keep` for that many steps more (80 ms of delay each). Waiting so lets a longer word or
// another name that begins with the phrase's sounds («민수기», «민서가») fall before it is a call;
// measured, it trades calls found (most under a competing talker) for false calls no better than a
// higher mark does, so it is off.
struct ReportingRule {
    float high = 0.98F;
    int highSteps = 2;
    float low = 0.9F;
    int lowSteps = 3;
    int confirmSteps = 0;
    float keep = 0.7F;
};

// The rule's state for one head, a step at a time (`keep` at most `low`).
class ReportingState {
public:
    // Takes which of the rule's marks this step's call probability reaches; true when the call is
    // reported at this step.
    bool step(bool high, bool low, bool keep, const ReportingRule& rule);
    // True when the head may report a new call (nothing reported or being confirmed since its last fall).
    bool armed() const { return m_armed; }

private:
    int m_highRun = 0;
    int m_lowRun = 0;
    bool m_armed = true;
    int m_confirming = -1;  // steps still to wait before the call is reported; −1: none waiting
};

// The call a spotter heard: the phrase's head and the form it heard most.
struct SpottedCall {
    std::string phrase;
    std::string form;
};

// Runs every head over the last kStackedSteps embeddings of a stream. A call is reported once: the
// same head reports again only after its probability has fallen below the rule's low mark.
class PhraseSpotter {
public:
    explicit PhraseSpotter(std::vector<SpotterHead> heads = {}, ReportingRule rule = {});

    // False, and the head left out, when its input is not the stacked embeddings' size.
    bool addHead(SpotterHead head);
    std::size_t headCount() const { return m_heads.size(); }

    // Takes one embedding; the call reported at this step, if any (the likeliest when several heads
    // report at once).
    std::optional<SpottedCall> push(const Embedding& embedding);
    // Each head's call probability at the last step (0 until the context is full).
    const std::vector<float>& lastProbabilities() const { return m_last; }

private:
    struct State {
        ReportingState rule;
        std::vector<float> formSums;  // of the steps of the call under way
    };
    std::vector<SpotterHead> m_heads;
    std::vector<State> m_states;
    std::vector<float> m_last;
    ReportingRule m_rule;
    std::vector<Embedding> m_recent;  // the last kStackedSteps, oldest first
};

}  // namespace zelvo::spotting
