// SPDX-License-Identifier: Apache-2.0
// The speech-embedding network from the build tree's model files: how many embeddings a clip gives,
// a stream fed in odd pieces giving the same values, and damaged or different files refused with a
// reason that names them.
#include "embedding/speech_embedding.h"

#include "embedding/mel_front_end.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <onnx/onnx_pb.h>

#include "embedding_signals.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace zelvo {
namespace {

// Loads the model once for all the tests in the process. Initialising a function-local static is
// thread-safe, so several threads may call this; if loading throws, the static stays unset and the
// next call tries again.
const SpeechEmbedding& network() {
    static const std::unique_ptr<SpeechEmbedding> loaded = [] {
        std::string failure;
        auto embedding = SpeechEmbedding::load(SpeechEmbeddingModel::installed(), failure);
        if (!embedding) {
            throw std::runtime_error(failure);
        }
        return embedding;
    }();
    return *loaded;
}

TEST(SpeechEmbeddingModel, IsFoundWhereTheBuildTreeMirrorsTheInstall) {
    EXPECT_EQ(SpeechEmbeddingModel::folderBeside("/opt/zelvo/bin/zelvo"), "/opt/zelvo/share/zelvo/models");
    // A relative path gives no folder at all, not a guess based on the working directory.
    EXPECT_EQ(SpeechEmbeddingModel::folderBeside("bin/zelvo"), "");
    const SpeechEmbeddingModel model = SpeechEmbeddingModel::inFolder("/m");
    EXPECT_EQ(model.melSpectrogram, "/m/melspectrogram.onnx");
    EXPECT_EQ(model.embedding, "/m/embedding_model.onnx");
    // This test runs from build/tests, so it finds build/share/zelvo/models.
    const char* build = std::getenv("ZELVO_BINARY_DIR");
    // Has to stop the test here: building a path from a null pointer is undefined.
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(SpeechEmbeddingModel::installed().melSpectrogram,
              std::filesystem::path(build) / "share/zelvo/models/melspectrogram.onnx");
    EXPECT_NO_THROW(network());
}

// The first embedding needs 12800 samples, ten blocks of 1280, and each further block adds one. So
// from 12800 on the count is samples / 1280 - 9, rounded down first: 48000 / 1280 gives 37, and 37
// - 9 = 28. The cases sit on either side of each step.
TEST(SpeechEmbedding, GivesTheFirstEmbeddingAfterItsWindowThenOneEvery80Ms) {
    struct Case {
        std::size_t samples, embeddings;
    };
    for (const Case c : {Case{0, 0}, Case{1279, 0}, Case{12799, 0}, Case{12800, 1}, Case{14079, 1},
                         Case{14080, 2}, Case{48000, 28}}) {
        const auto samples = test::whiteNoise(static_cast<double>(c.samples) / 16000);
        // The count went through seconds and back; this catches a sample lost to rounding, which
        // would spoil the boundary cases.
        ASSERT_EQ(samples.size(), c.samples);
        EXPECT_EQ(network().embedClip(samples).size(), c.embeddings) << c.samples << " samples";
    }
}

// Embedding 8 ends at sample 1280 · 18 and its first mel block starts at 1280 · 8 - 352: what lies
// outside changes other embeddings only.
TEST(SpeechEmbedding, AnEmbeddingHearsOnlyItsOwnStretchOfSound) {
    const auto sound = test::whiteNoise(3);
    const auto other = test::sineSweep(3);
    const auto original = network().embedClip(sound);
    ASSERT_EQ(original.size(), 28u);
    // Samples 9888 up to, but not including, 23040: 13152 in all.
    const std::size_t start = 1280 * 8 - 352, end = 1280 * 18;
    ASSERT_EQ(end - start, kEmbeddingSpan + 640);

    auto before = sound;
    std::copy(other.begin(), other.begin() + start, before.begin());
    const auto changedBefore = network().embedClip(before);
    // Embedding 7 starts one block earlier and so hears the replaced sound. Without this check,
    // the equalities below would also hold if the replacement had no effect.
    EXPECT_NE(changedBefore[7], original[7]);
    for (std::size_t i = 8; i < original.size(); ++i) {
        // Exact equality is meant: the same samples must give the same bits, whatever came before
        // them.
        EXPECT_EQ(changedBefore[i], original[i]) << "embedding " << i;
    }

    auto after = sound;
    std::copy(other.begin() + end, other.end(), after.begin() + end);
    const auto changedAfter = network().embedClip(after);
    // Embedding 9 ends at 1280 * 19 = 24320, so it takes in 1280 of the replaced samples.
    EXPECT_NE(changedAfter[9], original[9]);
    for (std::size_t i = 0; i <= 8; ++i) {
        EXPECT_EQ(changedAfter[i], original[i]) << "embedding " << i;
    }
}

TEST(SpeechEmbedding, StreamInAnyPiecesEqualsTheClip) {
    const auto sweep = test::sineSweep(2.5);
    auto sound = test::whiteNoise(1.5, 0.05);
    sound.insert(sound.end(), sweep.begin(), sweep.end());
    const auto clip = network().embedClip(sound);
    // 24000 samples of noise and 40000 of sweep make 64000, which is 50 blocks: 50 - 9 = 41.
    ASSERT_EQ(clip.size(), 41u);

    // Sizes around one block, a single sample at a time, and the whole sound at once. {12799, 1}
    // stops one sample short of the first embedding and then completes it.
    const std::vector<std::vector<std::size_t>> pieces = {
        {1}, {7}, {1279}, {1280}, {1281}, {12799, 1}, {333, 4096, 17}, {sound.size()}};
    for (const auto& sizes : pieces) {
        const auto stream = network().stream();
        std::vector<Embedding> taken;
        std::size_t at = 0;
        for (std::size_t i = 0; at < sound.size(); ++i) {
            // The sizes are used in rotation, and the last piece is cut to what is left of the
            // sound.
            const std::size_t size = std::min(sizes[i % sizes.size()], sound.size() - at);
            stream->append(std::span(sound).subspan(at, size));
            at += size;
            const auto more = stream->take();
            // Each embedding is handed out as soon as its last block is in.
            EXPECT_EQ(taken.size() + more.size(), at < 12800 ? 0 : at / 1280 - 9) << "after " << at;
            taken.insert(taken.end(), more.begin(), more.end());
        }
        EXPECT_EQ(taken, clip) << "pieces of " << sizes[0] << (sizes.size() > 1 ? "…" : "");
        // take() gives each embedding once, so nothing is left after the last round.
        EXPECT_TRUE(stream->take().empty());
    }
}

// Feeds the two streams in turns, 1000 samples each, so leftover samples or layer state kept in
// the shared network would mix the sounds. Nothing is taken until the end, so the finished
// embeddings also have to queue up in their own stream.
TEST(SpeechEmbedding, TwoStreamsDoNotShareState) {
    const auto noise = test::whiteNoise(2);
    const auto sweep = test::sineSweep(2);
    const auto a = network().stream();
    const auto b = network().stream();
    for (std::size_t at = 0; at < noise.size(); at += 1000) {
        const std::size_t size = std::min<std::size_t>(1000, noise.size() - at);
        a->append(std::span(noise).subspan(at, size));
        b->append(std::span(sweep).subspan(at, size));
    }
    EXPECT_EQ(a->take(), network().embedClip(noise));
    EXPECT_EQ(b->take(), network().embedClip(sweep));
}

// The capture thread streams while learning embeds clips on another: they share only the weights.
TEST(SpeechEmbedding, StreamsAndClipsOnSeveralThreadsAtOnce) {
    const auto noise = test::whiteNoise(1.5);
    const auto expected = network().embedClip(noise);
    // Sized before the threads start: each one writes only its own element, and the vector is not
    // resized under them.
    std::vector<std::vector<Embedding>> results(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // `i` is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            // Even threads embed the whole clip and odd ones stream it, so both ways run at the
            // same time.
            if (i % 2 == 0) {
                results[i] = network().embedClip(noise);
                return;
            }
            const auto stream = network().stream();
            for (std::size_t at = 0; at < noise.size(); at += 1280) {
                // 24000 samples are 18 blocks and 960 over, so the last piece is short.
                stream->append(std::span(noise).subspan(at, std::min<std::size_t>(1280, noise.size() - at)));
                const auto more = stream->take();
                results[i].insert(results[i].end(), more.begin(), more.end());
            }
        });
    }
    for (auto& thread : threads) {
        // Joining comes before the results are read, and a thread still joinable when destroyed
        // would end the program.
        thread.join();
    }
    for (const auto& result : results) {
        EXPECT_EQ(result, expected);
    }
}

TEST(SpeechEmbedding, SilenceAndNonFiniteSamplesDoNotCrash) {
    const std::vector<float> silence(16000, 0.0f);
    const auto quiet = network().embedClip(silence);
    // 16000 samples hold 12 whole blocks: 12 - 9 = 3.
    ASSERT_EQ(quiet.size(), 3u);
    // The mel stage takes a logarithm, and the logarithm of zero energy is minus infinity unless a
    // floor is applied first.
    EXPECT_TRUE(std::all_of(quiet[0].begin(), quiet[0].end(), [](float v) { return std::isfinite(v); }));
    EXPECT_EQ(quiet[0], quiet[2]);  // nothing changes in silence

    std::vector<float> broken = test::whiteNoise(1);
    broken[5000] = std::numeric_limits<float>::quiet_NaN();
    broken[9000] = std::numeric_limits<float>::infinity();
    // Only the count is checked: what values a NaN or an infinity leads to is left open.
    EXPECT_EQ(network().embedClip(broken).size(), 3u);
}

// --- Files that are missing, damaged or another network ---

onnx::NodeProto& nodeOf(onnx::ModelProto& model, const std::string& op, int which = 0) {
    for (auto& node : *model.mutable_graph()->mutable_node()) {
        // `which` counts from zero among the nodes of this op, in file order, so nodeOf(m, "Conv",
        // 1) is the second Conv. The && stops at other ops, so only matching nodes count it down.
        if (node.op_type() == op && which-- == 0) {
            return node;
        }
    }
    // Throwing keeps a test from going on with an undamaged model when the node is not there. The
    // two helpers below do the same.
    throw std::runtime_error("no " + op);
}

onnx::AttributeProto& attributeOf(onnx::NodeProto& node, const std::string& name) {
    // Returns a reference into the model, so the caller's change is made in place and is there
    // when the model is serialized.
    for (auto& a : *node.mutable_attribute()) {
        if (a.name() == name) {
            return a;
        }
    }
    throw std::runtime_error("no attribute " + name);
}

onnx::TensorProto& initializerOf(onnx::ModelProto& model, const std::string& name) {
    for (auto& t : *model.mutable_graph()->mutable_initializer()) {
        if (t.name() == name) {
            return t;
        }
    }
    throw std::runtime_error("no initializer " + name);
}

TEST(SpeechEmbeddingFiles, DamagedOrDifferentFilesAreRefusedNamingTheFile) {
    const test::TemporaryDirectory dir("zelvo-embedding");
    const SpeechEmbeddingModel good = SpeechEmbeddingModel::installed();
    const std::string melBytes = test::readFile(good.melSpectrogram);
    const std::string embeddingBytes = test::readFile(good.embedding);
    ASSERT_EQ(melBytes.size(), 1087958u);
    ASSERT_EQ(embeddingBytes.size(), 1326578u);
    // A fixed seed gives the same 4096 bytes on every run.
    const std::string random = [] {
        std::mt19937 generator(3);
        std::string bytes(4096, '\0');
        for (char& b : bytes) {
            b = static_cast<char>(generator());
        }
        return bytes;
    }();

    // Which of the two files is damaged; the other is written intact.
    enum class Damaged { Mel, Embedding };
    using Edit = std::function<void(onnx::ModelProto&)>;
    struct Case {
        const char* what;
        Damaged file;
        std::function<std::string()> bytes;  // the damaged file's contents; none: the file is absent
        const char* reason;                  // part of the reason given
    };
    // Returns a function, so parsing and editing happen only when the case is run. Both arguments
    // are captured by copy and remain usable after this call.
    const auto edited = [](const std::string& original, Edit edit) {
        return [original, edit] {
            onnx::ModelProto model;
            // A failure here means the installed file itself is unreadable, so it throws and is
            // not mistaken for the refusal being tested.
            if (!model.ParseFromString(original)) {
                throw std::runtime_error("cannot parse the model");
            }
            edit(model);
            return model.SerializeAsString();
        };
    };
    const auto bytes = [](std::string b) { return [b] { return b; }; };
    const std::vector<Case> cases = {
        {"missing", Damaged::Mel, nullptr, "is missing: run scripts/install-deps.sh"},
        {"missing", Damaged::Embedding, nullptr, "is missing: run scripts/install-deps.sh"},
        {"empty", Damaged::Mel, bytes(""), "the ONNX model has no graph"},
        {"cut after 100 bytes", Damaged::Mel, bytes(melBytes.substr(0, 100)), "not an ONNX model"},
        {"cut in half", Damaged::Mel, bytes(melBytes.substr(0, melBytes.size() / 2)), "not an ONNX model"},
        {"one byte short", Damaged::Embedding, bytes(embeddingBytes.substr(0, embeddingBytes.size() - 1)),
         "not an ONNX model"},
        {"cut in half", Damaged::Embedding, bytes(embeddingBytes.substr(0, embeddingBytes.size() / 2)),
         "not an ONNX model"},
        {"random bytes", Damaged::Embedding, bytes(random), "not an ONNX model"},
        {"the embedding network in its place", Damaged::Mel, bytes(embeddingBytes),
         "differs from the expected"},
        {"the mel network in its place", Damaged::Embedding, bytes(melBytes), "differs from the expected"},
        {"a DFT stepping 128 samples", Damaged::Mel,
         edited(melBytes,
                [](onnx::ModelProto& m) { attributeOf(nodeOf(m, "Conv", 1), "strides").set_ints(0, 128); }),
         "the DFT is not 512 samples every 160"},
        {"mel weights of another shape", Damaged::Mel,
         edited(melBytes, [](onnx::ModelProto& m) { initializerOf(m, "1.melW").set_dims(1, 31); }),
         "have the shape [257,31], not [257,32]"},
        {"mel weights cut short", Damaged::Mel,
         edited(melBytes,
                [](onnx::ModelProto& m) { initializerOf(m, "1.melW").mutable_raw_data()->resize(1000); }),
         "hold 1000 bytes, not 32896"},
        {"no logarithm", Damaged::Mel,
         edited(melBytes, [](onnx::ModelProto& m) { nodeOf(m, "Log").set_op_type("Exp"); }),
         "is Exp, not Log"},
        {"the floor taken from another value", Damaged::Mel,
         edited(melBytes, [](onnx::ModelProto& m) { nodeOf(m, "Clip", 1).set_input(0, "onnx::Sub_32"); }),
         "does not take onnx::ReduceMax_31"},
        {"a Relu for a LeakyRelu", Damaged::Embedding,
         edited(embeddingBytes, [](onnx::ModelProto& m) { nodeOf(m, "LeakyRelu", 4).set_op_type("Relu"); }),
         "the unsupported op Relu"},
        {"a convolution padded along time", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) { attributeOf(nodeOf(m, "Conv", 1), "pads").set_ints(0, 1); }),
         "pads along time"},
        {"a strided convolution", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) { attributeOf(nodeOf(m, "Conv", 3), "strides").set_ints(0, 2); }),
         "is not a plain convolution"},
        {"weights cut short", Damaged::Embedding,
         edited(
             embeddingBytes,
             [](onnx::ModelProto& m) {
                 // One float short of the full 27648 bytes, and still a whole number of floats, so
                 // a check for divisibility by four would not notice.
                 initializerOf(m, "model/conv2d_5/Conv2D_weights_fused_bn").mutable_raw_data()->resize(27644);
             }),
         "hold 27644 bytes, not 27648"},
        {"weights claiming 2^72 values", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) {
                    // 2^24 three times over is 2^72, which wraps to 0 in 64-bit arithmetic. A size
                    // check that simply multiplied the dimensions would be misled, so the shape
                    // itself has to be refused.
                    auto& weights = initializerOf(m, "model/conv2d/Conv2D_weights_fused_bn");
                    weights.set_dims(0, std::int64_t{1} << 24);
                    weights.set_dims(2, std::int64_t{1} << 24);
                    weights.set_dims(3, std::int64_t{1} << 24);
                }),
         "have the shape [16777216,1,16777216,16777216], not [-1,1,-1,-1]"},
        {"a shape claiming 2^59 integers", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) {
                    // At eight bytes each that would be 2^62 bytes, so the claim has to be refused
                    // before anything is allocated for it.
                    initializerOf(m, "new_shape__262").set_dims(0, std::int64_t{1} << 59);
                }),
         "'new_shape__262' holds the wrong number of integers"},
        {"a layer skipped", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) {
                    // Every weight and shape stays valid; only the name of the input changes. The
                    // loader can notice this only by following the names from layer to layer.
                    nodeOf(m, "Conv", 7).set_input(0, "model/leaky_re_lu_6/LeakyRelu:0");
                }),
         "does not follow the layer before it"},
        {"windows of 77 frames", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) {
                    // Changes only the declared shape of the graph's input; the nodes and weights
                    // stay as they were.
                    m.mutable_graph()
                        ->mutable_input(0)
                        ->mutable_type()
                        ->mutable_tensor_type()
                        ->mutable_shape()
                        ->mutable_dim(1)
                        ->set_dim_value(77);
                }),
         "does not begin by reading the frames as one channel"},
        {"a pooling that overlaps", Damaged::Embedding,
         edited(embeddingBytes,
                [](onnx::ModelProto& m) { attributeOf(nodeOf(m, "MaxPool", 0), "strides").set_ints(0, 1); }),
         "is not a pooling that steps by its own size"},
    };
    for (const Case& c : cases) {
        // "missing" and "cut in half" occur once for each file, so the suffix keeps their folders
        // apart.
        const auto folder = dir / (std::string(c.what) + (c.file == Damaged::Mel ? " mel" : " embedding"));
        std::filesystem::create_directories(folder);
        const SpeechEmbeddingModel model = SpeechEmbeddingModel::inFolder(folder);
        const auto& damaged = c.file == Damaged::Mel ? model.melSpectrogram : model.embedding;
        // The other file is good, so the reason has to name the damaged one.
        test::writeFile(c.file == Damaged::Mel ? model.embedding : model.melSpectrogram,
                        c.file == Damaged::Mel ? embeddingBytes : melBytes);
        // An empty function leaves the file out, which is the "missing" case.
        if (c.bytes) {
            test::writeFile(damaged, c.bytes());
        }
        std::string failure;
        EXPECT_EQ(SpeechEmbedding::load(model, failure), nullptr) << folder.filename();
        EXPECT_NE(failure.find(damaged.string()), std::string::npos) << folder.filename() << ": " << failure;
        EXPECT_NE(failure.find(c.reason), std::string::npos) << folder.filename() << ": " << failure;
    }
}

// The DFT weights are taken as an FFT only while they are one; weights a little off are multiplied out
// as they stand, and both ways give the same frames.
TEST(MelFrontEnd, WeightsThatAreNoLongerADftAreMultipliedOutAsTheyStand) {
    std::string failure;
    auto model = onnxfile::read(SpeechEmbeddingModel::installed().melSpectrogram, failure);
    ASSERT_TRUE(model) << failure;
    // Built from the untouched weights, so it has to come before the edit below.
    const MelFrontEnd fast(model->graph());
    std::string& imaginary = *initializerOf(*model, "0.stft.conv_imag.weight").mutable_raw_data();
    const float changed = 1e-3f;  // bin 0, sample 5: a DFT has 0 there
    // Bin 0 comes first in the tensor, so its sample 5 lies 20 bytes in. The change adds at most a
    // thousandth of one sample to that bin.
    std::memcpy(imaginary.data() + 5 * sizeof(float), &changed, sizeof(float));
    const MelFrontEnd multiplied(model->graph());
    EXPECT_TRUE(fast.fast());
    // Without this check the comparison below could be between two FFTs and prove nothing about
    // the other path.
    EXPECT_FALSE(multiplied.fast());

    for (const auto& sound : {test::sineSweep(0.2), test::whiteNoise(0.2)}) {
        std::vector<float> a(kMelFramesPerBlock * kMelBands), b(a.size());
        // Both calls get the same single block. The 3200 samples made here have to cover it, since
        // first() must not ask for more than there is.
        fast.block(std::span(sound).first(kMelBlockSamples), a);
        multiplied.block(std::span(sound).first(kMelBlockSamples), b);
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Near, not equal: the two ways add in a different order, so they round differently,
            // and one weight differs.
            EXPECT_NEAR(a[i], b[i], 1e-5) << "value " << i;
        }
    }
}

// A model path that holds something else is said to be that, not "missing"; a FIFO is never
// opened (its read would wait for a writer).
TEST(SpeechEmbeddingFiles, AFolderForAFileOrAnUnknownLocationIsRefused) {
    // The embedding file is never written here, so the message has to be about the mel file, which
    // is also absent or wrong.
    const test::TemporaryDirectory dir("zelvo-embedding");
    const std::filesystem::path mel = dir / "melspectrogram.onnx";
    const struct {
        const char* name;
        // Puts the thing named by the case at the mel path, which is empty when this runs.
        std::function<void()> arrange;
        std::string said;
    } cases[] = {
        {"nothing", [] {}, mel.string() + " is missing: run scripts/install-deps.sh"},
        {"a folder", [&] { std::filesystem::create_directories(mel); },
         mel.string() + " is a folder, not a file"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(mel.c_str(), 0600), 0); },
         mel.string() + " is a named pipe (FIFO), not a file"},
        {"a link to nowhere", [&] { std::filesystem::create_symlink(dir / "gone", mel); },
         mel.string() + " is missing"},
    };
    std::string failure;
    for (const auto& c : cases) {
        // Adds the case's name to a failure, since the checks below are the same for each.
        SCOPED_TRACE(c.name);
        // Clears what the previous case left; mkfifo and create_symlink fail on a path that
        // exists. A link is removed itself, not followed.
        std::filesystem::remove_all(mel);
        c.arrange();
        EXPECT_EQ(SpeechEmbedding::load(SpeechEmbeddingModel::inFolder(dir.path()), failure), nullptr);
        EXPECT_NE(failure.find(c.said), std::string::npos) << failure;
    }
    // Default-made paths are empty, so there is no file to name and the message speaks of the
    // location instead.
    EXPECT_EQ(SpeechEmbedding::load(SpeechEmbeddingModel{}, failure), nullptr);
    EXPECT_NE(failure.find("Zelvo's own location is unknown"), std::string::npos) << failure;
}

}  // namespace
}  // namespace zelvo
