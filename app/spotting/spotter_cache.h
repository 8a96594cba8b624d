#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <Eigen/Core>

#include "spotting/spotter_head.h"

namespace zelvo::spotting {

// The learned heads and the bank of ordinary speech, in `folder` ($XDG_CACHE_HOME/zelvo/spotter).
// Every file is keyed by the embedding model's checksum, so a new model relearns instead of reading
// heads made for another. A file that is missing, damaged or made for another phrase reads as absent,
// never as an error: it is learned again.
class SpotterCache {
public:
    SpotterCache(std::filesystem::path folder, std::string modelChecksum);

    // $XDG_CACHE_HOME/zelvo/spotter, else ~/.cache/zelvo/spotter; empty when neither is known.
    static std::filesystem::path defaultFolder();

    std::optional<SpotterHead> loadHead(std::string_view phrase) const;
    // Throws CacheError when the file cannot be written.
    void storeHead(const SpotterHead& head) const;
    // Removes the phrase's heads for every model.
    void removeHead(std::string_view phrase) const;
    std::filesystem::path headPath(std::string_view phrase) const;

    // Inputs of ordinary speech, one column each (the negatives every head shares).
    std::optional<Eigen::MatrixXf> loadBank(std::size_t inputSize) const;
    void storeBank(const Eigen::MatrixXf& bank) const;
    std::filesystem::path bankPath() const;
    // The bank of talk (TalkBank) made to the plan `key` names.
    std::filesystem::path talkBankPath(std::string_view key) const;

    const std::filesystem::path& folder() const { return m_folder; }
    const std::string& modelChecksum() const { return m_modelChecksum; }

private:
    std::filesystem::path m_folder;
    std::string m_modelChecksum;
};

struct CacheError {
    std::string description;
};

// A short hexadecimal digest of the files' bytes; empty when one cannot be read.
std::string fileChecksum(const std::filesystem::path& first, const std::filesystem::path& second);

// The key of a phrase in file names: a digest of its canonical (NFC, trimmed) text.
std::string phraseKey(std::string_view phrase);

}  // namespace zelvo::spotting
