// The test edge: a real TLS server that speaks the edge's side of the tunnel upgrade on
// "/__qv/tcp" and bridges raw bytes to local TCP services. Tests script it (tokens, routes,
// refusals, misbehaviour) and read back the raw requests it received. It runs its own
// io_context on its own thread, which the destructor stops and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "edge/control_plane.hpp"
#include "edge/edge_rules.hpp"
#include "edge/test_ca.hpp"

namespace tamberlode::test {

enum class edge_behaviour {
  normal,
  stall_before_tls,     // accept TCP, never start TLS
  stall_after_tls,      // complete TLS, never answer
  garbage_answer,       // answer with bytes that are not HTTP
  alpn_other,           // select "h2" whatever the client offers
  alpn_none,            // select no application protocol
  reset_on_accept,      // reset the TCP connection as soon as it is accepted
  reset_in_tls,         // read the client's first TLS bytes, then reset mid-handshake
  reset_after_request,  // read the request head, then reset without an answer
  refuse,               // answer every tunnel request 403 "no access\n"
  // After the 101 answer (and the bytes sent with it), instead of the service's bytes:
  renegotiate,          // ask for a TLS 1.2 renegotiation, end when the client refuses
  cut_inside_record,    // send half a TLS record, then end TCP without a TLS closure
  cut_between_records,  // end TCP without a TLS closure
};

class test_edge {
 public:
  // Listens on host:port (port 0: the system chooses) with the given certificate.
  explicit test_edge(const pem_pair& certificate, const std::string& host = "127.0.0.1",
                     unsigned short port = 0);
  ~test_edge();
  test_edge(const test_edge&) = delete;
  test_edge& operator=(const test_edge&) = delete;

  unsigned short port() const noexcept { return port_; }
  std::string address() const;  // "127.0.0.1:PORT", as a sign-in's edge address

  // Scripting; safe to call from any thread while the edge runs.
  void accept_token(const std::string& token);
  void forget_tokens();
  void forget_token(const std::string& token);
  void route(const std::string& target, const std::string& host, unsigned short port);
  void refuse(const std::string& target, unsigned status, const std::string& body);
  void refuse_all(unsigned status, const std::string& body);
  void answer_raw(const std::string& target, const std::string& bytes);
  void set_behaviour(edge_behaviour behaviour);
  // Connection number i (in order of acceptance, from 0) gets behaviours[i % size] instead of
  // the one set above; an empty list ends that.
  void cycle_behaviours(std::vector<edge_behaviour> behaviours);
  // Every answer the edge writes (upgrade answers, refusals, control answers) goes out one
  // byte per interval: the whole of it, or with body_only its body after a head sent at once.
  // A zero interval ends that.
  void trickle_answers(std::chrono::milliseconds interval, bool body_only = false);
  // Bytes written in the same write as the 101 answer, ahead of the service's own.
  void send_with_answer(const std::string& bytes);
  // After this many bytes from the service have gone to the client, the TCP connection is
  // reset (no TLS closure). 0: never.
  void reset_after(std::size_t bytes);
  void use_certificate(const pem_pair& certificate);

  // The raw head of every request received, in order of arrival.
  std::vector<std::string> requests() const;
  // How many renegotiations that the edge asked for were refused by the client.
  std::size_t renegotiations_refused() const noexcept { return renegotiations_refused_.load(); }
  // The server name (SNI) each completed handshake carried, "" when it carried none.
  std::vector<std::string> server_names() const;
  // The sign-in endpoints and the approval page; their tokens open tunnels here.
  control_plane& control() noexcept { return control_; }
  std::size_t connections_accepted() const noexcept { return accepted_.load(); }
  std::size_t open_tunnels() const noexcept { return open_tunnels_.load(); }
  // Connections accepted whose handling has not ended yet: one that the client closed ends
  // soon after, whatever the edge was doing with it.
  std::size_t live_connections() const noexcept { return live_.load(); }

  struct settings {
    edge_rules rules;
    edge_behaviour behaviour = edge_behaviour::normal;
    std::string with_answer;
    std::size_t reset_after = 0;
    std::vector<edge_behaviour> cycle;
    std::chrono::milliseconds trickle{0};
    bool trickle_body_only = false;
    std::shared_ptr<boost::asio::ssl::context> tls;
  };

 private:
  friend struct edge_connection;
  settings snapshot() const;
  void record(std::string head);
  void record_server_name(std::string name);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::string host_;

  mutable std::mutex mutex_;  // guards settings_ and requests_, shared with the test thread
  settings settings_;
  std::vector<std::string> requests_;
  std::vector<std::string> server_names_;
  control_plane control_;
  std::atomic<edge_behaviour> alpn_behaviour_{edge_behaviour::normal};
  std::atomic<std::size_t> accepted_{0};
  std::atomic<std::size_t> open_tunnels_{0};
  std::atomic<std::size_t> live_{0};
  std::atomic<std::size_t> renegotiations_refused_{0};

  std::thread thread_;
};

}  // namespace tamberlode::test
