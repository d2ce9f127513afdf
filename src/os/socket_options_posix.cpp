// Socket options on Linux and other POSIX systems.
#include "os/socket_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

namespace tamberlode {

namespace net = boost::asio;
using tcp = net::ip::tcp;

void enable_keep_alive(tcp::socket& socket, std::chrono::seconds idle) noexcept {
  boost::system::error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
#if defined(TCP_KEEPIDLE)
  // Without the option (macOS names it otherwise) the probes start after the system's delay.
  using keep_idle = net::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
  socket.set_option(keep_idle(static_cast<int>(idle.count())), ignored);
#endif
}

boost::system::error_code claim_listen_port(tcp::acceptor& listener) {
  boost::system::error_code ec;
  listener.set_option(tcp::acceptor::reuse_address(true), ec);
  return ec;
}

}  // namespace tamberlode
