// The sign-in file: its exact bytes, lenient reading, where it lives, and a replacement that
// never writes through links, never widens permissions and never mixes two saves.
#include "store/store_file.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace fs = std::filesystem;
using test::temp_dir;

timestamp time_of(const char* text) { return parse_rfc3339(text).value(); }

// store_path() under the variables set now: the path, or the error text when want_error.
void expect_store_path(const std::string& want, bool want_error) {
  const auto got = store_path();
  if (want_error) {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), want);
  } else {
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, want);
  }
}

signin sample(const std::string& domain) {
  return {domain, domain, "", "a@b.c", time_of("2025-03-07T09:05:00+01:00"), "tok-" + domain};
}

#ifdef _WIN32
// The system's own words for an error code (Wine words some of them unlike Windows).
std::string system_text(DWORD code) {
  return boost::system::system_category().message(static_cast<int>(code));
}
#endif

#ifndef _WIN32
// The process umask for one test.
class umask_guard {
 public:
  explicit umask_guard(mode_t mask) : old_(::umask(mask)) {}
  ~umask_guard() { ::umask(old_); }

 private:
  mode_t old_;
};

unsigned mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}
#endif

TEST(StoreFile, EncodesTheExactLayout) {
  EXPECT_EQ(encode_store({}), "{}");

  EXPECT_EQ(encode_store({{"p1.test", sample("p1.test")}}),
            "{\n"
            "  \"p1.test\": {\n"
            "    \"domain\": \"p1.test\",\n"
            "    \"host\": \"p1.test\",\n"
            "    \"email\": \"a@b.c\",\n"
            "    \"expires\": \"2025-03-07T09:05:00+01:00\",\n"
            "    \"token\": \"tok-p1.test\"\n"
            "  }\n"
            "}");

  signin with_edge = sample("b.test");
  with_edge.EdgeIP = "127.0.0.1";
  with_edge.Expires = time_of("2025-03-07T09:05:00.25Z");
  signin zero_time{"a<b>&", "h\"ost", "", "x\\y\u2028", timestamp{}, "t\x01\xff"};
  signin_store store;
  store["p1.test"] = sample("p1.test");
  store["b.test"] = with_edge;
  store["a<b>&"] = zero_time;
  EXPECT_EQ(encode_store(store),
            "{\n"
            "  \"a\\u003cb\\u003e\\u0026\": {\n"
            "    \"domain\": \"a\\u003cb\\u003e\\u0026\",\n"
            "    \"host\": \"h\\\"ost\",\n"
            "    \"email\": \"x\\\\y\\u2028\",\n"
            "    \"expires\": \"0001-01-01T00:00:00Z\",\n"
            "    \"token\": \"t\\u0001\\ufffd\"\n"
            "  },\n"
            "  \"b.test\": {\n"
            "    \"domain\": \"b.test\",\n"
            "    \"host\": \"b.test\",\n"
            "    \"edge_ip\": \"127.0.0.1\",\n"
            "    \"email\": \"a@b.c\",\n"
            "    \"expires\": \"2025-03-07T09:05:00.25Z\",\n"
            "    \"token\": \"tok-b.test\"\n"
            "  },\n"
            "  \"p1.test\": {\n"
            "    \"domain\": \"p1.test\",\n"
            "    \"host\": \"p1.test\",\n"
            "    \"email\": \"a@b.c\",\n"
            "    \"expires\": \"2025-03-07T09:05:00+01:00\",\n"
            "    \"token\": \"tok-p1.test\"\n"
            "  }\n"
            "}");
}

TEST(StoreFile, ReadsBackWhatItWrites) {
  signin odd{"d", "h:8443", "::1", "é <x>", time_of("0000-01-01T00:30:00-00:45"), "\"\\\n"};
  const signin_store store{
      {"p1.test", sample("p1.test")}, {"odd key \u2029 &", odd}, {"", signin{}}};
  const auto back = decode_store(encode_store(store));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, store);
}

TEST(StoreFile, DecodesLeniently) {
  struct Case {
    const char* name;
    std::string json;
    signin_store want;
  };
  signin no_extras{"p1.test", "p1.test", "", "a@b.c", timestamp{}, "t"};
  const Case cases[] = {
      {"null document", "null", {}},
      {"empty object", " {} ", {}},
      {"null member", R"({"p1.test":null})", {{"p1.test", signin{}}}},
      {"missing edge_ip and expires",
       R"({"p1.test":{"domain":"p1.test","host":"p1.test","email":"a@b.c","token":"t"}})",
       {{"p1.test", no_extras}}},
      {"keys in other letter case and unknown keys",
       R"({"p1.test":{"Domain":"p1.test","HOST":"p1.test","Email":"a@b.c","TOKEN":"t","note":"x"}})",
       {{"p1.test", no_extras}}},
      {"null fields stay empty",
       R"({"p1.test":{"domain":"p1.test","host":"p1.test","email":"a@b.c","token":"t","edge_ip":null,"expires":null}})",
       {{"p1.test", no_extras}}},
      {"key and domain held as read",
       R"({"K":{"domain":"other"}})",
       {{"K", signin{"other", "", "", "", timestamp{}, ""}}}},
      {"repeated sign-in replaces the earlier whole",
       R"({"p1.test":{"domain":"p1.test","token":"old","email":"e"},"p1.test":{"token":"new"}})",
       {{"p1.test", signin{"", "", "", "", timestamp{}, "new"}}}},
      {"stray byte in a key", "{\"p\xff\":null}", {{"p\uFFFD", signin{}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_store(c.json);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(StoreFile, UnknownKeysAndMissingFieldsAreNormalisedOnTheNextSave) {
  const auto got = decode_store(
      R"({"p1.test":{"domain":"p1.test","host":"p1.test","email":"a@b.c","token":"t","note":"x"}})");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(encode_store(*got),
            "{\n"
            "  \"p1.test\": {\n"
            "    \"domain\": \"p1.test\",\n"
            "    \"host\": \"p1.test\",\n"
            "    \"email\": \"a@b.c\",\n"
            "    \"expires\": \"0001-01-01T00:00:00Z\",\n"
            "    \"token\": \"t\"\n"
            "  }\n"
            "}");
}

TEST(StoreFile, RejectsWhatCannotBeAStore) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;  // nullptr: the reader's parse error
  };
  const Case cases[] = {
      {"zero bytes", "", nullptr},
      {"blanks only", " \n", nullptr},
      {"not json", "p1.test=tok", nullptr},
      {"trailing data", "{} {}", nullptr},
      {"top-level array", "[]", "cannot read array into the sign-in store: want an object"},
      {"top-level string", R"("x")", "cannot read string into the sign-in store: want an object"},
      {"top-level number", "1", "cannot read number into the sign-in store: want an object"},
      {"member string", R"({"p1.test":"tok"})",
       R"(cannot read string into "p1.test": want an object)"},
      {"member array", R"({"p1.test":[]})", R"(cannot read array into "p1.test": want an object)"},
      {"number for a text", R"({"p1.test":{"token":1}})",
       R"(cannot read number into "token": want a text)"},
      {"expires not a time", R"({"p1.test":{"expires":"tomorrow"}})",
       R"(cannot read "expires": cannot parse "tomorrow" as an RFC 3339 date-time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_store(c.json);
    ASSERT_FALSE(got.has_value());
    if (c.message != nullptr) {
      EXPECT_EQ(got.error().message(), c.message);
    } else {
      EXPECT_EQ(got.error().message().rfind("parse error", 0), 0u) << got.error().message();
    }
  }
}

#ifndef _WIN32
TEST(StoreFile, FindsItsPath) {
  struct Case {
    const char* name;
    std::optional<std::string> config, xdg, home;
    std::string want;  // the path, or the error text when want_error
    bool want_error = false;
  };
  const Case cases[] = {
      {"configured path used unchanged", "/x/../y//t.json", "/xdg", "/home/u", "/x/../y//t.json"},
      {"configured bare file name", "tokens.json", std::nullopt, "/home/u", "tokens.json"},
      {"empty configured path counts as unset", "", "/xdg", "/home/u",
       "/xdg/tamberlode/tokens.json"},
      {"xdg folder", std::nullopt, "/xdg/", "/home/u", "/xdg/tamberlode/tokens.json"},
      {"relative xdg folder ignored", std::nullopt, "rel/cfg", "/home/u",
       "/home/u/.config/tamberlode/tokens.json"},
      {"empty xdg folder ignored", std::nullopt, "", "/home/u/",
       "/home/u/.config/tamberlode/tokens.json"},
      {"home of root", std::nullopt, std::nullopt, "/", "/.config/tamberlode/tokens.json"},
      {"no folder at all", std::nullopt, std::nullopt, std::nullopt,
       "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
      {"empty home", std::nullopt, "", "", "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::scoped_env config("TAMBERLODE_CONFIG", c.config);
    const test::scoped_env xdg("XDG_CONFIG_HOME", c.xdg);
    const test::scoped_env home("HOME", c.home);
    expect_store_path(c.want, c.want_error);
  }
}
#else
TEST(StoreFile, FindsItsPathInAppData) {
  struct Case {
    const char* name;
    std::optional<std::string> config, appdata;
    std::string want;  // the path, or the error text when want_error
    bool want_error = false;
  };
  const Case cases[] = {
      {"configured path used unchanged", "C:/x/../y//t.json", "C:\\a", "C:/x/../y//t.json"},
      {"configured bare file name", "tokens.json", std::nullopt, "tokens.json"},
      {"empty configured path counts as unset", "", "C:\\Users\\u\\AppData\\Roaming",
       "C:\\Users\\u\\AppData\\Roaming\\tamberlode\\tokens.json"},
      {"folder joined by the platform's rules", std::nullopt, "C:/Users/u/AppData/Roaming/",
       "C:\\Users\\u\\AppData\\Roaming\\tamberlode\\tokens.json"},
      {"folder outside the ANSI code page", std::nullopt, "C:\\Users\\J\u00f6rg \u6771\\AppData",
       "C:\\Users\\J\u00f6rg \u6771\\AppData\\tamberlode\\tokens.json"},
      {"no folder", std::nullopt, std::nullopt, "%AppData% is not defined", true},
      {"empty folder", std::nullopt, "", "%AppData% is not defined", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::scoped_env config("TAMBERLODE_CONFIG", c.config);
    const test::scoped_env appdata("AppData", c.appdata);
    expect_store_path(c.want, c.want_error);
  }
}
#endif

TEST(StoreFile, LoadingAMissingFileGivesAnEmptyStore) {
  temp_dir dir;
  const test::scoped_env config("TAMBERLODE_CONFIG", dir.file("no/such/folder/tokens.json"));
  const auto got = load_store();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

TEST(StoreFile, LoadingReportsOtherFailures) {
  temp_dir dir;
  const std::string folder = dir.file("tokens.json");
  fs::create_directory(folder);
  test::scoped_env config("TAMBERLODE_CONFIG", folder);
  const auto got = load_store();
  ASSERT_FALSE(got.has_value());
#ifdef _WIN32
  EXPECT_EQ(got.error().message(), "open " + folder + ": " + system_text(ERROR_ACCESS_DENIED));
#else
  EXPECT_EQ(got.error().message(), "read " + folder + ": Is a directory");
#endif

  config.set(dir.write("bad.json", "[1]"));
  const auto bad = load_store();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "cannot read array into the sign-in store: want an object");

  config.set(dir.write("null.json", "null"));
  const auto null_file = load_store();
  ASSERT_TRUE(null_file.has_value());
  EXPECT_TRUE(null_file->empty());
}

#ifndef _WIN32
TEST(StoreFile, SavingCreatesOwnerOnlyFolderAndFile) {
  temp_dir dir;
  const umask_guard no_mask(0);  // the modes below are the ones asked for, not masked ones
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string path = dir.file("a/b/tokens.json");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  const signin_store store{{"p1.test", sample("p1.test")}};
  const auto saved = save_store(store);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(mode_of(dir.file("a")), 0700u);
  EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
  EXPECT_EQ(mode_of(dir.path().string()), 0755u);  // an existing folder is left alone
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(temp_dir::read(path), encode_store(store));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const auto loaded = load_store();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, store);

  ASSERT_TRUE(save_store({}).has_value());
  EXPECT_EQ(temp_dir::read(path), "{}");
}
#else
TEST(StoreFile, SavingCreatesTheFolders) {
  temp_dir dir;
  const std::string path = dir.file("a/b/tokens.json");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  const signin_store store{{"p1.test", sample("p1.test")}};
  const auto saved = save_store(store);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(temp_dir::read(path), encode_store(store));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  const auto loaded = load_store();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, store);

  ASSERT_TRUE(save_store({}).has_value());
  EXPECT_EQ(temp_dir::read(path), "{}");
}
#endif

TEST(StoreFile, SavingWithABareFileNameUsesTheCurrentFolder) {
  temp_dir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const test::scoped_env config("TAMBERLODE_CONFIG", "tokens.json");
  const auto saved = save_store({{"p1.test", sample("p1.test")}});
  fs::current_path(previous);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(temp_dir::read(dir.file("tokens.json")),
            encode_store({{"p1.test", sample("p1.test")}}));
}

#ifndef _WIN32
TEST(StoreFile, SavingNeverWritesThroughWhatStandsAtTheTemporaryName) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& temp, const std::string& victim);
  };
  const Case cases[] = {
      {"symbolic link", [](const std::string& temp,
                           const std::string& victim) { fs::create_symlink(victim, temp); }},
      {"dangling symbolic link",
       [](const std::string& temp, const std::string& victim) {
         fs::remove(victim);
         fs::create_symlink(victim, temp);
       }},
      {"hard link", [](const std::string& temp,
                       const std::string& victim) { fs::create_hard_link(victim, temp); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.file("cfg/tokens.json");
    const std::string victim = dir.write("victim", "keep me");
    fs::create_directory(dir.file("cfg"));
    c.plant(path + ".tmp", victim);
    const test::scoped_env config("TAMBERLODE_CONFIG", path);
    const signin_store store{{"p1.test", sample("p1.test")}};
    const auto saved = save_store(store);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(temp_dir::read(path), encode_store(store));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(path + ".tmp")));
    if (fs::exists(victim)) {
      EXPECT_EQ(temp_dir::read(victim), "keep me");
    } else {
      EXPECT_STREQ(c.name, "dangling symbolic link");  // and nothing was created there
    }
  }
}

TEST(StoreFile, SavingOverAStaleWideTemporaryFileGivesAnOwnerOnlyFile) {
  temp_dir dir;
  const std::string path = dir.file("tokens.json");
  const std::string stale = dir.write("tokens.json.tmp", std::string(10000, 'x'));
  fs::permissions(stale, fs::perms(0644));
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  ASSERT_TRUE(save_store({{"p1.test", sample("p1.test")}}).has_value());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(temp_dir::read(path), encode_store({{"p1.test", sample("p1.test")}}));
  EXPECT_FALSE(fs::exists(stale));
}
#else
TEST(StoreFile, SavingNeverWritesThroughWhatStandsAtTheTemporaryName) {
  struct Case {
    const char* name;
    void (*plant)(const std::string& temp, const std::string& victim);
  };
  const Case cases[] = {
      {"hard link", [](const std::string& temp,
                       const std::string& victim) { fs::create_hard_link(victim, temp); }},
      {"stale file, longer than the new one",
       [](const std::string& temp, const std::string&) {
         std::ofstream(fs::path(temp), std::ios::binary) << std::string(10000, 'x');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = dir.file("cfg/tokens.json");
    const std::string victim = dir.write("victim", "keep me");
    fs::create_directory(dir.file("cfg"));
    c.plant(path + ".tmp", victim);
    const test::scoped_env config("TAMBERLODE_CONFIG", path);
    const signin_store store{{"p1.test", sample("p1.test")}};
    const auto saved = save_store(store);
    ASSERT_TRUE(saved.has_value()) << saved.error().message();
    EXPECT_EQ(temp_dir::read(path), encode_store(store));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    EXPECT_EQ(temp_dir::read(victim), "keep me");
  }
}
#endif

TEST(StoreFile, AFailedSaveLeavesTheOldFile) {
  temp_dir dir;
  const std::string path = dir.write("tokens.json", "{\"old\":null}");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  // A non-empty folder at the temporary name can be neither removed nor replaced.
  dir.write("tokens.json.tmp/inside", "x");
  const auto saved = save_store({{"p1.test", sample("p1.test")}});
  ASSERT_FALSE(saved.has_value());
#ifdef _WIN32
  EXPECT_EQ(saved.error().message(),
            "remove " + path + ".tmp: " + system_text(ERROR_ACCESS_DENIED));
#else
  EXPECT_EQ(saved.error().message(), "remove " + path + ".tmp: Is a directory");
#endif
  EXPECT_EQ(temp_dir::read(path), "{\"old\":null}");
  EXPECT_EQ(temp_dir::read(path + ".tmp/inside"), "x");
}

#ifndef _WIN32
TEST(StoreFile, SavingIntoAReadOnlyFolderFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  temp_dir dir;
  const std::string path = dir.write("cfg/tokens.json", "{\"old\":null}");
  fs::permissions(dir.file("cfg"), fs::perms(0500));
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  const auto saved = save_store({{"p1.test", sample("p1.test")}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), "open " + path + ".tmp: Permission denied");
  EXPECT_EQ(temp_dir::read(path), "{\"old\":null}");
}
#endif

TEST(StoreFile, SavingWhereAFileBlocksTheFolderFails) {
  temp_dir dir;
  const std::string blocker = dir.write("cfg", "a file, not a folder");
  const test::scoped_env config("TAMBERLODE_CONFIG", dir.file("cfg/sub/tokens.json"));
  const auto saved = save_store({});
  ASSERT_FALSE(saved.has_value());
#ifdef _WIN32
  EXPECT_EQ(saved.error().message(), "mkdir " + blocker + ": " + system_text(ERROR_DIRECTORY));
#else
  EXPECT_EQ(saved.error().message(), "mkdir " + blocker + ": Not a directory");
#endif
}

#ifndef _WIN32
TEST(StoreFile, SimultaneousSavesNeverMix) {
  temp_dir dir;
  const std::string path = dir.file("tokens.json");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);

  // Large enough that an unguarded writer would interleave with the other.
  signin_store first{{"p1.test", sample("p1.test")}};
  first["p1.test"].Token = std::string(200000, 'a');
  signin_store second{{"p2.test", sample("p2.test")}, {"p3.test", sample("p3.test")}};
  second["p3.test"].Token = std::string(150000, 'b');
  ASSERT_TRUE(save_store(first).has_value());

  constexpr int rounds = 200;
  std::vector<pid_t> writers;
  for (const signin_store* store : {&first, &second}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < rounds; ++i) {
        if (!save_store(*store).has_value()) ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }

  // Read while they write: every read must see one whole store or the other.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int reads = 0, bad_reads = 0;
  std::vector<int> statuses(writers.size(), -1);
  std::size_t running = writers.size();
  while (running > 0 && std::chrono::steady_clock::now() < deadline) {
    const auto got = load_store();
    ++reads;
    if (!got.has_value() || (*got != first && *got != second)) ++bad_reads;
    for (std::size_t i = 0; i < writers.size(); ++i) {
      if (statuses[i] != -1) continue;
      int status = 0;
      if (::waitpid(writers[i], &status, WNOHANG) == writers[i]) {
        statuses[i] = status;
        --running;
      }
    }
  }
  for (std::size_t i = 0; i < writers.size(); ++i) {
    if (statuses[i] == -1) {
      ::kill(writers[i], SIGKILL);
      ::waitpid(writers[i], &statuses[i], 0);
      ADD_FAILURE() << "a writer did not finish in time";
    }
  }
  for (const int status : statuses) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  const auto last = load_store();
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(*last == first || *last == second);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}
#else
// Windows keeps two saves apart by the temporary file's sharing, which holds between threads
// as it does between processes.
TEST(StoreFile, SimultaneousSavesNeverMix) {
  temp_dir dir;
  const std::string path = dir.file("tokens.json");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);

  signin_store first{{"p1.test", sample("p1.test")}};
  first["p1.test"].Token = std::string(200000, 'a');
  signin_store second{{"p2.test", sample("p2.test")}, {"p3.test", sample("p3.test")}};
  second["p3.test"].Token = std::string(150000, 'b');
  ASSERT_TRUE(save_store(first).has_value());

  constexpr int rounds = 100;
  std::atomic<int> running = 2, failed_saves = 0;
  std::vector<std::thread> writers;
  for (const signin_store* store : {&first, &second}) {
    writers.emplace_back([&, store] {
      for (int i = 0; i < rounds; ++i) {
        if (const auto saved = save_store(*store); !saved) {
          ++failed_saves;
          ADD_FAILURE() << saved.error().message();
        }
      }
      --running;
    });
  }
  int reads = 0, bad_reads = 0;
  while (running > 0) {
    const auto got = load_store();
    ++reads;
    if (!got.has_value() || (*got != first && *got != second)) ++bad_reads;
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  const auto last = load_store();
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(*last == first || *last == second);
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}
#endif

}  // namespace
}  // namespace tamberlode
