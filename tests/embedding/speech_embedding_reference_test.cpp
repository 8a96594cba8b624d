// SPDX-License-Identifier: Apache-2.0
// The embeddings agree with ONNX Runtime's (onnxruntime-node, one thread) run on the same two files,
// framed the same way (reference_embeddings.mjs), within 1e-4 on every value: a sweep, noise, speech.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "detection/pulse_fixture.h"
#include "embedding/speech_embedding.h"
#include "embedding_signals.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

constexpr float kTolerance = 1e-4f;

// The length is passed explicitly because float data contains zero bytes. The values go out in the
// host's byte order with no header.
std::string bytesOf(const std::vector<float>& values) {
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

// Copies the bytes instead of casting the pointer, which keeps clear of alignment and aliasing
// rules. Bytes beyond the last whole float are dropped.
std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

class ReferenceTest : public ::testing::Test {
protected:
    // ONNX Runtime's embeddings of `samples`, 96 values each.
    std::vector<float> reference(const std::vector<float>& samples, const std::string& name) {
        // `name` becomes the file names, so two calls in one test need different names.
        const auto in = m_dir / (name + ".f32");
        const auto out = m_dir / (name + ".embeddings");
        test::writeFile(in, bytesOf(samples));
        // The script is given the folder, not the files, so both models have to lie beside each
        // other. It reads `in`, which therefore has to be written first.
        testing::runOrThrow(
            {ZELVO_NODE, ZELVO_REFERENCE_SCRIPT, m_model.melSpectrogram.parent_path(), in, out});
        return floatsOf(test::readFile(out));
    }

    // flite speech at 16 kHz, as float samples (sox converts).
    std::vector<float> speech(const std::string& voice, const std::string& text) {
        const auto wav = m_dir / (voice + ".wav");
        const auto raw = m_dir / (voice + ".raw");
        testing::runOrThrow({"flite", "-voice", voice, "-t", text, "-o", wav});
        // Raw output has no header: mono 32-bit floats at 16 kHz, just what floatsOf expects.
        testing::runOrThrow(
            {"sox", wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", raw});
        return floatsOf(test::readFile(raw));
    }

    // A failed ASSERT leaves only this function; the calling test goes on to its next statement.
    void expectAgreement(const std::vector<float>& samples, const std::string& name) {
        std::string failure;
        const auto network = SpeechEmbedding::load(m_model, failure);
        ASSERT_NE(network, nullptr) << failure;
        const auto ours = network->embedClip(samples);
        const auto theirs = reference(samples, name);
        // With no embeddings on either side the loop would compare nothing and the test would
        // pass.
        ASSERT_GT(ours.size(), 0u) << name;
        // Has to hold before the loop, which indexes `theirs` by the size of `ours`.
        ASSERT_EQ(ours.size() * kEmbeddingSize, theirs.size()) << name;
        float worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            for (std::size_t k = 0; k < kEmbeddingSize; ++k) {
                const float difference = std::fabs(ours[i][k] - theirs[i * kEmbeddingSize + k]);
                if (!(difference <= worst)) {
                    worst = difference;
                    at = i * kEmbeddingSize + k;
                }
            }
        }
        // `at` is a flat index: with 96 values each, 200 is embedding 2, value 8.
        EXPECT_LE(worst, kTolerance) << name << ": embedding " << at / kEmbeddingSize << ", value "
                                     << at % kEmbeddingSize << " is "
                                     << ours[at / kEmbeddingSize][at % kEmbeddingSize]
                                     << ", ONNX Runtime gives " << theirs[at];
        // Keeps the margin in the test report even when the check passes.
        RecordProperty(name + "_worst_difference", std::to_string(worst));
    }

    test::TemporaryDirectory m_dir{"zelvo-embedding-reference"};
    SpeechEmbeddingModel m_model = SpeechEmbeddingModel::installed();
};

TEST_F(ReferenceTest, SineSweep) {
    expectAgreement(test::sineSweep(4.0), "sweep");
}

TEST_F(ReferenceTest, WhiteNoise) {
    expectAgreement(test::whiteNoise(4.0), "noise");
}

TEST_F(ReferenceTest, QuietNoise) {
    // A deviation of 0.001 is 40 dB below the default noise.
    expectAgreement(test::whiteNoise(2.0, 0.001, 9), "quiet-noise");
}

TEST_F(ReferenceTest, FliteSpeech) {
    // speech() names its files after the voice, so each voice is used once.
    expectAgreement(speech("slt", "hey James, can you come here for a moment"), "slt");
    expectAgreement(speech("kal", "please mark the date in your calendar"), "kal");
}

}  // namespace
}  // namespace zelvo
