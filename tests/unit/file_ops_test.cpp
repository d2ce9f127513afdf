// Whole files: reading one, and a replacement that never writes through links, never widens
// permissions, leaves the old file on failure and never mixes two saves.
#include "os/file_ops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/platform.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace fs = std::filesystem;
using test::temp_dir;

TEST(FileOps, ReadsEveryByte) {
  temp_dir dir;
  // Longer than one read, and bytes that a text mode would change or stop at.
  std::string bytes(40000, 'x');
  bytes.replace(100, 6, std::string("\0\r\n\x1a\n\xff", 6));
  const auto got = read_whole_file(dir.write("bytes", bytes));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, bytes);
}

TEST(FileOps, AMissingFileIsNotAFailure) {
  temp_dir dir;
  for (const std::string& path : {dir.file("missing"), dir.file("no/such/folder/missing")}) {
    SCOPED_TRACE(path);
    const auto got = read_whole_file(path);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_FALSE(got->has_value());
  }
}

TEST(FileOps, ReadingAFolderFails) {
  temp_dir dir;
  const std::string folder = dir.file("folder");
  fs::create_directory(folder);
  const auto got = read_whole_file(folder);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            test::on_windows()
                ? "open " + folder + ": " + test::system_words(test::windows_access_denied)
                : "read " + folder + ": Is a directory");
}

TEST(FileOps, CreatesOwnerOnlyFoldersAndFile) {
  temp_dir dir;
  const test::creation_mask no_mask(0);  // the modes below are the ones asked for, not masked
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string path = dir.file("a/b/tokens.json");
  ASSERT_TRUE(make_parent_folders(path).has_value());
  const auto replaced = replace_file(path, "new bytes");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(temp_dir::read(path), "new bytes");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  if (test::has_permission_bits()) {
    EXPECT_EQ(test::permission_bits(dir.file("a")), 0700u);
    EXPECT_EQ(test::permission_bits(dir.file("a/b")), 0700u);
    EXPECT_EQ(test::permission_bits(dir.path().string()), 0755u);  // an existing one stays
    EXPECT_EQ(test::permission_bits(path), 0600u);
  }

  ASSERT_TRUE(make_parent_folders(path).has_value());  // all there already
  ASSERT_TRUE(replace_file(path, "").has_value());
  EXPECT_EQ(temp_dir::read(path), "");
}

TEST(FileOps, ReplacesAFileNamedWithoutAFolder) {
  temp_dir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const auto made = make_parent_folders("tokens.json");
  const auto replaced = replace_file("tokens.json", "new bytes");
  fs::current_path(previous);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  EXPECT_EQ(temp_dir::read(dir.file("tokens.json")), "new bytes");
}

TEST(FileOps, NeverWritesThroughWhatStandsAtTheTemporaryName) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& temp, const std::string& victim);
    bool needs_symbolic_links = false;  // which Windows lets only some users make
  };
  const Case cases[] = {
      {"symbolic link",
       [](const std::string& temp, const std::string& victim) { fs::create_symlink(victim, temp); },
       true},
      {"dangling symbolic link",
       [](const std::string& temp, const std::string& victim) {
         fs::remove(victim);
         fs::create_symlink(victim, temp);
       },
       true},
      {"hard link", [](const std::string& temp,
                       const std::string& victim) { fs::create_hard_link(victim, temp); }},
      {"stale file, longer and wider open than the new one",
       [](const std::string& temp, const std::string&) {
         std::ofstream(fs::path(temp), std::ios::binary) << std::string(10000, 'x');
         fs::permissions(temp, fs::perms(0644));
       }},
  };
  for (const auto& c : cases) {
    if (c.needs_symbolic_links && test::on_windows()) continue;
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.file("tokens.json");
    const std::string victim = dir.write("victim", "keep me");
    c.plant(path + ".tmp", victim);
    const auto replaced = replace_file(path, "new bytes");
    ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
    EXPECT_EQ(temp_dir::read(path), "new bytes");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    if (test::has_permission_bits()) {
      EXPECT_EQ(test::permission_bits(path), 0600u);
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
    if (fs::exists(victim)) {
      EXPECT_EQ(temp_dir::read(victim), "keep me");
    } else {
      EXPECT_STREQ(c.name, "dangling symbolic link");  // and nothing was created there
    }
  }
}

TEST(FileOps, AFailedReplacementLeavesTheOldFile) {
  temp_dir dir;
  const std::string path = dir.write("tokens.json", "old bytes");
  // A non-empty folder at the temporary name can be neither removed nor replaced.
  dir.write("tokens.json.tmp/inside", "x");
  const auto replaced = replace_file(path, "new bytes");
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(),
            "remove " + path + ".tmp: " +
                (test::on_windows() ? test::system_words(test::windows_access_denied)
                                    : "Is a directory"));
  EXPECT_EQ(temp_dir::read(path), "old bytes");
  EXPECT_EQ(temp_dir::read(path + ".tmp/inside"), "x");
}

TEST(FileOps, ReplacingInAReadOnlyFolderFails) {
  if (!test::permission_bits_bind()) GTEST_SKIP() << "no permission bits that stop this process";
  temp_dir dir;
  const std::string path = dir.write("cfg/tokens.json", "old bytes");
  fs::permissions(dir.file("cfg"), fs::perms(0500));
  const auto replaced = replace_file(path, "new bytes");
  fs::permissions(dir.file("cfg"), fs::perms(0700));
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error().message(), "open " + path + ".tmp: Permission denied");
  EXPECT_EQ(temp_dir::read(path), "old bytes");
}

TEST(FileOps, AFileWhereAFolderShouldBeFails) {
  temp_dir dir;
  const std::string blocker = dir.write("cfg", "a file, not a folder");
  const auto made = make_parent_folders(dir.file("cfg/sub/tokens.json"));
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(
      made.error().message(),
      "mkdir " + blocker + ": " +
          (test::on_windows() ? test::system_words(test::windows_directory) : "Not a directory"));
}

// Each save takes the same temporary name, so without their lock (a flock on the folder, or a
// mutex and the temporary file's sharing on Windows) the two writers would mix their bytes.
// The lock holds between threads as it does between processes.
TEST(FileOps, SimultaneousReplacementsNeverMix) {
  temp_dir dir;
  const std::string path = dir.file("tokens.json");
  // Large enough that an unguarded writer would interleave with the other.
  const std::string first(200000, 'a');
  const std::string second = std::string(150000, 'b') + std::string(50000, 'c');
  ASSERT_TRUE(replace_file(path, first).has_value());

  const int rounds = test::on_windows() ? 100 : 200;
  std::atomic<int> running = 2, failed = 0;
  std::vector<std::thread> writers;
  for (const std::string* bytes : {&first, &second}) {
    writers.emplace_back([&, bytes] {
      for (int i = 0; i < rounds; ++i) {
        if (const auto replaced = replace_file(path, *bytes); !replaced) {
          ++failed;
          ADD_FAILURE() << replaced.error().message();
        }
      }
      --running;
    });
  }
  // Read while they write: every read must see one whole file or the other.
  int reads = 0, bad_reads = 0;
  while (running > 0) {
    const auto got = read_whole_file(path);
    ++reads;
    if (!got.has_value() || !got->has_value() || (**got != first && **got != second)) ++bad_reads;
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

}  // namespace
}  // namespace tamberlode
