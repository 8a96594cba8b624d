#pragma once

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

// espeak-ng, run as a program (the text goes to its standard input, never a shell); Korean unless a
// voice names its language.
class EspeakSynthesizer final : public SpeechSynthesizer {
public:
    explicit EspeakSynthesizer(std::string program = "espeak-ng") : m_program(std::move(program)) {}
    std::vector<float> speak(std::string_view text, const SynthVoice& voice) const override;
    // Whether the program runs and has a Korean voice.
    bool isAvailable() const;

private:
    std::string m_program;
};

// Converts between sample rates (band-limited).
std::vector<float> resampled(const std::vector<float>& samples, int fromRate, int toRate);

}  // namespace zelvo::spotting
