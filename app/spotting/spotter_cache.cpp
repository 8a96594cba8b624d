// SPDX-License-Identifier: Apache-2.0
#include "spotting/spotter_cache.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "common/utf8_text.h"
#include "matching/unicode_text.h"

namespace zelvo::spotting {
namespace {

// Keeps learned heads and the bank of inputs as checksummed files in one folder, and works out
// their names. Loads and stores go through read and write, which open the folder afresh through
// OwnedFolder each time and pass it just the file's name. Names join a phrase digest or bank
// version with the model checksum, so a change in either leads to another file. Loading answers
// nothing for whatever fails a check, while storing throws CacheError.
constexpr std::string_view kBankMagic = "ZELVO-SPOTTER-BANK 1\n";
// The bank's own version: synthesized sentences or voices changing means another bank.
constexpr std::string_view kBankVersion = "1";

// Fills the digits from the last to the first and keeps leading zeros, so every key has 16
// characters: 0x1f gives fourteen zeros and then "1f".
std::string hex(std::uint64_t v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = kDigits[v & 0xF];
        v >>= 4;
    }
    return out;
}

// Nothing for what is not a readable regular file (a folder in its place reads as absent too).
std::optional<std::string> readWhole(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return std::nullopt;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            return std::nullopt;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) {
            return std::nullopt;
        }
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both the file key and the comparison in loadHead use this form, so a phrase typed with outer
// spaces or decomposed letters finds the same head.
std::string canonical(std::string_view phrase) {
    return text::nfc(text::trimmed(text::sanitizedUtf8(phrase)));
}

// Said once per process for each file or folder left out, however often it is looked at.
void sayOnce(const std::string& problem) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard lock(mutex);
    // insert() tells whether the text is new, so the whole message is the key: two different
    // problems with one file are both said.
    if (said.insert(problem).second) {
        std::fprintf(stderr, "zelvo: phrase spotter cache: %s\n", utf8::escapedForOneLine(problem).c_str());
    }
}

}  // namespace

SpotterCache::SpotterCache(std::filesystem::path folder, std::string modelChecksum)
    : m_folder(std::move(folder)), m_modelChecksum(std::move(modelChecksum)) {
    // The default folder's "zelvo" level is Zelvo's own as well; the cache home above it is the
    // user's choice and is followed wherever it leads.
    const bool isDefault = !m_folder.empty() && m_folder == defaultFolder();
    // Splits the folder into a base and the levels to be checked. A default of
    // /home/u/.cache/zelvo/spotter gives base /home/u/.cache and levels "zelvo", "spotter";
    // another folder, /data/x/, gives base /data and the one level "x". An empty path leaves no
    // levels, which open() refuses.
    auto at = m_folder.lexically_normal();
    if (!at.has_filename()) {
        at = at.parent_path();  // a trailing separator
    }
    // Walks upwards, so each level goes in at the front to keep the outermost first, and m_base
    // ends as the parent of the last one taken.
    for (; m_levels.size() < (isDefault ? 2U : 1U) && at.has_filename(); at = at.parent_path()) {
        m_levels.insert(m_levels.begin(), at.filename().string());
        m_base = at.parent_path();
    }
}

std::optional<OwnedFolder> SpotterCache::open(bool create, std::string& problem) const {
    if (m_levels.empty()) {
        problem = "no cache folder";
        return std::nullopt;
    }
    if (create) {
        // The error is not looked at here: if the base could not be made, opening the folder below
        // it is what fails.
        std::error_code ec;
        std::filesystem::create_directories(m_base, ec);
    }
    auto folder = OwnedFolder::open(m_base, m_levels, create, problem);
    // No folder and no problem text means there is nothing to tell the user, so it stays silent;
    // the callers that must write supply their own message for that case.
    if (!folder && !problem.empty()) {
        // Unlike a file in it, the folder is not replaced by what is learned next: the user must act.
        problem += " (remove it, or make it the user's own with chmod 700)";
        sayOnce(problem + "; nothing learned is kept");
    }
    return folder;
}

std::optional<std::string> SpotterCache::read(const std::filesystem::path& file, std::size_t maxSize) const {
    std::string problem;
    const auto folder = open(false, problem);
    if (!folder) {
        return std::nullopt;
    }
    auto bytes = folder->read(file.filename().string(), maxSize, problem);
    // A file that is refused leaves a problem text and is said once; without such a text an absent
    // result passes silently to the caller, which learns again.
    if (!problem.empty()) {
        sayOnce(problem + "; it is not used, and is learned again");
    }
    return bytes;
}

void SpotterCache::write(const std::filesystem::path& file, std::string_view bytes) const {
    std::string problem;
    const auto folder = open(true, problem);
    if (!folder) {
        throw CacheError{problem.empty() ? "cannot open the folder " + m_folder.string() : problem};
    }
    // Mode 0600 keeps the file to its owner. A returned failure carries the system's error number,
    // which strerror puts into words.
    if (auto failure = folder->write(file.filename().string(), bytes, 0600)) {
        throw CacheError{failure->what + " " + file.string() + ": " + std::strerror(failure->error)};
    }
}

UniqueFd SpotterCache::lockHead(std::string_view phrase) const {
    std::string problem;
    const auto folder = open(true, problem);
    if (!folder) {
        throw CacheError{problem.empty() ? "cannot open the folder " + m_folder.string() : problem};
    }
    // The lock takes the head's name with .lock in place of .bin, so it differs by phrase, model
    // and format just as the head does.
    const auto head = headPath(phrase);
    return folder->openLockFile(head.stem().string() + ".lock");
}

std::filesystem::path SpotterCache::defaultFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    // Relative values are passed over, since they would make the cache depend on the working
    // directory: XDG_CACHE_HOME=cache falls through to HOME.
    if (cache != nullptr && cache[0] == '/') {
        return std::filesystem::path(cache) / "zelvo" / "spotter";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".cache" / "zelvo" / "spotter";
    }
    return {};
}

std::string phraseKey(std::string_view phrase) {
    return hex(checksum(canonical(phrase)));
}

std::filesystem::path SpotterCache::headPath(std::string_view phrase) const {
    // "-2": heads learned against the bank of talk, with an operating point; older ones are learned again.
    return m_folder / ("head-" + phraseKey(phrase) + "-" + m_modelChecksum + "-2.bin");
}

std::optional<SpotterHead> SpotterCache::loadHead(std::string_view phrase) const {
    const auto bytes = read(headPath(phrase), SpotterHead::largestFileSize());
    if (!bytes) {
        return std::nullopt;
    }
    // The key is only a digest, so the phrase inside the file is compared as well; two phrases
    // sharing a digest then cannot get each other's head.
    auto head = SpotterHead::parse(*bytes);
    // A head over inputs of another size would be read past the model's input.
    if (!head || head->phrase() != canonical(phrase) || head->inputSize() != kStackedInputSize) {
        return std::nullopt;
    }
    return head;
}

// The head's phrase must already be canonical: loadHead compares the stored text with the
// canonical one, and a head kept under any other spelling would read as absent.
void SpotterCache::storeHead(const SpotterHead& head) const {
    write(headPath(head.phrase()), head.serialize());
}

void SpotterCache::removeHead(std::string_view phrase) const {
    // The prefix stops before the model checksum and the format suffix, so files of older formats
    // go too.
    const std::string prefix = "head-" + phraseKey(phrase) + "-";
    std::string problem;
    const auto folder = open(false, problem);
    if (!folder) {
        return;
    }
    for (const std::string& name : folder->names()) {
        if (name.starts_with(prefix)) {
            folder->remove(name);
        }
    }
}

std::filesystem::path SpotterCache::bankPath() const {
    return m_folder / ("bank-" + std::string(kBankVersion) + "-" + m_modelChecksum + ".bin");
}

// Mirrors storeBank's layout: the magic, two 64-bit sizes, the floats and a 64-bit checksum. For
// an input size of 1000 that is 21 + 16 + 262144000 + 8 bytes.
std::size_t SpotterCache::largestBankFileSize(std::size_t inputSize) {
    return kBankMagic.size() + 2 * sizeof(std::uint64_t) + inputSize * kMaxBankInputs * sizeof(float) +
           sizeof(std::uint64_t);
}

std::filesystem::path SpotterCache::talkBankPath(std::string_view key) const {
    return m_folder / ("talk-" + std::string(key) + "-" + m_modelChecksum + ".bin");
}

std::optional<Eigen::MatrixXf> SpotterCache::loadBank(std::size_t inputSize) const {
    const auto bytes = read(bankPath(), largestBankFileSize(inputSize));
    const std::size_t header = kBankMagic.size() + 2 * sizeof(std::uint64_t);
    // This length check comes first because the fixed-offset copies below rely on the header and
    // the checksum being there.
    if (!bytes || bytes->size() < header + sizeof(std::uint64_t) ||
        bytes->compare(0, kBankMagic.size(), kBankMagic) != 0) {
        return std::nullopt;
    }
    const std::string_view body(bytes->data(), bytes->size() - sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    // memcpy, because these offsets need not be aligned for a 64-bit read.
    std::memcpy(&sum, bytes->data() + body.size(), sizeof sum);
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::memcpy(&rows, bytes->data() + kBankMagic.size(), sizeof rows);
    std::memcpy(&cols, bytes->data() + kBankMagic.size() + sizeof rows, sizeof cols);
    // Rows and columns are bounded before they are multiplied, so the product is compared with the
    // real length without wrapping and the matrix is not sized from a damaged field.
    if (sum != checksum(body) || rows != inputSize || cols == 0 || cols > kMaxBankInputs ||
        body.size() - header != rows * cols * sizeof(float)) {
        return std::nullopt;
    }
    Eigen::MatrixXf bank(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(cols));
    std::memcpy(bank.data(), body.data() + header, body.size() - header);
    if (!bank.allFinite()) {
        return std::nullopt;
    }
    return bank;
}

void SpotterCache::storeBank(const Eigen::MatrixXf& bank) const {
    if (static_cast<std::size_t>(bank.cols()) > kMaxBankInputs) {
        throw CacheError{"a bank of " + std::to_string(bank.cols()) + " inputs is larger than any kept"};
    }
    std::string bytes(kBankMagic);
    const std::uint64_t rows = static_cast<std::uint64_t>(bank.rows());
    const std::uint64_t cols = static_cast<std::uint64_t>(bank.cols());
    bytes.append(reinterpret_cast<const char*>(&rows), sizeof rows);
    bytes.append(reinterpret_cast<const char*>(&cols), sizeof cols);
    // Eigen stores this matrix by columns, so each input lies in one piece and loadBank can copy
    // the block back as it is. Numbers are written in the machine's own byte order.
    bytes.append(reinterpret_cast<const char*>(bank.data()),
                 static_cast<std::size_t>(bank.size()) * sizeof(float));
    const std::uint64_t sum = checksum(bytes);
    bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    write(bankPath(), bytes);
}

std::string fileChecksum(const std::filesystem::path& first, const std::filesystem::path& second) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto& path : {first, second}) {
        const auto bytes = readWhole(path);
        if (!bytes) {
            return {};
        }
        // The first file's hash seeds the second's, so the result depends on both files and on
        // their order.
        hash = checksum(*bytes, hash);
    }
    return hex(hash);
}

}  // namespace zelvo::spotting
