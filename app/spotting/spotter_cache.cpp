#include "spotting/spotter_cache.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/atomic_file.h"
#include "matching/unicode_text.h"

namespace zelvo::spotting {
namespace {

constexpr std::string_view kBankMagic = "ZELVO-SPOTTER-BANK 1\n";
// The bank's own version: synthesized sentences or voices changing means another bank.
constexpr std::string_view kBankVersion = "1";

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

std::string canonical(std::string_view phrase) {
    return text::nfc(text::trimmed(text::sanitizedUtf8(phrase)));
}

void write(const std::filesystem::path& folder, const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        throw CacheError{"cannot make the folder " + folder.string() + ": " + ec.message()};
    }
    if (auto failure = writeFileAtomically(path, bytes, 0600)) {
        throw CacheError{failure->what + " " + path.string() + ": " + std::strerror(failure->error)};
    }
}

}  // namespace

SpotterCache::SpotterCache(std::filesystem::path folder, std::string modelChecksum)
    : m_folder(std::move(folder)), m_modelChecksum(std::move(modelChecksum)) {}

std::filesystem::path SpotterCache::defaultFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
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
    const auto bytes = readWhole(headPath(phrase));
    if (!bytes) {
        return std::nullopt;
    }
    auto head = SpotterHead::parse(*bytes);
    if (!head || head->phrase() != canonical(phrase)) {
        return std::nullopt;
    }
    return head;
}

void SpotterCache::storeHead(const SpotterHead& head) const {
    write(m_folder, headPath(head.phrase()), head.serialize());
}

void SpotterCache::removeHead(std::string_view phrase) const {
    const std::string prefix = "head-" + phraseKey(phrase) + "-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

std::filesystem::path SpotterCache::bankPath() const {
    return m_folder / ("bank-" + std::string(kBankVersion) + "-" + m_modelChecksum + ".bin");
}

std::filesystem::path SpotterCache::talkBankPath(std::string_view key) const {
    return m_folder / ("talk-" + std::string(key) + "-" + m_modelChecksum + ".bin");
}

std::optional<Eigen::MatrixXf> SpotterCache::loadBank(std::size_t inputSize) const {
    const auto bytes = readWhole(bankPath());
    const std::size_t header = kBankMagic.size() + 2 * sizeof(std::uint64_t);
    if (!bytes || bytes->size() < header + sizeof(std::uint64_t) ||
        bytes->compare(0, kBankMagic.size(), kBankMagic) != 0) {
        return std::nullopt;
    }
    const std::string_view body(bytes->data(), bytes->size() - sizeof(std::uint64_t));
    std::uint64_t sum = 0;
    std::memcpy(&sum, bytes->data() + body.size(), sizeof sum);
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::memcpy(&rows, bytes->data() + kBankMagic.size(), sizeof rows);
    std::memcpy(&cols, bytes->data() + kBankMagic.size() + sizeof rows, sizeof cols);
    if (sum != checksum(body) || rows != inputSize || cols == 0 || cols > (1U << 24) ||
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
    std::string bytes(kBankMagic);
    const std::uint64_t rows = static_cast<std::uint64_t>(bank.rows());
    const std::uint64_t cols = static_cast<std::uint64_t>(bank.cols());
    bytes.append(reinterpret_cast<const char*>(&rows), sizeof rows);
    bytes.append(reinterpret_cast<const char*>(&cols), sizeof cols);
    bytes.append(reinterpret_cast<const char*>(bank.data()),
                 static_cast<std::size_t>(bank.size()) * sizeof(float));
    const std::uint64_t sum = checksum(bytes);
    bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    write(m_folder, bankPath(), bytes);
}

std::string fileChecksum(const std::filesystem::path& first, const std::filesystem::path& second) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const auto& path : {first, second}) {
        const auto bytes = readWhole(path);
        if (!bytes) {
            return {};
        }
        hash = checksum(*bytes, hash);
    }
    return hex(hash);
}

}  // namespace zelvo::spotting
