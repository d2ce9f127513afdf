// Standard input or output on Linux: waited on through the io_context where the system can
// wait on the descriptor, plain blocking calls where it cannot.
//
// The descriptors are inherited, and their open file description (with its O_NONBLOCK flag)
// is shared with whatever started the program: a shell's terminal, ssh's pipes. A flag set
// here would stay set for them if the program ended without restoring it, by Ctrl-C or any
// other signal, and programs run next in that shell would fail with EAGAIN. So no flag is
// ever changed. The io_context only says when a descriptor is ready; sockets are then read
// and written with MSG_DONTWAIT, which asks for non-blocking behaviour per call. Pipes and
// terminals get a plain read once poll has found input there, which returns at once, and
// writes of at most PIPE_BUF bytes once poll has found room: a pipe that reports room has
// PIPE_BUF bytes free, so such a write never waits for the reader. (A terminal reports room
// for fewer bytes; a write may then wait while the terminal takes them, as any program's
// output to that terminal does.)
//
// The io_context is never given the inherited descriptor itself: its reactor puts every
// descriptor that it waits on into non-blocking mode, a wait alone included. It waits instead
// on an epoll instance of the stream's own that watches the descriptor for the one direction
// asked. That wait reports a change to ready, not a state, so it is only asked after poll has
// found the descriptor not ready: nothing runs on this thread in between that could take the
// change away.
#include "io/std_stream.hpp"

#include <limits.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamberlode {

namespace net = boost::asio;

namespace detail {

struct std_stream_state {
  int fd;
  bool socket = false;
  // The epoll instance that watches fd, as the io_context waits on it; none for descriptors
  // that the system cannot wait on.
  std::optional<net::posix::stream_descriptor> polled;
};

}  // namespace detail

namespace {

boost::system::error_code last_error() { return {errno, boost::system::system_category()}; }

bool not_ready(int code) noexcept { return code == EAGAIN || code == EWOULDBLOCK; }

// Whether the descriptor is ready now for events, without waiting. Errors and a hang-up count
// as ready: the read or write that follows reports them.
bool ready_now(int fd, short events) noexcept {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, 0);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return true;
  }
}

// One read or write that does not wait: -1 with errno EAGAIN when the descriptor is not ready.
ssize_t read_now(const detail::std_stream_state& s, void* data, std::size_t size) {
  if (s.socket) return ::recv(s.fd, data, size, MSG_DONTWAIT);
  if (!ready_now(s.fd, POLLIN)) {
    errno = EAGAIN;
    return -1;
  }
  return ::read(s.fd, data, size);
}

ssize_t write_now(const detail::std_stream_state& s, const void* data, std::size_t size) {
  if (s.socket) return ::send(s.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (!ready_now(s.fd, POLLOUT)) {
    errno = EAGAIN;
    return -1;
  }
  return ::write(s.fd, data, std::min<std::size_t>(size, PIPE_BUF));
}

// Waits on the io_context until fd is ready for events (EPOLLIN or EPOLLOUT). The descriptor
// is watched afresh each time: a fresh watch that finds it ready at once wakes the epoll
// instance, where a changed one might not, and the wait would miss that readiness.
net::awaitable<boost::system::error_code> wait_until_ready(detail::std_stream_state& s,
                                                           std::uint32_t events) {
  const int watcher = s.polled->native_handle();
  epoll_event watched{};
  watched.events = events;
  watched.data.fd = s.fd;
  ::epoll_ctl(watcher, EPOLL_CTL_DEL, s.fd, nullptr);
  if (::epoll_ctl(watcher, EPOLL_CTL_ADD, s.fd, &watched) != 0) {
    co_return last_error();
  }
  auto [ec] = co_await s.polled->async_wait(net::posix::descriptor_base::wait_read,
                                            net::as_tuple(net::use_awaitable));
  co_return ec;
}

}  // namespace

std_stream::std_stream(const net::any_io_executor& executor, int fd)
    : state_(std::make_unique<detail::std_stream_state>()) {
  detail::std_stream_state& s = *state_;
  s.fd = fd;
  struct stat st {};
  s.socket = ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
  // Watching fails for descriptors the system cannot wait on (regular files); those get
  // blocking calls.
  const int watcher = ::epoll_create1(EPOLL_CLOEXEC);
  if (watcher < 0) {
    return;
  }
  epoll_event nothing_yet{};
  nothing_yet.data.fd = fd;
  if (::epoll_ctl(watcher, EPOLL_CTL_ADD, fd, &nothing_yet) != 0) {
    ::close(watcher);
    return;
  }
  s.polled.emplace(executor, watcher);  // closes the epoll instance when the stream goes
}

std_stream::~std_stream() = default;

net::awaitable<std::pair<boost::system::error_code, std::size_t>> std_stream::read_some(
    net::mutable_buffer buffer) {
  detail::std_stream_state& s = *state_;
  for (;;) {
    const auto n = s.polled ? read_now(s, buffer.data(), buffer.size())
                            : ::read(s.fd, buffer.data(), buffer.size());
    if (n > 0) {
      co_return std::pair{boost::system::error_code(), static_cast<std::size_t>(n)};
    }
    if (n == 0) {
      co_return std::pair{boost::system::error_code(net::error::eof), std::size_t{0}};
    }
    if (errno == EINTR) {
      continue;
    }
    if (!s.polled || !not_ready(errno)) {
      co_return std::pair{last_error(), std::size_t{0}};
    }
    if (const auto ec = co_await wait_until_ready(s, EPOLLIN)) {
      co_return std::pair{ec, std::size_t{0}};
    }
  }
}

net::awaitable<boost::system::error_code> std_stream::write_all(net::const_buffer buffer) {
  detail::std_stream_state& s = *state_;
  const char* data = static_cast<const char*>(buffer.data());
  std::size_t left = buffer.size();
  while (left > 0) {
    const auto n = s.polled ? write_now(s, data, left) : ::write(s.fd, data, left);
    if (n >= 0) {
      data += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!s.polled || !not_ready(errno)) {
      co_return last_error();
    }
    if (const auto ec = co_await wait_until_ready(s, EPOLLOUT)) {
      co_return ec;
    }
  }
  co_return boost::system::error_code();
}

}  // namespace tamberlode
