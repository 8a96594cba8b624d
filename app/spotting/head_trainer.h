// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <Eigen/Core>

#include "spotting/spotter_head.h"

namespace zelvo::spotting {

// Examples for one head: one column per input, label 0 for "none", 1… for the head's forms.
struct TrainingSet {
    Eigen::MatrixXf inputs;  // inputSize × count
    std::vector<int> labels;
};

struct TrainingOptions {
    std::size_t epochs = 20;
    std::size_t batchSize = 128;
    float learningRate = 1e-3F;
    float weightDecay = 1e-4F;
    // Weight of a "none" example against a form's: false calls cost more than a missed one.
    float noneWeight = 3.0F;
    std::uint32_t seed = 1;
    // Threads a batch's gradient is shared among.
    unsigned threads = 1;
    // Go on from the head's weights and standardisation instead of starting afresh (a refit after
    // examples were added).
    bool keepWeights = false;
};

// Fits `head` (its shape already set) to the set by mini-batch Adam on the weighted cross-entropy,
// each class weighted to the same total so that the many "none" examples do not drown the forms.
// `progress` gets the share done after each epoch and every few batches, and returns false to stop
// early (the head is then left half-trained and must not be used).
bool trainHead(SpotterHead& head, const TrainingSet& set, const TrainingOptions& options,
               const std::function<bool(double)>& progress = {});

}  // namespace zelvo::spotting
