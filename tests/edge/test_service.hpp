// A local TCP service for tunnels to reach in tests: echoes, or sends fixed bytes, on its own
// io_context and thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace tamberlode::test {

struct service_script {
  std::string greeting;               // sent as soon as a connection is accepted
  bool echo = true;                   // echo what arrives
  std::size_t close_after = 0;        // close once this many bytes were echoed (0: never)
  bool close_after_greeting = false;  // close right after the greeting
  bool flood = false;                 // send bytes without end (after the greeting)

  static service_script echo_until(std::size_t bytes) {
    service_script s;
    s.close_after = bytes;
    return s;
  }
  static service_script say_and_close(std::string text) {
    service_script s;
    s.greeting = std::move(text);
    s.close_after_greeting = true;
    return s;
  }
  static service_script flooding() {
    service_script s;
    s.flood = true;
    return s;
  }
};

class test_service {
 public:
  explicit test_service(service_script script = {});
  ~test_service();
  test_service(const test_service&) = delete;
  test_service& operator=(const test_service&) = delete;

  unsigned short port() const noexcept { return port_; }
  std::size_t connections() const noexcept { return connections_.load(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  service_script script_;
  unsigned short port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::thread thread_;
};

}  // namespace tamberlode::test
