// The sign-in file: its exact bytes, what the store makes of what it reads, and where it
// lives. Reading JSON leniently is json_text's and replacing the file file_ops'; their own
// tests cover them.
#include "store/store_file.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "os/file_ops.hpp"
#include "support/environment.hpp"
#include "support/platform.hpp"
#include "support/temp_dir.hpp"

namespace tamberlode {
namespace {

namespace fs = std::filesystem;
using test::temp_dir;

// Only for texts known to parse: value() is taken without a check.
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

// The host equals the domain and no edge address is set. The token is built from the domain, so
// entries differ.
signin sample(const std::string& domain) {
  return {domain, domain, "", "a@b.c", time_of("2025-03-07T09:05:00+01:00"), "tok-" + domain};
}

// The layout is fixed to the byte. An empty store is {}; otherwise the file has two-space indents,
// entries in key order, fields in the order domain, host, edge_ip, email, expires, token, and no
// newline after the closing brace.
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
  // edge_ip is written only when set, so only this entry has that line.
  with_edge.EdgeIP = "127.0.0.1";
  with_edge.Expires = time_of("2025-03-07T09:05:00.25Z");
  signin zero_time{"a<b>&", "h\"ost", "", "x\\y\u2028", timestamp{}, "t\x01\xff"};
  signin_store store;
  store["p1.test"] = sample("p1.test");
  store["b.test"] = with_edge;
  store["a<b>&"] = zero_time;
  // Keys come out in byte order, so a<b>& comes first, then b.test, then p1.test, whatever the
  // order they were inserted in.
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
  // odd reaches the edges a round trip must keep: year 0 at an offset of -00:45, an IPv6 edge
  // address, non-ASCII text and markup in the email, and a quote, backslash and newline in the
  // token. Only valid UTF-8 appears, since an invalid byte is written as U+FFFD and would not read
  // back equal.
  signin odd{"d", "h:8443", "::1", "é <x>", time_of("0000-01-01T00:30:00-00:45"), "\"\\\n"};
  const signin_store store{
      {"p1.test", sample("p1.test")}, {"odd key \u2029 &", odd}, {"", signin{}}};
  const auto back = decode_store(encode_store(store));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, store);
}

// What the store decides about what the reader hands it; the reader's own rules (letter case,
// unknown keys, nulls, repeated members) are json_text's.
TEST(StoreFile, DecodesSignIns) {
  struct Case {
    const char* name;
    std::string json;
    signin_store want;
  };
  // no_extras is what the lenient read makes of the third case. Members are found whatever their
  // letter case, the unknown note is dropped, and the missing edge address and expiry are left
  // empty, the expiry as the zero timestamp.
  signin no_extras{"p1.test", "p1.test", "", "a@b.c", timestamp{}, "t"};
  // A repeated key takes the later object whole. Its fields are not merged with the earlier ones,
  // so domain and email come back empty. A key is also kept as read even when its sign-in names
  // another domain.
  const Case cases[] = {
      {"null document is an empty store", "null", {}},
      {"null sign-in is an empty one", R"({"p1.test":null})", {{"p1.test", signin{}}}},
      {"members read leniently, missing ones left empty",
       R"({"p1.test":{"Domain":"p1.test","HOST":"p1.test","email":"a@b.c","token":"t","note":"x"}})",
       {{"p1.test", no_extras}}},
      {"key and domain held as read",
       R"({"K":{"domain":"other"}})",
       {{"K", signin{"other", "", "", "", timestamp{}, ""}}}},
      {"repeated sign-in replaces the earlier whole",
       R"({"p1.test":{"domain":"p1.test","token":"old","email":"e"},"p1.test":{"token":"new"}})",
       {{"p1.test", signin{"", "", "", "", timestamp{}, "new"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_store(c.json);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Saving what was read drops the unknown member and writes the missing expiry as the zero time, so
// one load and save brings an old file to the current layout.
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

// A top-level value or a member that is not an object is refused, with the JSON kind and where it
// was found. A field that fails names itself and carries the inner error. Zero bytes do not make
// an empty store; they give the reader's own error.
TEST(StoreFile, RejectsWhatCannotBeAStore) {
  struct Case {
    const char* name;
    const char* json;
    const char* message;  // nullptr: the reader's parse error
  };
  const Case cases[] = {
      {"zero bytes are no empty store", "", nullptr},
      {"top-level array", "[]", "cannot read array into the sign-in store: want an object"},
      {"top-level string", R"("x")", "cannot read string into the sign-in store: want an object"},
      {"top-level number", "1", "cannot read number into the sign-in store: want an object"},
      {"member string", R"({"p1.test":"tok"})",
       R"(cannot read string into "p1.test": want an object)"},
      {"member array", R"({"p1.test":[]})", R"(cannot read array into "p1.test": want an object)"},
      {"a field's failure", R"({"p1.test":{"expires":"tomorrow"}})",
       R"(cannot read "expires": cannot parse "tomorrow" as an RFC 3339 date-time)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = decode_store(c.json);
    ASSERT_FALSE(got.has_value());
    if (c.message != nullptr) {
      EXPECT_EQ(got.error().message(), c.message);
    } else {
      // rfind from position 0 only looks at the start, so this is a prefix test on the reader's
      // message.
      EXPECT_EQ(got.error().message().rfind("parse error", 0), 0u) << got.error().message();
    }
  }
}

// A non-empty TAMBERLODE_CONFIG is taken unchanged, with no normalising or joining. Failing that,
// POSIX uses an absolute XDG_CONFIG_HOME, or else HOME plus .config, each followed by
// tamberlode/tokens.json. A relative or empty XDG_CONFIG_HOME is passed over, and an empty HOME
// counts as unset. Windows joins AppData with backslashes. A trailing separator is not doubled:
// /xdg/ gives /xdg/tamberlode/tokens.json.
TEST(StoreFile, FindsItsPath) {
  struct Case {
    const char* name;
    std::optional<std::string> config, xdg, home, appdata;
    std::string want;  // the path, or the error text when want_error
    bool want_error = false;
  };
  // An empty optional stands for a variable that is not set, which the cases keep apart from one
  // set to the empty string.
  const std::optional<std::string> unset;
  const Case posix_cases[] = {
      {"configured path used unchanged", "/x/../y//t.json", "/xdg", "/home/u", unset,
       "/x/../y//t.json"},
      {"configured bare file name", "tokens.json", unset, "/home/u", unset, "tokens.json"},
      {"empty configured path counts as unset", "", "/xdg", "/home/u", unset,
       "/xdg/tamberlode/tokens.json"},
      {"xdg folder", unset, "/xdg/", "/home/u", unset, "/xdg/tamberlode/tokens.json"},
      {"relative xdg folder ignored", unset, "rel/cfg", "/home/u", unset,
       "/home/u/.config/tamberlode/tokens.json"},
      {"empty xdg folder ignored", unset, "", "/home/u/", unset,
       "/home/u/.config/tamberlode/tokens.json"},
      {"home of root", unset, unset, "/", unset, "/.config/tamberlode/tokens.json"},
      {"no folder at all", unset, unset, unset, unset,
       "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
      {"empty home", unset, "", "", unset, "neither $XDG_CONFIG_HOME nor $HOME are defined", true},
  };
  const Case windows_cases[] = {
      {"configured path used unchanged", "C:/x/../y//t.json", unset, unset, "C:\\a",
       "C:/x/../y//t.json"},
      {"configured bare file name", "tokens.json", unset, unset, unset, "tokens.json"},
      {"empty configured path counts as unset", "", unset, unset, "C:\\Users\\u\\AppData\\Roaming",
       "C:\\Users\\u\\AppData\\Roaming\\tamberlode\\tokens.json"},
      {"folder joined by the platform's rules", unset, unset, unset, "C:/Users/u/AppData/Roaming/",
       "C:\\Users\\u\\AppData\\Roaming\\tamberlode\\tokens.json"},
      {"folder outside the ANSI code page", unset, unset, unset,
       "C:\\Users\\J\u00f6rg \u6771\\AppData",
       "C:\\Users\\J\u00f6rg \u6771\\AppData\\tamberlode\\tokens.json"},
      {"no folder", unset, unset, unset, unset, "%AppData% is not defined", true},
      {"empty folder", unset, unset, unset, "", "%AppData% is not defined", true},
  };
  // Only the table for the running platform is checked.
  for (const auto& c : test::on_windows() ? std::span<const Case>(windows_cases)
                                          : std::span<const Case>(posix_cases)) {
    SCOPED_TRACE(c.name);
    // Each variable is set or cleared for this case alone and restored when the iteration ends, so
    // no case sees another case's settings.
    const test::scoped_env config("TAMBERLODE_CONFIG", c.config);
    const test::scoped_env xdg("XDG_CONFIG_HOME", c.xdg);
    const test::scoped_env home("HOME", c.home);
    const test::scoped_env appdata("AppData", c.appdata);
    expect_store_path(c.want, c.want_error);
  }
}

// The path points into folders that do not exist. Loading gives an empty store and creates none of
// those folders.
TEST(StoreFile, LoadingAMissingFileGivesAnEmptyStore) {
  temp_dir dir;
  const test::scoped_env config("TAMBERLODE_CONFIG", dir.file("no/such/folder/tokens.json"));
  const auto got = load_store();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->empty());
  EXPECT_FALSE(fs::exists(dir.path() / "no"));
}

// A folder at the file's path makes reading fail, and that failure is passed on unchanged instead
// of being read as a missing file. A file holding an array is refused as in decoding, while one
// holding null loads as an empty store.
TEST(StoreFile, LoadingReportsOtherFailures) {
  temp_dir dir;
  const std::string folder = dir.file("tokens.json");
  fs::create_directory(folder);
  // Not const, because set() later points the same variable at other files.
  test::scoped_env config("TAMBERLODE_CONFIG", folder);
  // The reader's failure as it is: an unreadable file is no empty store.
  const auto unreadable = load_store();
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message(), read_whole_file(folder).error().message());

  config.set(dir.write("bad.json", "[1]"));
  const auto bad = load_store();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "cannot read array into the sign-in store: want an object");

  config.set(dir.write("null.json", "null"));
  const auto null_file = load_store();
  ASSERT_TRUE(null_file.has_value());
  EXPECT_TRUE(null_file->empty());
}

// Saving makes the missing folders a and b, writes exactly encode_store's bytes, and loads back
// equal. Saving an empty store writes {} instead of removing the file.
TEST(StoreFile, SavingCreatesTheFoldersAndReadsBack) {
  temp_dir dir;
  const std::string path = dir.file("a/b/tokens.json");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  const signin_store store{{"p1.test", sample("p1.test")}};
  const auto saved = save_store(store);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(temp_dir::read(path), encode_store(store));
  const auto loaded = load_store();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, store);

  ASSERT_TRUE(save_store({}).has_value());
  EXPECT_EQ(temp_dir::read(path), "{}");
}

// update_store reads the file as it is at the time of the call, applies the change and saves, so
// whatever was written since an earlier read is kept.
TEST(StoreFile, UpdateChangesTheFileAsItIsNow) {
  temp_dir dir;
  const std::string path = dir.file("a/tokens.json");
  const test::scoped_env config("TAMBERLODE_CONFIG", path);
  // No file and no folder: the change meets an empty store.
  ASSERT_TRUE(update_store([](signin_store& s) { s["p1.test"] = sample("p1.test"); }).has_value());
  // Written by another run since: the change keeps it.
  const signin_store written{{"p1.test", sample("p1.test")}, {"p2.test", sample("p2.test")}};
  ASSERT_TRUE(save_store(written).has_value());
  // p3.test joins the p1 and p2 that save_store wrote, not the store the first update left behind.
  ASSERT_TRUE(update_store([](signin_store& s) { s["p3.test"] = sample("p3.test"); }).has_value());
  signin_store want = written;
  want["p3.test"] = sample("p3.test");
  EXPECT_EQ(temp_dir::read(path), encode_store(want));
}

// When the file cannot be loaded, the update returns loading's error, never runs the change, and
// leaves the file as it was.
TEST(StoreFile, UpdateOfAnUnreadableFileFailsAsLoadingDoes) {
  temp_dir dir;
  test::scoped_env config("TAMBERLODE_CONFIG", dir.write("bad.json", "[1]"));
  bool changed = false;
  const auto updated = update_store([&](signin_store&) { changed = true; });
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().message(), load_store().error().message());
  EXPECT_FALSE(changed);
  EXPECT_EQ(temp_dir::read(dir.file("bad.json")), "[1]");

  // A file where the folder should be. On Linux reading fails first, and that is the error
  // given; Windows reads a path under a file as one that does not exist, so making the folder
  // is what fails there, as a save's would.
  config.set(dir.file("bad.json/tokens.json"));
  const auto under_a_file = update_store([](signin_store&) {});
  ASSERT_FALSE(under_a_file.has_value());
  const auto loaded = load_store();
  if (test::on_windows()) {
    ASSERT_TRUE(loaded.has_value());
    const std::string message = under_a_file.error().message();
    EXPECT_EQ(message.rfind("mkdir ", 0), 0u) << message;
  } else {
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(under_a_file.error().message(), loaded.error().message());
  }
}

// Updates that overlap, as runs of the program would make them: none is lost.
TEST(StoreFile, UpdatesAtOnceAllSurvive) {
  temp_dir dir;
  const test::scoped_env config("TAMBERLODE_CONFIG", dir.file("tokens.json"));
  // Four writers of 25 rounds each add 100 distinct keys, and every one must be in the file at the
  // end.
  constexpr int writers = 4;
  constexpr int rounds = 25;
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    // Each update's result is dropped, so a failed update shows only as a key missing from the
    // final count.
    threads.emplace_back([w] {
      for (int i = 0; i < rounds; ++i) {
        const std::string key = "p" + std::to_string(w) + "-" + std::to_string(i) + ".test";
        // A pause between reading and writing, where a lost update would happen.
        (void)update_store([&](signin_store& s) {
          // The pause keeps each update between its read and its write long enough for another
          // thread to do the same. The final count holds only if one read, change and write
          // finishes before the next update reads.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          s[key] = sample(key);
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto loaded = load_store();
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
  EXPECT_EQ(loaded->size(), static_cast<std::size_t>(writers * rounds));
}

}  // namespace
}  // namespace tamberlode
