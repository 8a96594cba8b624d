// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::spotting {

// One synthetic speaker: an espeak-ng voice variant of Korean ("m3", "f1") or a whole voice, language
// and variant ("en-gb+m3"); words per minute, pitch 0–99.
struct SynthVoice {
    std::string variant;
    int rate = 160;
    int pitch = 50;
};

// Text to speech, 16 kHz mono samples in [-1, 1]. Throws SynthesisError on failure.
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    virtual std::vector<float> speak(std::string_view text, const SynthVoice& voice) const = 0;
};

struct SynthesisError {
    std::string description;
};

// Voices that name flite or festival rather than an espeak-ng variant ("flite:slt", "festival:kal_diphone").
inline constexpr std::string_view kFlitePrefix = "flite:";
inline constexpr std::string_view kFestivalPrefix = "festival:";

// espeak-ng, run as a program (the text goes to its standard input, never a shell); Korean unless a
// voice names its language. Voices named "flite:…" or "festival:…" are said by those programs (English).
// With a data folder (see writeEspeakVariants), espeak-ng also knows the variants written there.
class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(std::string program = "espeak-ng", std::filesystem::path dataFolder = {})
        : m_program(std::move(program)), m_dataFolder(std::move(dataFolder)) {}
    std::vector<float> speak(std::string_view text, const SynthVoice& voice) const override;
    // Whether the program runs and has a Korean voice.
    bool isAvailable() const;
    // Whether this voice can be said (its program installed, its variant known).
    bool speaks(const SynthVoice& voice) const;

private:
    std::vector<std::string> commandFor(const SynthVoice& voice) const;

    std::string m_program;
    std::filesystem::path m_dataFolder;
};

// A private temporary folder for voice variants (writeEspeakVariants), removed with it; its path is
// empty when none could be made.
class VariantFolder {
public:
    VariantFolder();
    ~VariantFolder();
    VariantFolder(const VariantFolder&) = delete;
    VariantFolder& operator=(const VariantFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Writes `count` espeak-ng voice variants of their own (formants, pitch, breath and roughness drawn
// at random from `seed`) into a copy of what espeak-ng needs for Korean under `folder`, and returns
// them with a rate and pitch each; an EspeakSynthesizer with `folder` as data folder says them.
// Throws SynthesisError.
std::vector<SynthVoice> writeEspeakVariants(const std::filesystem::path& folder, std::size_t count,
                                            std::uint32_t seed, const std::string& program = "espeak-ng");

// Converts between sample rates (band-limited).
std::vector<float> resampled(const std::vector<float>& samples, int fromRate, int toRate);

}  // namespace zelvo::spotting
