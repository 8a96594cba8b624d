// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs the real zelvo binary as a user does: arguments, stdin, stdout and stderr through files in a
// private directory.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temporary_directory.h"

// Gives each test a private directory and a way to run bin/zelvo under ZELVO_BINARY_DIR. SetUp
// finds the binary, and a failed assertion there keeps the test body from running. run() writes
// the input to a file, spawns the binary with its three standard streams on files, waits, and
// returns the exit status and both outputs as strings. Runs in one test share the names in, out
// and err, so each run replaces the files of the one before.
extern char** environ;

namespace zelvo::testing {

struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A file that can't be opened gives an empty string, so a caller can poll for one that doesn't
// exist yet.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// Counts newline characters: "a\nb" gives 1, as the unfinished last line is left out.
inline std::size_t lineCount(const std::string& s) {
    std::size_t n = 0;
    for (const char c : s) {
        n += c == '\n' ? 1 : 0;
    }
    return n;
}

class ZelvoCli : public ::testing::Test {
protected:
    void SetUp() override {
        const char* binaryDir = std::getenv("ZELVO_BINARY_DIR");
        ASSERT_NE(binaryDir, nullptr);
        m_zelvo = std::filesystem::path(binaryDir) / "bin" / "zelvo";
        ASSERT_TRUE(std::filesystem::exists(m_zelvo)) << m_zelvo;
    }

    // A private directory, removed after the test.
    const std::filesystem::path& dir() const { return m_dir.path(); }

    CliRun run(const std::vector<std::string>& args, const std::string& input = "") {
        const std::filesystem::path in = m_dir / "in", out = m_dir / "out", err = m_dir / "err";
        std::ofstream(in, std::ios::binary) << input;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> storage{m_zelvo.string()};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into storage, so storage must be complete before this loop and outlive the
        // spawn.
        for (auto& s : storage) {
            argv.push_back(s.data());
        }
        argv.push_back(nullptr);
        CliRun result;
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, m_zelvo.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) {
            return result;
        }
        int status = 0;
        // Output goes to files, not pipes, so waiting before reading can't block the child on a
        // full pipe.
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "zelvo died by a signal";
        // -1 can't be mistaken for an exit status, which is 0 to 255.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = slurp(out);
        result.err = slurp(err);
        return result;
    }

private:
    std::filesystem::path m_zelvo;
    test::TemporaryDirectory m_dir{"zelvo-cli-test"};
};

}  // namespace zelvo::testing
