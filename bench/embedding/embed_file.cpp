// SPDX-License-Identifier: Apache-2.0
// embed_file MODEL_DIR IN.f32 OUT.f32: the embeddings of a file of float samples (16 kHz), 96 floats
// each, the same interface as tests/embedding/reference_embeddings.mjs, so the two run side by side.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "embedding/speech_embedding.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_file MODEL_DIR IN.f32 OUT.f32\n";
        return 2;
    }
    std::string failure;
    const auto network =
        zelvo::SpeechEmbedding::load(zelvo::SpeechEmbeddingModel::inFolder(argv[1]), failure);
    if (!network) {
        std::cerr << failure << "\n";
        return 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
    const auto embeddings = network->embedClip(samples);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(embeddings.data()),
              static_cast<std::streamsize>(embeddings.size() * sizeof(zelvo::Embedding)));
    return out ? 0 : 1;
}
