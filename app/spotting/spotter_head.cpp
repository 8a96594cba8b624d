// SPDX-License-Identifier: Apache-2.0
#include "spotting/spotter_head.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace zelvo::spotting {
namespace {

// Holds a small two-layer classifier, runs it on one stacked input, and turns it into bytes and
// back. Output 0 is "none" and the others follow the order of the forms, so the output layer has
// one row more than there are forms. serialize and parse must list the same fields in the same
// order, with largestFileSize adding up their greatest sizes; a change to one needs the other two,
// and a new magic if old files should no longer be read. The checksum at the end covers everything
// before it, and the cache uses the same function for its keys and bank.
constexpr std::string_view kMagic = "ZELVO-SPOTTER-HEAD 1\n";
// A size field past these is damage, not a head (the cache also asks for the model's input size).
constexpr std::uint32_t kMaxInput = 1 << 14;
// These come from the same constants largestFileSize uses, so a head parse accepts does not exceed
// that bound through its hidden size or its texts.
constexpr auto kMaxHidden = static_cast<std::uint32_t>(kMaxHiddenSize);
constexpr auto kMaxText = static_cast<std::uint32_t>(kMaxTextBytes);

// Appends fields to one string in the machine's own byte order. A text is its 32-bit length and
// then its bytes, so "abc" takes 7.
class Writer {
public:
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void text(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        m_out += s;
    }
    void floats(const float* data, std::size_t n) { raw(data, n * sizeof(float)); }
    void raw(const void* data, std::size_t n) { m_out.append(static_cast<const char*>(data), n); }
    std::string& out() { return m_out; }

private:
    std::string m_out;
};

// Takes fields off the front of a view it does not own, so the bytes must outlive it. Each read
// checks the length left before copying and returns false when too little remains; the caller then
// gives up the whole parse.
class Reader {
public:
    explicit Reader(std::string_view in) : m_in(in) {}
    bool u32(std::uint32_t& v) { return raw(&v, sizeof v); }
    bool text(std::string& s, std::uint32_t limit) {
        std::uint32_t n = 0;
        if (!u32(n) || n > limit || n > m_in.size()) {
            return false;
        }
        s.assign(m_in.substr(0, n));
        m_in.remove_prefix(n);
        return true;
    }
    bool floats(float* data, std::size_t n) {
        if (!raw(data, n * sizeof(float))) {
            return false;
        }
        // A NaN or infinity in a weight would spread into the probabilities, so such a head is
        // refused.
        for (std::size_t i = 0; i < n; ++i) {
            if (!std::isfinite(data[i])) {
                return false;
            }
        }
        return true;
    }
    bool raw(void* data, std::size_t n) {
        if (n > m_in.size()) {
            return false;
        }
        if (n > 0) {
            std::memcpy(data, m_in.data(), n);
        }
        m_in.remove_prefix(n);
        return true;
    }
    bool atEnd() const { return m_in.empty(); }

private:
    std::string_view m_in;
};

}  // namespace

// Starts as a plain head: zero weights give every output the same probability, 0.25 each with
// three forms. Members are initialised in the order the class declares them, so m_forms has to
// come after m_w2 and m_b2, which read forms.size() before the move.
SpotterHead::SpotterHead(std::string phrase, std::vector<std::string> forms, std::size_t inputSize,
                         std::size_t hidden)
    : m_mean(Eigen::VectorXf::Zero(static_cast<Eigen::Index>(inputSize))),
      m_invStd(Eigen::VectorXf::Ones(static_cast<Eigen::Index>(inputSize))),
      m_w1(Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(hidden), static_cast<Eigen::Index>(inputSize))),
      m_w2(Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(forms.size() + 1),
                                 static_cast<Eigen::Index>(hidden))),
      m_b1(Eigen::VectorXf::Zero(static_cast<Eigen::Index>(hidden))),
      m_b2(Eigen::VectorXf::Zero(static_cast<Eigen::Index>(forms.size() + 1))),
      m_phrase(std::move(phrase)),
      m_forms(std::move(forms)) {}

// The input must hold as many floats as m_mean; it is mapped in place, not copied. It is
// standardised, passed through a ReLU layer, then a softmax.
Eigen::VectorXf SpotterHead::probabilities(const float* input) const {
    const Eigen::Map<const Eigen::VectorXf> x(input, m_mean.size());
    const Eigen::VectorXf z = (x - m_mean).cwiseProduct(m_invStd);
    const Eigen::VectorXf h = (m_w1 * z + m_b1).cwiseMax(0.0F);
    Eigen::VectorXf logits = m_w2 * h + m_b2;
    // Taking off the largest logit leaves the result unchanged but keeps exp() from overflowing:
    // 100 and 98 become 0 and -2, giving about 0.88 and 0.12. The largest term is then 1, so the
    // sum is not zero.
    logits.array() -= logits.maxCoeff();
    Eigen::VectorXf p = logits.array().exp();
    return p / p.sum();
}

std::string SpotterHead::serialize() const {
    Writer w;
    w.raw(kMagic.data(), kMagic.size());
    w.text(m_phrase);
    w.u32(static_cast<std::uint32_t>(m_forms.size()));
    for (const auto& form : m_forms) {
        w.text(form);
    }
    w.u32(static_cast<std::uint32_t>(inputSize()));
    w.u32(static_cast<std::uint32_t>(hiddenSize()));
    w.floats(m_mean.data(), static_cast<std::size_t>(m_mean.size()));
    w.floats(m_invStd.data(), static_cast<std::size_t>(m_invStd.size()));
    w.floats(m_w1.data(), static_cast<std::size_t>(m_w1.size()));
    w.floats(m_b1.data(), static_cast<std::size_t>(m_b1.size()));
    w.floats(m_w2.data(), static_cast<std::size_t>(m_w2.size()));
    w.floats(m_b2.data(), static_cast<std::size_t>(m_b2.size()));
    const std::uint64_t sum = checksum(w.out());
    w.raw(&sum, sizeof sum);
    return std::move(w.out());
}

std::optional<SpotterHead> SpotterHead::parse(std::string_view bytes) {
    if (bytes.size() < kMagic.size() + sizeof(std::uint64_t) || bytes.substr(0, kMagic.size()) != kMagic) {
        return std::nullopt;
    }
    const std::string_view body = bytes.substr(0, bytes.size() - sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + body.size(), sizeof sum);
    // Checked before any field is read, so ordinary damage ends here; the limits below still bound
    // every size before memory is taken for it.
    if (sum != checksum(body)) {
        return std::nullopt;
    }
    Reader r(body.substr(kMagic.size()));
    std::string phrase;
    std::uint32_t formCount = 0;
    if (!r.text(phrase, kMaxText) || !r.u32(formCount) || formCount == 0 || formCount > kMaxForms) {
        return std::nullopt;
    }
    std::vector<std::string> forms(formCount);
    for (auto& form : forms) {
        if (!r.text(form, kMaxText)) {
            return std::nullopt;
        }
    }
    std::uint32_t input = 0;
    std::uint32_t hidden = 0;
    if (!r.u32(input) || !r.u32(hidden) || input == 0 || input > kMaxInput || hidden == 0 ||
        hidden > kMaxHidden) {
        return std::nullopt;
    }
    SpotterHead head(std::move(phrase), std::move(forms), input, hidden);
    // The && chain reads from left to right in serialize's order, into matrices already sized from
    // the header. atEnd() refuses a body with bytes left over.
    const bool ok = r.floats(head.m_mean.data(), static_cast<std::size_t>(head.m_mean.size())) &&
                    r.floats(head.m_invStd.data(), static_cast<std::size_t>(head.m_invStd.size())) &&
                    r.floats(head.m_w1.data(), static_cast<std::size_t>(head.m_w1.size())) &&
                    r.floats(head.m_b1.data(), static_cast<std::size_t>(head.m_b1.size())) &&
                    r.floats(head.m_w2.data(), static_cast<std::size_t>(head.m_w2.size())) &&
                    r.floats(head.m_b2.data(), static_cast<std::size_t>(head.m_b2.size())) && r.atEnd();
    if (!ok) {
        return std::nullopt;
    }
    return head;
}

std::size_t SpotterHead::largestFileSize(std::size_t inputSize) {
    const std::size_t outputs = kMaxForms + 1;
    // One phrase and up to kMaxForms forms, each with its 32-bit length. The three further 32-bit
    // fields are the form count, input size and hidden size.
    const std::size_t texts = (1 + kMaxForms) * (sizeof(std::uint32_t) + kMaxTextBytes);
    const std::size_t floats =
        2 * inputSize + kMaxHiddenSize * inputSize + kMaxHiddenSize + outputs * kMaxHiddenSize + outputs;
    return kMagic.size() + texts + 3 * sizeof(std::uint32_t) + floats * sizeof(float) + sizeof(std::uint64_t);
}

// FNV-1a: each byte is mixed in before the multiplication. Passing an earlier result as `hash`
// continues it over more bytes, and empty input returns it unchanged.
std::uint64_t checksum(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // give another sum.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace zelvo::spotting
