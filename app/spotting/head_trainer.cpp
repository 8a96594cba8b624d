// SPDX-License-Identifier: Apache-2.0
#include "spotting/head_trainer.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <numeric>
#include <random>
#include <thread>

namespace zelvo::spotting {
namespace {

// Adam's moments for one parameter block.
struct Moments {
    // Both start at zero and so run small in the first steps; adamStep divides by the corrections
    // to make up for it.
    Eigen::ArrayXXf m, v;
    explicit Moments(const Eigen::MatrixXf& like)
        : m(Eigen::ArrayXXf::Zero(like.rows(), like.cols())),
          v(Eigen::ArrayXXf::Zero(like.rows(), like.cols())) {}
};

// Works on matrix and vector blocks alike. The caller passes the corrections in because all four
// blocks take the same step together.
template <typename Param>
void adamStep(Param& param, const Eigen::MatrixXf& grad, Moments& moments, float rate, float decay,
              float correction1, float correction2) {
    constexpr float kBeta1 = 0.9F;
    constexpr float kBeta2 = 0.999F;
    constexpr float kEpsilon = 1e-8F;
    // Decay joins the gradient before the moments are updated, so it is scaled by Adam like the
    // rest of the gradient.
    const Eigen::ArrayXXf g = grad.array() + decay * param.array();
    moments.m = kBeta1 * moments.m + (1.0F - kBeta1) * g;
    moments.v = kBeta2 * moments.v + (1.0F - kBeta2) * g.square();
    // At step 1 m is 0.1·g and v is 0.001·g², and the corrections are 0.1 and 0.001, so the move
    // is close to rate · sign(g) whatever the gradient's size. Epsilon keeps a zero gradient from
    // dividing by zero.
    param.array() -= rate * (moments.m / correction1) / ((moments.v / correction2).sqrt() + kEpsilon);
}

struct Gradient {
    Eigen::MatrixXf w1, w2;
    Eigen::VectorXf b1, b2;
};

}  // namespace

bool trainHead(SpotterHead& head, const TrainingSet& set, const TrainingOptions& options,
               const std::function<bool(double)>& progress) {
    const Eigen::Index count = set.inputs.cols();
    const Eigen::Index inputs = set.inputs.rows();
    const auto classes = static_cast<int>(head.outputSize());
    // Checked before anything is written, so a rejected set leaves the head as it was.
    if (count == 0 || inputs != static_cast<Eigen::Index>(head.inputSize())) {
        return false;
    }

    if (!options.keepWeights) {
        // Standardise each input over the set; constant inputs keep a unit scale.
        head.m_mean = set.inputs.rowwise().mean();
        const Eigen::VectorXf variance =
            (set.inputs.colwise() - head.m_mean).array().square().rowwise().mean();
        head.m_invStd = (variance.array() > 1e-12F).select(variance.array().sqrt().inverse(), 1.0F);
    }
    // With keepWeights the head's earlier mean and scale apply here, since the kept weights were
    // fitted to inputs scaled that way.
    const Eigen::MatrixXf z = head.m_invStd.asDiagonal() * (set.inputs.colwise() - head.m_mean);

    std::vector<double> perClass(static_cast<std::size_t>(classes), 0.0);
    for (const int label : set.labels) {
        // Labels index directly here and in the batch loop, so each must lie in 0 … classes − 1,
        // and there must be one per column.
        perClass[static_cast<std::size_t>(label)] += 1.0;
    }
    std::vector<float> classWeight(static_cast<std::size_t>(classes), 0.0F);
    const double present =
        static_cast<double>(std::count_if(perClass.begin(), perClass.end(), [](double n) { return n > 0; }));
    for (std::size_t c = 0; c < perClass.size(); ++c) {
        if (perClass[c] > 0) {
            // With 80 «none» and 20 of one form, count is 100 and present is 2: the weights are
            // 0.625 and 2.5, and each class totals 50. Classes without examples keep 0 and are not
            // counted in present.
            classWeight[c] = static_cast<float>(static_cast<double>(count) / (present * perClass[c]));
        }
    }
    // Applied after balancing, so it multiplies the whole class's total: at 3, the 50 above
    // becomes 150.
    classWeight[0] *= options.noneWeight;

    // The offset gives a refit with the same seed another shuffle order than the first fit.
    std::mt19937 rng(options.seed + (options.keepWeights ? 7919U : 0U));
    if (!options.keepWeights) {
        // He initialisation for the rectified layer, small output weights.
        std::normal_distribution<float> normal(0.0F, 1.0F);
        const float scale1 = std::sqrt(2.0F / static_cast<float>(inputs));
        const float scale2 = std::sqrt(1.0F / static_cast<float>(head.hiddenSize()));
        head.m_w1 = head.m_w1.unaryExpr([&](float) { return normal(rng) * scale1; });
        head.m_w2 = head.m_w2.unaryExpr([&](float) { return normal(rng) * scale2 * 0.1F; });
        head.m_b1.setZero();
        head.m_b2.setZero();
    }

    // The moments start afresh even when the weights are kept.
    Moments mw1(head.m_w1), mb1(head.m_b1), mw2(head.m_w2), mb2(head.m_b2);
    std::vector<Eigen::Index> order(static_cast<std::size_t>(count));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    const auto batch = static_cast<Eigen::Index>(std::max<std::size_t>(1, options.batchSize));
    Eigen::MatrixXf x(inputs, batch);
    Eigen::MatrixXf target(classes, batch);
    Eigen::VectorXf weight(batch);
    std::size_t step = 0;
    // Must equal the constants in adamStep, or the corrections no longer match the moments.
    const float beta1 = 0.9F;
    const float beta2 = 0.999F;
    // The batch's columns are shared among the threads; each works out its part of the gradient and
    // the parts are summed before the step.
    const unsigned threads =
        std::max(1U, std::min<unsigned>(options.threads, static_cast<unsigned>(batch / 16)));
    std::vector<Gradient> parts(threads);
    Eigen::Index n = 0;
    float norm = 1.0F;
    bool finished = false;
    auto work = [&](unsigned t) {
        // Rounded up, so the last threads may get less or nothing: 5 columns over 4 threads give
        // 2, 2, 1 and 0.
        const Eigen::Index share = (n + threads - 1) / threads;
        const Eigen::Index from = std::min<Eigen::Index>(n, share * t);
        const Eigen::Index columns = std::min<Eigen::Index>(n, from + share) - from;
        Gradient& g = parts[t];
        // An idle thread still needs zeros of the right shape, because its part is added to the
        // sum and would otherwise hold the previous batch's gradient.
        if (columns <= 0) {
            g.w1.setZero(head.m_w1.rows(), head.m_w1.cols());
            g.b1.setZero(head.m_b1.size());
            g.w2.setZero(head.m_w2.rows(), head.m_w2.cols());
            g.b2.setZero(head.m_b2.size());
            return;
        }
        const auto xs = x.middleCols(from, columns);
        const Eigen::MatrixXf pre = (head.m_w1 * xs).colwise() + head.m_b1;
        const Eigen::MatrixXf hidden = pre.cwiseMax(0.0F);
        Eigen::MatrixXf logits = (head.m_w2 * hidden).colwise() + head.m_b2;
        // Taking each column's maximum off leaves the softmax unchanged and keeps exp from
        // overflowing.
        logits.rowwise() -= logits.colwise().maxCoeff();
        Eigen::MatrixXf p = logits.array().exp();
        p.array().rowwise() /= p.colwise().sum().array();
        // The gradient of softmax with cross-entropy is p − target. Dividing by the whole batch's
        // norm, not this share's, lets the parts simply be added.
        const Eigen::MatrixXf dLogits =
            (p - target.middleCols(from, columns)) * (weight.segment(from, columns) / norm).asDiagonal();
        g.w2.noalias() = dLogits * hidden.transpose();
        g.b2 = dLogits.rowwise().sum();
        Eigen::MatrixXf dHidden = head.m_w2.transpose() * dLogits;
        dHidden = (pre.array() > 0.0F).select(dHidden, 0.0F);
        g.w1.noalias() = dHidden * xs.transpose();
        g.b1 = dHidden.rowwise().sum();
    };
    // Counts the calling thread as well as the helpers. They meet twice per batch: between the
    // meetings the head and batch are only read and each thread writes its own part; outside them
    // only the calling thread touches the shared state.
    std::barrier sync(static_cast<std::ptrdiff_t>(threads));
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) {
        helpers.emplace_back([&, t] {
            for (;;) {
                sync.arrive_and_wait();  // a batch is ready, or training is over
                if (finished) {
                    return;
                }
                work(t);
                sync.arrive_and_wait();
            }
        });
    }
    // Joins the helpers on every return below. Those returns fall between batches, when the
    // helpers wait at their first meeting, so one arrival releases them to see finished. Declared
    // last so that it is destroyed before the barrier and the threads it refers to.
    struct Join {
        std::vector<std::thread>& helpers;
        std::barrier<>& sync;
        bool& finished;
        ~Join() {
            finished = true;
            if (!helpers.empty()) {
                sync.arrive_and_wait();
            }
            for (auto& h : helpers) {
                h.join();
            }
        }
    } join{helpers, sync, finished};
    for (std::size_t epoch = 0; epoch < options.epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        // The rate falls along a cosine to a tenth of its start, which settles the last epochs.
        const float rate =
            options.learningRate *
            (0.55F + 0.45F * std::cos(3.14159265F * static_cast<float>(epoch) /
                                      static_cast<float>(std::max<std::size_t>(1, options.epochs))));
        for (Eigen::Index start = 0; start < count; start += batch) {
            // Asked every few batches too, so that stopping never waits for a whole epoch.
            if (progress && start > 0 && (start / batch) % 16 == 0 &&
                !progress(
                    (static_cast<double>(epoch) + static_cast<double>(start) / static_cast<double>(count)) /
                    static_cast<double>(options.epochs))) {
                return false;
            }
            // The last batch may be shorter; columns from n on keep old data and are not read.
            n = std::min(batch, count - start);
            target.setZero();
            for (Eigen::Index i = 0; i < n; ++i) {
                const Eigen::Index column = order[static_cast<std::size_t>(start + i)];
                x.col(i) = z.col(column);
                const int label = set.labels[static_cast<std::size_t>(column)];
                target(label, i) = 1.0F;
                weight(i) = classWeight[static_cast<std::size_t>(label)];
            }
            norm = weight.head(n).sum();
            if (threads > 1) {
                sync.arrive_and_wait();
            }
            work(0);
            if (threads > 1) {
                sync.arrive_and_wait();
            }
            for (unsigned t = 1; t < threads; ++t) {
                parts[0].w1 += parts[t].w1;
                parts[0].b1 += parts[t].b1;
                parts[0].w2 += parts[t].w2;
                parts[0].b2 += parts[t].b2;
            }

            // Counted from 1 and across epochs; at 0 both corrections would be zero and divide by
            // zero.
            ++step;
            const float c1 = 1.0F - std::pow(beta1, static_cast<float>(step));
            const float c2 = 1.0F - std::pow(beta2, static_cast<float>(step));
            adamStep(head.m_w1, parts[0].w1, mw1, rate, options.weightDecay, c1, c2);
            // Biases take no weight decay.
            adamStep(head.m_b1, parts[0].b1, mb1, rate, 0.0F, c1, c2);
            adamStep(head.m_w2, parts[0].w2, mw2, rate, options.weightDecay, c1, c2);
            adamStep(head.m_b2, parts[0].b2, mb2, rate, 0.0F, c1, c2);
        }
        if (progress && !progress(static_cast<double>(epoch + 1) / static_cast<double>(options.epochs))) {
            return false;
        }
    }
    return true;
}

}  // namespace zelvo::spotting
