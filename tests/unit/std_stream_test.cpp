// Standard streams as ends of a tunnel's copy, over a pipe as SSH gives them: bytes pass
// unchanged whatever they are, a closed writer ends the input, a large write arrives whole,
// and a stream dropped while its read still waits lets the command end.
#include "io/std_stream.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/bounded_run.hpp"

namespace tamberlode {
namespace {

namespace net = boost::asio;

// Both ends of an anonymous pipe, closed with the fixture unless closed before.
class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
#ifdef _WIN32
    ::_pipe(fds, 64 * 1024, _O_BINARY);
#else
    EXPECT_EQ(::pipe(fds), 0);
#endif
    read_end_ = fds[0];
    write_end_ = fds[1];
  }
  ~Pipe() {
    close_read_end();
    close_write_end();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }
  void close_read_end() { close(read_end_); }
  void close_write_end() { close(write_end_); }

  void write(const std::string& data) const {
    std::size_t done = 0;
    while (done < data.size()) {
      const auto n = raw_write(write_end_, data.data() + done, data.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }
  std::string read_all() const {
    std::string data;
    char chunk[4096];
    for (;;) {
      const auto n = raw_read(read_end_, chunk, sizeof chunk);
      if (n <= 0) return data;
      data.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
#ifdef _WIN32
  static int raw_write(int fd, const char* p, std::size_t n) {
    return ::_write(fd, p, static_cast<unsigned>(n));
  }
  static int raw_read(int fd, char* p, std::size_t n) {
    return ::_read(fd, p, static_cast<unsigned>(n));
  }
  static void close(int& fd) {
    if (fd >= 0) ::_close(fd);
    fd = -1;
  }
#else
  static ssize_t raw_write(int fd, const char* p, std::size_t n) { return ::write(fd, p, n); }
  static ssize_t raw_read(int fd, char* p, std::size_t n) { return ::read(fd, p, n); }
  static void close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
#endif

  int read_end_ = -1;
  int write_end_ = -1;
};

std::string every_byte_value(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7 % 256);
  return data;
}

net::awaitable<std::string> read_to_end(std_stream& input, boost::system::error_code& end) {
  std::string got;
  char buffer[1000];
  for (;;) {
    const auto [ec, n] = co_await input.read_some(net::buffer(buffer));
    got.append(buffer, n);
    if (ec) {
      end = ec;
      co_return got;
    }
  }
}

TEST(StdStream, ReadsEveryByteUnchangedThenTheEnd) {
  Pipe pipe;
  // 0x1A ends text-mode input on Windows, and CR LF pairs are squeezed there.
  const std::string data =
      "a\x1a"
      "b\r\nc\n\0d" +
      every_byte_value(50000);
  std::thread writer([&] {
    pipe.write(data);
    pipe.close_write_end();
  });
  net::io_context io;
  std_stream input(io.get_executor(), pipe.read_end());
  boost::system::error_code end;
  const auto got = test::run_bounded(io, read_to_end(input, end), std::chrono::seconds(10));
  writer.join();
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
  EXPECT_EQ(end, net::error::eof);
}

TEST(StdStream, WritesALargeBufferWhole) {
  Pipe pipe;
  const std::string data = every_byte_value(3 * 64 * 1024 + 17);
  std::string got;
  std::thread reader([&] { got = pipe.read_all(); });
  {
    net::io_context io;
    std_stream output(io.get_executor(), pipe.write_end());
    const auto ec = test::run_bounded(io, output.write_all(net::buffer(data)));
    EXPECT_FALSE(ec) << ec.message();
  }
  pipe.close_write_end();
  reader.join();
  EXPECT_TRUE(got == data) << "got " << got.size() << " bytes";
}

TEST(StdStream, WriteWithoutReaderFails) {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);  // as the program does
#endif
  Pipe pipe;
  pipe.close_read_end();
  net::io_context io;
  std_stream output(io.get_executor(), pipe.write_end());
  const auto ec = test::run_bounded(io, output.write_all(net::buffer(std::string("x"))));
  EXPECT_TRUE(ec);
}

TEST(StdStream, DroppedWhileItsReadWaits) {
  Pipe pipe;
  {
    boost::system::error_code end;
    net::io_context io;
    std_stream input(io.get_executor(), pipe.read_end());
    net::co_spawn(io, read_to_end(input, end), net::detached);
    io.run_for(std::chrono::milliseconds(100));  // the read now waits on the idle pipe
    EXPECT_FALSE(end);
  }
  // What arrives later is read, if at all, by nobody that is gone.
  pipe.write("late");
  pipe.close_write_end();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace tamberlode
