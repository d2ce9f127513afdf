// What the test edge does with a tunnel request.
#include "edge/edge_rules.hpp"

#include <boost/beast/http/status.hpp>

namespace tamberlode::test {
namespace {

// Value of one hexadecimal digit in either case, or -1 for any other character, which
// percent_decode takes as a bad escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes form-style: '+' becomes a space and "%XY" the byte XY. An escape cut short by the end of
// the text, or one with a non-hex digit, makes the whole result none, so "db%3" and "db%zz" both
// give no target.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

// The reason phrase comes from Beast's table for the status, so 404 gives "HTTP/1.1 404 Not
// Found". Content-Length counts the body's bytes.
std::string http_answer(unsigned status, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status)));
  out.append("\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ");
  out.append(std::to_string(body.size())).append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

// The prefix must match exactly, query mark included. Pairs without '=' or with another name are
// skipped, and a second "target" pair makes the result none. So "/__qv/tcp?x=1&target=db%3A5432"
// gives "db:5432", while "/__qv/tcp?x=1" gives none.
std::optional<std::string> tunnel_target(std::string_view request_uri) {
  constexpr std::string_view prefix = "/__qv/tcp?";
  if (request_uri.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view query = request_uri.substr(prefix.size());
  std::optional<std::string> target;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos || pair.substr(0, eq) != "target") continue;
    if (target) return std::nullopt;  // exactly one target
    target = percent_decode(pair.substr(eq + 1));
    if (!target) return std::nullopt;
  }
  return target;
}

tunnel_decision decide_tunnel(const edge_rules& rules, std::string_view method,
                              std::string_view request_uri, std::string_view authorization,
                              std::string_view upgrade) {
  const auto target = tunnel_target(request_uri);
  // The checks run in a fixed order, and a request that fails several gets the first one's answer:
  // a POST with no token gets 404, not 401.
  if (method != "GET" || !target) return {http_answer(404, "not found\n"), {}};
  if (upgrade != "tamberlode-tcp/1") return {http_answer(400, "upgrade required\n"), {}};
  constexpr std::string_view bearer = "Bearer ";
  // Only the exact, case-sensitive "Bearer " prefix is accepted, and the whole rest must equal a
  // token in the set.
  if (authorization.substr(0, bearer.size()) != bearer ||
      rules.tokens.count(std::string(authorization.substr(bearer.size()))) == 0) {
    return {http_answer(401, "unknown token\n"), {}};
  }
  // answer_all wins over per-target answers, and both win over routes, so a target with a scripted
  // answer is refused even when it has a route.
  if (rules.answer_all) return {*rules.answer_all, {}};
  if (auto it = rules.answers.find(*target); it != rules.answers.end()) return {it->second, {}};
  const auto route = rules.routes.find(*target);
  if (route == rules.routes.end()) return {http_answer(404, "no such target\n"), {}};
  return {std::nullopt, route->second};
}

}  // namespace tamberlode::test
