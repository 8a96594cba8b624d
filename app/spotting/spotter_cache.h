// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>

#include "common/owned_folder.h"
#include "common/unique_fd.h"
#include "spotting/spotter_head.h"

namespace zelvo::spotting {

// The learned heads and the bank of ordinary speech, in `folder` ($XDG_CACHE_HOME/zelvo/spotter).
// Every file is keyed by the embedding model's checksum, so a new model relearns instead of reading
// heads made for another. A file that is missing, damaged, made for another phrase or of another
// shape than the model's reads as absent, never as an error: it is learned again.
// The folder (and, for the default one, its "zelvo" parent) is made 0700; a folder or file that is a
// symbolic link, someone else's, writable by others or larger than the learner writes is not used,
// and said once on standard error.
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
    // A lock on a file beside the phrase's head (closing it releases the lock; invalid when the file
    // cannot be made). Throws CacheError when the folder cannot be used, before anything is learned
    // that could not be kept.
    UniqueFd lockHead(std::string_view phrase) const;

    // Inputs of ordinary speech, one column each (the negatives every head shares).
    std::optional<Eigen::MatrixXf> loadBank(std::size_t inputSize) const;
    // Throws CacheError when the file cannot be written.
    void storeBank(const Eigen::MatrixXf& bank) const;
    std::filesystem::path bankPath() const;
    // The most inputs a bank holds (the learner thins a larger one to this), and so the largest
    // bank file.
    static constexpr std::size_t kMaxBankInputs = std::size_t{1} << 16;
    static std::size_t largestBankFileSize(std::size_t inputSize = kStackedInputSize);
    // The bank of talk (TalkBank) made to the plan `key` names.
    std::filesystem::path talkBankPath(std::string_view key) const;

    const std::filesystem::path& folder() const { return m_folder; }
    const std::string& modelChecksum() const { return m_modelChecksum; }

private:
    // The folder, checked (and made when `create`); nothing when it is missing or refused.
    std::optional<OwnedFolder> open(bool create, std::string& problem) const;
    std::optional<std::string> read(const std::filesystem::path& file, std::size_t maxSize) const;
    void write(const std::filesystem::path& file, std::string_view bytes) const;

    std::filesystem::path m_folder;
    std::string m_modelChecksum;
    // Opened as is, then the levels below it without following links.
    std::filesystem::path m_base;
    std::vector<std::string> m_levels;
};

struct CacheError {
    std::string description;
};

// A short hexadecimal digest of the files' bytes; empty when one cannot be read.
std::string fileChecksum(const std::filesystem::path& first, const std::filesystem::path& second);

// The key of a phrase in file names: a digest of its canonical (NFC, trimmed) text.
std::string phraseKey(std::string_view phrase);

}  // namespace zelvo::spotting
