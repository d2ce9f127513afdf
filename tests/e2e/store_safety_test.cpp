// The sign-in file under the program's worst days: killed in the middle of saves, two runs
// saving at once, a folder it may not write and a file system that is full. The file always
// holds a whole store, the old one or the new one, and a failed save says why.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/store_file.hpp"
#include "support/run_program.hpp"
#include "support/system_words.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace tamberlode::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

// Sign-ins whose edges refuse at once (nothing listens on port 1), so that a sign-out is
// mostly the loading and the saving of the file. Big tokens make the file take a while.
signin_store many_sign_ins(int count, std::size_t token_size) {
  signin_store store;
  for (int i = 0; i < count; ++i) {
    const std::string domain = "p" + std::to_string(i) + ".test";
    store[domain] =
        signin{domain,         domain, "127.0.0.1:1",
               "me@" + domain, {},     std::string(token_size, static_cast<char>('a' + i % 26))};
  }
  return store;
}

// A run of the program that can be killed at any moment.
class started_program {
 public:
  started_program(const std::vector<std::string>& args, const std::string& store_path) {
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd = 0; fd <= 2; ++fd) {
      posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    std::vector<std::string> words{tamberlode_binary()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_words{"TAMBERLODE_CONFIG=" + store_path};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("TAMBERLODE_")) continue;
      env_words.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_words) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &files, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~started_program() {
    if (pid_ > 0) kill_now();
  }
  started_program(const started_program&) = delete;
  started_program& operator=(const started_program&) = delete;

  bool started() const { return pid_ > 0; }
  bool ended() {
    if (!ended_) ended_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return ended_;
  }
  // SIGKILL unless it has ended; true when the kill ended it.
  bool kill_now() {
    if (ended()) return false;
    ::kill(pid_, SIGKILL);
    wait();
    return WIFSIGNALED(status_);
  }
  int wait() {
    if (!ended_) ::waitpid(pid_, &status_, 0);
    ended_ = true;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
};

class StoreSafety : public ::testing::Test {
 protected:
  program_run run(std::vector<std::string> args) const {
    program_options o;
    o.args = std::move(args);
    o.env["TAMBERLODE_CONFIG"] = path_;
    return run_program(tamberlode_binary(), o);
  }

  temp_dir dir_;
  std::string path_ = dir_.file("cfg/tokens.json");
};

// Waits until the file exists or the program has ended; true for the file.
bool wait_for_file(const std::string& path, started_program& p) {
  for (;;) {
    if (fs::exists(fs::symlink_status(path))) return true;
    if (p.ended()) return false;
    std::this_thread::sleep_for(50us);
  }
}

// kill -9 of sign-outs, hundreds of times: half at a random moment of the whole run, half at a
// random moment once the new file is being written. The file always holds the whole old store
// or the whole new one.
TEST_F(StoreSafety, KilledWhileSavingLeavesTheOldOrTheNewFile) {
  const signin_store before = many_sign_ins(100, 3000);  // about 300 kB
  signin_store after = before;
  after.erase("p7.test");
  const std::string old_text = encode_store(before);
  const std::string temp = path_ + ".tmp";

  // How long a whole run and its save take here: the kills fall within those spans.
  clock::duration whole{}, save{};
  for (int i = 0; i < 3; ++i) {
    dir_.write("cfg/tokens.json", old_text);
    const auto started = clock::now();
    started_program p({"logout", "p7.test"}, path_);
    const bool saw_save = wait_for_file(temp, p);
    const auto saving = clock::now();
    ASSERT_EQ(p.wait(), 0);
    whole = std::max(whole, clock::now() - started);
    if (saw_save) save = std::max(save, clock::now() - saving);
    ASSERT_EQ(decode_store(temp_dir::read(path_)).value(), after);
  }
  const auto micros = [](clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  };
  std::mt19937 random(20240613);
  std::uniform_int_distribution<long> in_run(0, micros(whole) * 11 / 10);
  std::uniform_int_distribution<long> in_save(0, micros(save) * 11 / 10);

  // A Windows build starts under Wine in about a second, not in milliseconds: fewer rounds.
  // On a busy machine the save can slip between two looks for its file, round after round:
  // further rounds then follow, up to five times as many, until one kill lands in a save.
  const int planned = testing_windows_build() ? 40 : 200;
  int kills = 0, old_files = 0, new_files = 0, mid_save = 0, finished_first = 0;
  for (; kills < planned || (mid_save == 0 && kills < 5 * planned); ++kills) {
    const int i = kills;
    dir_.write("cfg/tokens.json", old_text);
    started_program p({"logout", "p7.test"}, path_);
    ASSERT_TRUE(p.started());
    if (i % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(in_run(random)));
    } else if (wait_for_file(temp, p)) {
      std::this_thread::sleep_for(std::chrono::microseconds(in_save(random)));
    }
    if (!p.kill_now()) ++finished_first;
    // Killed between creating the temporary file and renaming it over the store.
    if (fs::exists(fs::symlink_status(temp))) ++mid_save;

    const auto loaded = decode_store(temp_dir::read(path_));
    ASSERT_TRUE(loaded.has_value()) << "kill " << i << ": " << loaded.error().message();
    if (*loaded == before) {
      ++old_files;
    } else if (*loaded == after) {
      ++new_files;
    } else {
      FAIL() << "kill " << i << " left a store that is neither the old nor the new one";
    }
  }
  std::cout << "kills: " << kills << ", in the middle of a save: " << mid_save
            << ", old file: " << old_files << ", new file: " << new_files
            << ", run over before the kill: " << finished_first << "\n";
  EXPECT_EQ(old_files + new_files, kills);
  EXPECT_GT(mid_save, 0) << "no kill came while a save was under way";

  // A save after all this: the temporary file of a killed save is no obstacle.
  dir_.write("cfg/tokens.json", old_text);
  EXPECT_EQ(run({"logout", "p7.test"}).exit_status, 0);
  EXPECT_EQ(decode_store(temp_dir::read(path_)).value(), after);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

// Two sign-outs at the same moment, hundreds of times: the file is always one whole store,
// never bytes of both: the one that saved last, or, when one run read the file after the
// other had saved, the store without both sign-ins.
TEST_F(StoreSafety, TwoRunsSavingAtOnceNeverMix) {
  const signin_store before = many_sign_ins(50, 2000);
  signin_store without_a = before, without_b = before;
  without_a.erase("p1.test");
  without_b.erase("p2.test");
  signin_store without_both = without_a;
  without_both.erase("p2.test");
  const std::string old_text = encode_store(before);
  const int rounds = testing_windows_build() ? 40 : 200;  // as above
  int a_last = 0, b_last = 0, one_after_the_other = 0;
  for (int i = 0; i < rounds; ++i) {
    dir_.write("cfg/tokens.json", old_text);
    started_program a({"logout", "p1.test"}, path_);
    started_program b({"logout", "p2.test"}, path_);
    ASSERT_EQ(a.wait(), 0);
    ASSERT_EQ(b.wait(), 0);
    const auto loaded = decode_store(temp_dir::read(path_));
    ASSERT_TRUE(loaded.has_value()) << "round " << i << ": " << loaded.error().message();
    if (*loaded == without_a) {
      ++a_last;
    } else if (*loaded == without_b) {
      ++b_last;
    } else if (*loaded == without_both) {
      ++one_after_the_other;
    } else {
      FAIL() << "round " << i << " left a store that neither run saved";
    }
  }
  std::cout << "rounds: " << rounds << ", first run saved last: " << a_last
            << ", second run saved last: " << b_last
            << ", one run after the other: " << one_after_the_other << "\n";
  EXPECT_EQ(a_last + b_last + one_after_the_other, rounds);
}

// The folder may not be written: the error says so, and the old file stays as it was.
TEST_F(StoreSafety, ReadOnlyFolderKeepsTheOldFile) {
  const std::string old_text = encode_store(many_sign_ins(2, 10));
  dir_.write("cfg/tokens.json", old_text);
  fs::permissions(dir_.path(), fs::perms(0755));
  fs::permissions(dir_.file("cfg"), fs::perms(0500));
  program_options o;
  o.env["TAMBERLODE_CONFIG"] = path_;
  std::string program = tamberlode_binary();
  o.args = {"logout", "--all"};
  if (::geteuid() == 0) {
    // Permission bits do not stop root: run as nobody, who owns the folder and the file.
    ASSERT_EQ(::chown(dir_.file("cfg").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    o.args.insert(o.args.begin(),
                  {"--reuid=65534", "--regid=65534", "--clear-groups", "--", tamberlode_binary()});
    program = "/usr/bin/setpriv";
  }
  const auto r = run_program(program, o);
  fs::permissions(dir_.file("cfg"), fs::perms(0700));
  EXPECT_EQ(r.out, "Signed out of p0.test.\nSigned out of p1.test.\n");
  EXPECT_EQ(r.err, "tamberlode: open " + path_ + ".tmp: Permission denied\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(temp_dir::read(path_), old_text);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));
}

// A small file system of its own, mounted for the test and removed with it.
class small_mount {
 public:
  explicit small_mount(const std::string& at) : at_(at) {
    fs::create_directories(at);
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
  }
  ~small_mount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

// The file system is full: the error says so, the old file stays, no temporary file is left.
TEST_F(StoreSafety, FullFileSystemKeepsTheOldFile) {
  small_mount disk(dir_.file("cfg"));
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  const std::string old_text = encode_store(many_sign_ins(3, 100));
  dir_.write("cfg/tokens.json", old_text);
  {
    // Fill every block that is left.
    const int fd = ::open(dir_.file("cfg/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  const auto r = run({"logout", "p0.test"});
  EXPECT_EQ(r.out, "Signed out of p0.test.\n");
  EXPECT_THAT(r.err, error_line_with_system_words("tamberlode: write " + path_ + ".tmp: ",
                                                  "No space left on device"));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(temp_dir::read(path_), old_text);
  EXPECT_FALSE(fs::exists(path_ + ".tmp"));

  // Room again: the same sign-out saves.
  fs::remove(dir_.file("cfg/filler"));
  EXPECT_EQ(run({"logout", "p0.test"}).exit_status, 0);
  EXPECT_EQ(decode_store(temp_dir::read(path_)).value().size(), 2u);
}

}  // namespace
}  // namespace tamberlode::test
