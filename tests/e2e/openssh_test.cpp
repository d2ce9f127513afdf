// Real clients: OpenSSH's ssh and scp reach a real sshd through the tunnel, as a proxy
// command over connect and as a local port over forward.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include <openssl/evp.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "e2e/edge_fixture.hpp"
#include "support/background_program.hpp"

namespace tamberlode::test {
namespace {

namespace net = boost::asio;

// SetUp skips every test in this file unless this sshd and /usr/bin/ssh exist and the process runs
// as root.
constexpr const char* sshd_path = "/usr/sbin/sshd";
// 50 MiB, which is 52,428,800 bytes; SetUp writes it as 50 chunks of 1 MiB each.
constexpr std::size_t file_size = 50 * 1024 * 1024;

// Hashes the file in 1 MiB reads and returns the SHA-256 digest as lowercase hex, so the three
// copies can be compared without holding 50 MiB in memory.
std::string sha256_of_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> chunk(1 << 20);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // gcount is the number of bytes the last read really got, so a short final read hashes only
    // its real bytes.
    EVP_DigestUpdate(ctx, chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(ctx, digest, &size);
  EVP_MD_CTX_free(ctx);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Each digest byte becomes two hex digits, high nibble first; for example 0x3c gives "3c", and
  // 32 bytes give 64 characters.
  for (unsigned i = 0; i < size; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// Binding to port 0 lets the system pick a free port; the acceptor closes on return, which leaves
// that number for sshd to bind.
unsigned short free_port() {
  net::io_context io;
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Makes one connection attempt and gives no retry; SetUp polls this until sshd listens.
bool accepts_connections(unsigned short port) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  return !ec;
}

class OpenSsh : public EdgeWorld {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || !std::filesystem::exists(sshd_path) ||
        !std::filesystem::exists("/usr/bin/ssh")) {
      GTEST_SKIP() << "needs root and Debian's openssh-server and openssh-client";
    }
    ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder
    // Makes two ed25519 keys with an empty passphrase (-N ""), so ssh in BatchMode never has to
    // prompt.
    for (const char* key : {"host_key", "user_key"}) {
      program_options keygen;
      keygen.args = {"-q", "-t", "ed25519", "-N", "", "-f", dir_.file(key)};
      ASSERT_EQ(run_program("/usr/bin/ssh-keygen", keygen).exit_status, 0);
    }
    // Key login as root works only because the user key's public half is listed here.
    std::filesystem::copy_file(dir_.file("user_key.pub"), dir_.file("authorized_keys"));
    sshd_port_ = free_port();
    const auto config = dir_.write(
        "sshd_config", "Port " + std::to_string(sshd_port_) +
                           "\nListenAddress 127.0.0.1\nHostKey " + dir_.file("host_key") +
                           "\nPidFile none\nUsePAM no\nPermitRootLogin prohibit-password\n"
                           "StrictModes no\nAuthorizedKeysFile " +
                           dir_.file("authorized_keys") +
                           "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "Subsystem sftp internal-sftp\nLogLevel ERROR\n");
    background_options o;
    // -D keeps sshd in the foreground, so background_program owns the process; -e sends its log to
    // stderr, where err() can read it.
    o.args = {"-D", "-e", "-f", config};
    sshd_ = std::make_unique<background_program>(sshd_path, o);
    // Polls every 20 ms for up to 10 s; once time runs out, the failed assertion ends SetUp and
    // shows sshd's stderr.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!accepts_connections(sshd_port_)) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "sshd did not start: " << sshd_->err();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    edge_.route("box.p1.test:22", "127.0.0.1", sshd_port_);

    // The fixed seed gives the same payload on every run: 1<<17 words × 8 bytes is 1 MiB per pass,
    // and 50 passes reach file_size.
    std::mt19937_64 random(42);
    std::ofstream out(dir_.file("payload.bin"), std::ios::binary);
    std::vector<std::uint64_t> chunk(1 << 17);
    for (std::size_t written = 0; written < file_size; written += chunk.size() * 8) {
      for (auto& word : chunk) word = random();
      out.write(reinterpret_cast<const char*>(chunk.data()),
                static_cast<std::streamsize>(chunk.size() * 8));
    }
  }

  // Runs only if SetUp got as far as starting sshd; wait() reaps it after SIGTERM.
  void TearDown() override {
    if (sshd_) {
      sshd_->send_signal(SIGTERM);
      sshd_->wait();
    }
  }

  // Options every ssh and scp run shares: no user configuration, throwaway keys, no prompts.
  std::vector<std::string> ssh_options(const std::string& port_flag, unsigned short port,
                                       bool through_connect) const {
    std::vector<std::string> args = {"-F", "/dev/null",
                                     "-o", "UserKnownHostsFile=/dev/null",
                                     "-o", "StrictHostKeyChecking=no",
                                     "-o", "BatchMode=yes",
                                     "-o", "LogLevel=ERROR",
                                     "-i", dir_.file("user_key")};
    if (through_connect) {
      // ssh expands %h:%p itself; with host box.p1.test and no port given it runs "connect
      // box.p1.test:22", and the program carries the session over its stdin and stdout.
      args.insert(args.end(), {"-o", "ProxyCommand=" + tamberlode_binary() + " connect %h:%p"});
    } else {
      // ssh takes the port as -p and scp takes it as -P, so the caller passes the flag.
      args.insert(args.end(), {port_flag, std::to_string(port)});
    }
    return args;
  }

  // The 120-second limit leaves room for a 50 MiB copy through the tunnel.
  program_run ssh(std::vector<std::string> args) const {
    auto o = run_options(std::move(args));
    o.timeout = std::chrono::seconds(120);
    return run_program("/usr/bin/ssh", o);
  }

  program_run scp(std::vector<std::string> args) const {
    auto o = run_options(std::move(args));
    o.timeout = std::chrono::seconds(120);
    return run_program("/usr/bin/scp", o);
  }

  // A command, then the file up and back down, all through one way of reaching sshd.
  void check_round_trip(const std::string& host, unsigned short port, bool through_connect) {
    auto command = ssh_options("-p", port, through_connect);
    command.insert(command.end(), {"root@" + host, "echo", "hello", "from", "sshd"});
    const auto said = ssh(command);
    EXPECT_EQ(said.out, "hello from sshd\n");
    EXPECT_EQ(said.exit_status, 0) << said.err;

    const std::string up = dir_.file("up.bin");
    const std::string down = dir_.file("down.bin");
    // The file goes up to up.bin and comes back down to down.bin, so both directions of the tunnel
    // carry it.
    auto upload = ssh_options("-P", port, through_connect);
    upload.insert(upload.end(), {dir_.file("payload.bin"), "root@" + host + ":" + up});
    const auto sent = scp(upload);
    ASSERT_EQ(sent.exit_status, 0) << sent.err;
    auto download = ssh_options("-P", port, through_connect);
    download.insert(download.end(), {"root@" + host + ":" + up, down});
    const auto fetched = scp(download);
    ASSERT_EQ(fetched.exit_status, 0) << fetched.err;

    const auto original = sha256_of_file(dir_.file("payload.bin"));
    // Checking the size before the hashes makes a cut-short upload show up as a plain size
    // mismatch.
    EXPECT_EQ(std::filesystem::file_size(up), file_size);
    EXPECT_EQ(sha256_of_file(up), original);
    EXPECT_EQ(sha256_of_file(down), original);
  }

  unsigned short sshd_port_ = 0;
  std::unique_ptr<background_program> sshd_;
};

// Port 22 is never given as a flag here; it reaches the program only through ssh's default port in
// %p.
TEST_F(OpenSsh, ThroughConnectAsProxyCommand) { check_round_trip("box.p1.test", 22, true); }

TEST_F(OpenSsh, ThroughForward) {
  background_options o;
  o.args = {"forward", "0", "box.p1.test:22"};
  o.env = environment();
  background_program forward(tamberlode_binary(), o);
  ASSERT_TRUE(forward.wait_for_stderr("Press Ctrl-C to stop.\n")) << forward.err();
  const std::string err = forward.err();
  // The local port is read as the digits after the first ':' in stderr; stoi stops at the first
  // character that is not a digit.
  const auto colon = err.find(':');
  const auto port = static_cast<unsigned short>(std::stoi(err.substr(colon + 1)));
  check_round_trip("127.0.0.1", port, false);
  forward.send_signal(SIGINT);
  const auto r = forward.wait();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, err);  // the banner and nothing else
}

}  // namespace
}  // namespace tamberlode::test
