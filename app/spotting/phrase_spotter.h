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
// steps in a row, or at least `low` for `lowSteps`.
struct ReportingRule {
    float high = 0.98F;
    int highSteps = 2;
    float low = 0.9F;
    int lowSteps = 3;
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
        int highRun = 0;
        int lowRun = 0;
        bool armed = true;
        std::vector<float> formSums;
    };
    std::vector<SpotterHead> m_heads;
    std::vector<State> m_states;
    std::vector<float> m_last;
    ReportingRule m_rule;
    std::vector<Embedding> m_recent;  // the last kStackedSteps, oldest first
};

}  // namespace zelvo::spotting
