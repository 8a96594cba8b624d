// SPDX-License-Identifier: Apache-2.0
#include "spotting/phrase_spotter.h"

#include <algorithm>

#include "spotting/phrase_learner.h"

namespace zelvo::spotting {

bool ReportingState::step(bool high, bool low, bool keep, const ReportingRule& rule) {
    if (!keep) {
        m_confirming = -1;
    }
    if (!low) {
        m_highRun = 0;
        m_lowRun = 0;
        // A call still being confirmed keeps the head disarmed: it is one call.
        if (m_confirming < 0) {
            m_armed = true;
            return false;
        }
    } else {
        ++m_lowRun;
        m_highRun = high ? m_highRun + 1 : 0;
        // With confirmSteps 2, the triggering step already counts one down, so the report comes
        // two steps after it.
        if (m_armed && (m_highRun >= rule.highSteps || m_lowRun >= rule.lowSteps)) {
            m_armed = false;
            m_confirming = rule.confirmSteps;
        }
    }
    if (m_confirming > 0) {
        --m_confirming;
        return false;
    }
    if (m_confirming == 0) {
        m_confirming = -1;
        return true;
    }
    return false;
}

PhraseSpotter::PhraseSpotter(std::vector<SpotterHead> heads, ReportingRule rule) : m_rule(rule) {
    for (auto& head : heads) {
        addHead(std::move(head));
    }
}

bool PhraseSpotter::addHead(SpotterHead head) {
    // probabilities() reads as many floats as the head's input size from push's fixed buffer, so
    // another size would read past it.
    if (head.inputSize() != kStackedInputSize) {
        return false;
    }
    State state;
    state.formSums.assign(head.forms().size(), 0.0F);
    m_heads.push_back(std::move(head));
    m_states.push_back(std::move(state));
    m_last.push_back(0.0F);
    return true;
}

std::optional<SpottedCall> PhraseSpotter::push(const Embedding& embedding) {
    m_recent.push_back(embedding);
    if (m_recent.size() > kStackedSteps) {
        m_recent.erase(m_recent.begin());
    }
    if (m_recent.size() < kStackedSteps) {
        return std::nullopt;
    }
    float input[kStackedInputSize];
    stackInput(m_recent, kStackedSteps - 1, input);
    std::optional<SpottedCall> best;
    float bestProbability = 0.0F;
    for (std::size_t h = 0; h < m_heads.size(); ++h) {
        const Eigen::VectorXf p = m_heads[h].probabilities(input);
        const float call = 1.0F - p(0);
        m_last[h] = call;
        State& state = m_states[h];
        const bool reported =
            state.rule.step(call >= m_rule.high, call >= m_rule.low, call >= m_rule.keep, m_rule);
        if (call >= m_rule.low) {
            for (std::size_t f = 0; f < state.formSums.size(); ++f) {
                state.formSums[f] += p(static_cast<Eigen::Index>(f) + 1);
            }
        } else if (state.rule.armed()) {
            // Checked after step(), so a dip while a call is being confirmed keeps the sums
            // gathered so far.
            std::fill(state.formSums.begin(), state.formSums.end(), 0.0F);
        }
        // On a tie the earlier head wins; a losing head is already disarmed, so its call is
        // dropped.
        if (reported && call > bestProbability) {
            const auto heard = std::max_element(state.formSums.begin(), state.formSums.end());
            bestProbability = call;
            best = SpottedCall{m_heads[h].phrase(),
                               m_heads[h].forms()[static_cast<std::size_t>(heard - state.formSums.begin())]};
        }
    }
    return best;
}

}  // namespace zelvo::spotting
