// Socket options on Windows.
#include "os/socket_options.hpp"

#include <mstcpip.h>

namespace tamberlode {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr ULONG probe_interval_ms = 1000;

}  // namespace

void enable_keep_alive(tcp::socket& socket, std::chrono::seconds idle) noexcept {
  boost::system::error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  // Every Windows takes the idle time this way (the TCP_KEEPALIVE option only from Windows 10
  // 1709 on), together with the probe interval, which gets the system's default of a second.
  tcp_keepalive values{1, static_cast<ULONG>(idle.count() * 1000), probe_interval_ms};
  DWORD returned = 0;
  ::WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
             &returned, nullptr, nullptr);
}

boost::system::error_code claim_listen_port(tcp::acceptor& listener) {
  // SO_REUSEADDR would let this listener take a port that another one holds, and let others
  // take ours; exclusive use keeps a busy port a failure, either way round.
  // A system without the option still refuses a port in use, so its refusal is ignored.
  using exclusive_address_use =
      net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  boost::system::error_code ignored;
  listener.set_option(exclusive_address_use(true), ignored);
  return {};
}

}  // namespace tamberlode
