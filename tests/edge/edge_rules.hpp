// What the test edge does with a tunnel request, as plain functions over the rules a test
// scripted: which tokens count, where each target goes, which targets are refused and how.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tamberlode::test {

struct service_address {
  std::string host;
  unsigned short port = 0;
};

struct edge_rules {
  std::set<std::string> tokens;                   // bearer tokens the edge accepts
  std::map<std::string, service_address> routes;  // target -> local TCP service
  std::map<std::string, std::string> answers;     // target -> raw answer instead of a tunnel
  std::optional<std::string> answer_all;          // raw answer to every tunnel request
};

struct tunnel_decision {
  std::optional<std::string> answer;  // raw bytes to write before closing; none: open the tunnel
  service_address service;            // where the tunnel goes when it opens
};

// A complete HTTP/1.1 answer: status line, Content-Type, Content-Length, Connection: close and
// the body.
std::string http_answer(unsigned status, std::string_view body);

// The percent-decoded target of "/__qv/tcp?target=...", or none when the URI is not that.
std::optional<std::string> tunnel_target(std::string_view request_uri);

// The edge's side of the upgrade: 404 for another path, 400 without the protocol token in
// Upgrade, 401 for a token it does not know, a scripted answer, 404 for a target without a
// route, else the service to bridge to.
tunnel_decision decide_tunnel(const edge_rules& rules, std::string_view method,
                              std::string_view request_uri, std::string_view authorization,
                              std::string_view upgrade);

}  // namespace tamberlode::test
