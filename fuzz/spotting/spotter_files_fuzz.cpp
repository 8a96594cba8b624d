// SPDX-License-Identifier: Apache-2.0
// Head, bank and talk-bank files as the cache reads them: the input is written under a head's or the bank's
// name, either as it is or resealed (the file's magic before it and a right check sum after it, so
// that the fuzzer reaches the fields behind the check sum). Whatever loads must fit the model's input
// and the learner's limits, and a loaded head is run over a full context of embeddings; any head
// that parses is run over an input of its own size. Out-of-bounds reads show under the sanitizers.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "spotting/phrase_spotter.h"
#include "spotting/spotter_cache.h"
#include "spotting/spotter_head.h"
#include "spotting/talk_bank.h"

namespace {

using namespace zelvo;
using namespace zelvo::spotting;

constexpr std::string_view kHeadMagic = "ZELVO-SPOTTER-HEAD 1\n";
constexpr std::string_view kBankMagic = "ZELVO-SPOTTER-BANK 1\n";
constexpr std::string_view kTalkMagic = "ZELVO-SPOTTER-TALK 1\n";

// A private folder for the run, removed when it ends.
struct RunFolder {
    std::filesystem::path path;
    ~RunFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

const SpotterCache& cache() {
    static RunFolder folder;
    static const SpotterCache instance = [] {
        char pattern[] = "/tmp/zelvo-spotter-fuzz-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        folder.path = pattern;
        SpotterCache made(std::filesystem::path(pattern) / "spotter", "fuzz");
        made.storeBank(Eigen::MatrixXf::Zero(static_cast<Eigen::Index>(kStackedInputSize), 1));  // the folder
        return made;
    }();
    return instance;
}

std::string resealed(std::string_view magic, std::string_view body) {
    std::string bytes(magic);
    bytes += body;
    const std::uint64_t sum = checksum(bytes);
    bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    return bytes;
}

void runHead(const SpotterHead& head) {
    PhraseSpotter spotter;
    if (!spotter.addHead(head)) {
        std::abort();  // the cache handed out a head the spotter cannot run
    }
    Embedding embedding{};
    for (std::size_t step = 0; step < kStackedSteps + 2; ++step) {
        embedding.fill(static_cast<float>(step) - 3.0F);
        spotter.push(embedding);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool isHead = (data[0] & 1) != 0;
    const bool reseal = (data[0] & 2) != 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 4) != 0) {
        // The bank of talk: every segment that parses decodes to its steps of embeddings.
        const std::string talk = reseal ? resealed(kTalkMagic, input) : std::string(input);
        if (const auto bank = TalkBank::parse(talk)) {
            for (std::size_t i = 0; i < bank->segmentCount(); ++i) {
                const Eigen::MatrixXf steps = bank->decoded(i);
                if (static_cast<std::size_t>(steps.rows()) != kEmbeddingSize ||
                    static_cast<std::size_t>(steps.cols()) != bank->segment(i).steps || !steps.allFinite()) {
                    std::abort();
                }
            }
        }
        return 0;
    }
    const std::string bytes = reseal ? resealed(isHead ? kHeadMagic : kBankMagic, input) : std::string(input);

    const SpotterCache& files = cache();
    // Written as the user's own file, in the folder the cache made: only the contents are hostile.
    const auto path = isHead ? files.headPath("민수") : files.bankPath();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    if (isHead) {
        if (const auto head = files.loadHead("민수")) {
            if (head->inputSize() != kStackedInputSize || head->hiddenSize() > kMaxHiddenSize ||
                head->forms().empty() || head->forms().size() > kMaxForms) {
                std::abort();
            }
            runHead(*head);
        }
        if (const auto parsed = SpotterHead::parse(bytes)) {
            const std::vector<float> x(parsed->inputSize(), 0.5F);
            if (static_cast<std::size_t>(parsed->probabilities(x.data()).size()) != parsed->outputSize()) {
                std::abort();
            }
        }
    } else if (const auto bank = files.loadBank(kStackedInputSize)) {
        if (static_cast<std::size_t>(bank->rows()) != kStackedInputSize || bank->cols() == 0 ||
            static_cast<std::size_t>(bank->cols()) > SpotterCache::kMaxBankInputs || !bank->allFinite()) {
            std::abort();
        }
    }
    return 0;
}
