// A plain blocking TCP client of a loopback port, as a user's program is: it connects,
// sends, stops sending and reads what comes back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace tamberlode::test {

// A blocking client of 127.0.0.1 whose reads give up after a few seconds.
class loopback_client {
 public:
  explicit loopback_client(int port, std::chrono::seconds read_limit = std::chrono::seconds(5))
      : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{static_cast<time_t>(read_limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~loopback_client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& data) { ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL); }
  void stop_sending() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the peer ends (or the read limit passes).
  std::string receive_all() {
    std::string got;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return got;
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  std::string receive(std::size_t size) {
    std::string got;
    char buffer[4096];
    while (got.size() < size) {
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int fd_;
  bool connected_ = false;
};

}  // namespace tamberlode::test
