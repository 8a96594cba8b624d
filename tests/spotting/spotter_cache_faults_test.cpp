// SPDX-License-Identifier: Apache-2.0
// Spotter files that the user did not write: a head or bank planted by another user, one that others
// can change, and symbolic links to files or folders elsewhere are not used (and said once); the
// folders the cache makes are private. Changing a file's owner needs root; as another user those
// cases are skipped.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "spotting/spotter_cache.h"
#include "support/file_text.h"
#include "support/temporary_directory.h"

namespace zelvo::spotting {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

SpotterHead head(const std::string& phrase = "민수") {
    return SpotterHead(phrase, {phrase, phrase + "야"}, kStackedInputSize, 2);
}

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class SpotterCacheFaults : public ::testing::Test {
protected:
    fs::path base() const { return m_dir.path(); }
    fs::path folder() const { return base() / "spotter"; }
    SpotterCache cache() const { return SpotterCache(folder(), "model-a"); }

private:
    test::TemporaryDirectory m_dir{"zelvo-spotter-faults"};
};

// Each case starts from a cache holding a good head and bank, then changes one thing.
TEST_F(SpotterCacheFaults, FilesAndFoldersNotTheUsersOwnAreNotUsed) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        bool needsRoot;
        // Given the cache and its folder.
        std::function<void(const SpotterCache&, const fs::path&)> plant;
        bool folderRefused;  // then nothing can be stored either
    } cases[] = {
        {"head of another user", true,
         [](const SpotterCache& c, const fs::path&) {
             ASSERT_EQ(::chown(c.headPath("민수").c_str(), kNobody, kNobody), 0);
         },
         false},
        {"bank of another user", true,
         [](const SpotterCache& c, const fs::path&) {
             ASSERT_EQ(::chown(c.bankPath().c_str(), kNobody, kNobody), 0);
         },
         false},
        {"head anyone can write", false,
         [](const SpotterCache& c, const fs::path&) { fs::permissions(c.headPath("민수"), fs::perms(0666)); },
         false},
        {"head the group can write", false,
         [](const SpotterCache& c, const fs::path&) { fs::permissions(c.headPath("민수"), fs::perms(0620)); },
         false},
        {"bank anyone can write", false,
         [](const SpotterCache& c, const fs::path&) { fs::permissions(c.bankPath(), fs::perms(0646)); },
         false},
        {"head that is a link to a head elsewhere", false,
         [](const SpotterCache& c, const fs::path& folder) {
             fs::rename(c.headPath("민수"), folder.parent_path() / "elsewhere.bin");
             fs::create_symlink(folder.parent_path() / "elsewhere.bin", c.headPath("민수"));
         },
         false},
        {"folder that is a link to a folder elsewhere", false,
         [](const SpotterCache&, const fs::path& folder) {
             fs::rename(folder, folder.parent_path() / "elsewhere");
             fs::create_symlink(folder.parent_path() / "elsewhere", folder);
         },
         true},
        {"folder of another user", true,
         [](const SpotterCache&, const fs::path& folder) {
             ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
         },
         true},
        {"folder anyone can write", false,
         [](const SpotterCache&, const fs::path& folder) { fs::permissions(folder, fs::perms(0777)); }, true},
        {"folder the group can write", false,
         [](const SpotterCache&, const fs::path& folder) { fs::permissions(folder, fs::perms(0770)); }, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && !root) {
            continue;
        }
        // A folder of each case's own: what is said once is said once per file or folder.
        const fs::path caseFolder = base() / std::to_string(++n) / "spotter";
        fs::create_directories(caseFolder.parent_path());
        const auto cache = [&] { return SpotterCache(caseFolder, "model-a"); };
        const SpotterCache store = cache();
        store.storeHead(head());
        store.storeBank(Eigen::MatrixXf::Ones(static_cast<Eigen::Index>(kStackedInputSize), 3));
        ASSERT_TRUE(store.loadHead("민수").has_value());
        ASSERT_TRUE(store.loadBank(kStackedInputSize).has_value());

        c.plant(store, caseFolder);
        ::testing::internal::CaptureStderr();
        const SpotterCache planted = cache();
        EXPECT_FALSE(planted.loadHead("민수").has_value() && planted.loadBank(kStackedInputSize).has_value());
        // Looked at again and again (every start of detection), it is said once.
        planted.loadHead("민수");
        planted.loadBank(kStackedInputSize);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_THAT(said, ::testing::HasSubstr("zelvo: phrase spotter cache: ")) << said;

        if (c.folderRefused) {
            EXPECT_THROW(planted.storeHead(head()), CacheError);
            // Learning asks first, so nothing is learned that could not be kept.
            EXPECT_THROW(planted.lockHead("민수"), CacheError);
        } else {
            // Learned again, the user's own head replaces the planted file.
            planted.storeHead(head());
            planted.storeBank(Eigen::MatrixXf::Ones(static_cast<Eigen::Index>(kStackedInputSize), 3));
            EXPECT_TRUE(planted.loadHead("민수").has_value());
            EXPECT_TRUE(planted.loadBank(kStackedInputSize).has_value());
        }
    }
}

// The cache makes its folders 0700, the default one's "zelvo" parent too, and closes a folder of
// its own that an older version left readable by everyone; a folder does not move under it.
TEST_F(SpotterCacheFaults, FoldersAreMadePrivate) {
    cache().storeHead(head());
    EXPECT_EQ(modeOf(folder()), 0700U);
    EXPECT_EQ(modeOf(cache().headPath("민수")), 0600U);

    fs::permissions(folder(), fs::perms(0755));
    EXPECT_TRUE(cache().loadHead("민수").has_value());
    EXPECT_EQ(modeOf(folder()), 0700U);

    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("XDG_CACHE_HOME", (base() / "home-cache").c_str(), 1);
    const SpotterCache standard(SpotterCache::defaultFolder(), "model-a");
    standard.storeHead(head());
    EXPECT_EQ(modeOf(base() / "home-cache" / "zelvo"), 0700U);
    EXPECT_EQ(modeOf(base() / "home-cache" / "zelvo" / "spotter"), 0700U);
    // A link in place of Zelvo's own folder is not followed.
    fs::rename(base() / "home-cache" / "zelvo", base() / "moved");
    fs::create_symlink(base() / "moved", base() / "home-cache" / "zelvo");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(SpotterCache(SpotterCache::defaultFolder(), "model-a").loadHead("민수").has_value());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("symbolic link"));
    if (old != nullptr) {
        ::setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
}

// A FIFO or a folder under a file's name is neither waited on nor read.
TEST_F(SpotterCacheFaults, SpecialFilesAreNotRead) {
    cache().storeHead(head());
    fs::remove(cache().headPath("민수"));
    ASSERT_EQ(::mkfifo(cache().headPath("민수").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(cache().loadHead("민수").has_value());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("not a regular file"));
}

}  // namespace
}  // namespace zelvo::spotting
