// SPDX-License-Identifier: Apache-2.0
#pragma once

// The bank of ordinary talk every head is learned against: hours of synthesized speech that calls
// nobody, kept as its embeddings (8 bits a value) rather than as sound or stacked inputs.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "embedding/speech_embedding.h"
#include "spotting/speech_synthesizer.h"

namespace zelvo::spotting {

class TalkBank {
public:
    // One talker's run of talk, augmented as a whole: its embeddings, consecutive steps.
    struct Segment {
        std::uint32_t steps = 0;
        bool heldOut = false;  // kept out of fitting, for choosing the operating point
        std::array<float, kEmbeddingSize> low{};
        std::array<float, kEmbeddingSize> scale{};
        std::vector<std::uint8_t> codes;  // steps × kEmbeddingSize, step after step
    };

    void add(const std::vector<Embedding>& steps, bool heldOut);
    std::size_t segmentCount() const { return m_segments.size(); }
    const Segment& segment(std::size_t i) const { return m_segments[i]; }
    std::size_t steps() const;
    // Of talk, counting a step as the 80 ms it stands for.
    double hours(bool heldOut) const;
    // kEmbeddingSize × steps.
    Eigen::MatrixXf decoded(std::size_t i) const;
    // The first segments, up to this many minutes.
    TalkBank prefix(double minutes) const;

    std::string serialize() const;
    // Nothing for bytes that are not a whole, intact bank.
    static std::optional<TalkBank> parse(std::string_view bytes);
    // Nothing when the file is missing, not a regular file, not the user's own or writable by others,
    // larger than any bank or damaged.
    static std::optional<TalkBank> load(const std::filesystem::path& path);
    // Returns false when it cannot be written.
    bool store(const std::filesystem::path& path) const;

private:
    std::vector<Segment> m_segments;
};

// What the bank is made of.
struct TalkBankPlan {
    double minutes = 600;
    double segmentSeconds = 30;
    double heldOutShare = 0.2;
    // The main language's talk, said by the voices named here and by `ownVariants` espeak-ng variants
    // written for the bank (Korean only).
    std::vector<SynthVoice> voices;
    std::string (*talk)(std::mt19937&) = nullptr;
    std::size_t ownVariants = 48;
    // Offices mix languages: this share of the talk is another (English), said by these voices
    // (flite, festival); those whose program is missing are left out.
    std::vector<SynthVoice> otherVoices;
    std::string (*otherTalk)(std::mt19937&) = nullptr;
    double otherShare = 0.2;
    unsigned threads = 2;
    std::uint32_t seed = 11;
};

// The Korean bank: office Korean from the learner's espeak-ng variants and 48 of the bank's own, and a
// fifth of English from flite and festival.
TalkBankPlan defaultTalkBankPlan();

// Makes the bank; `progress` gets the share done and returns false to stop (nothing is then made).
// `synthesizer` says the named Korean voices; the bank's own variants and the English voices are said
// by programs found on the path. Throws SynthesisError.
std::optional<TalkBank> makeTalkBank(const SpeechEmbedding& embedding, const SpeechSynthesizer& synthesizer,
                                     const TalkBankPlan& plan, const std::function<bool(double)>& progress);

}  // namespace zelvo::spotting
