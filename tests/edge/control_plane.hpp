// The test edge's sign-in side: the control endpoints start, poll and revoke, and the approval
// page a browser opens, as plain handlers from a request to an answer. Tests script the answers
// (status, body, delay, interval, expiry, a sequence of poll answers), decide attempts
// themselves or through the page, and read back what was asked. Thread-safe: the edge calls it
// from its own thread while the test scripts and inspects it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tamberlode::test {

inline constexpr std::string_view start_endpoint = "/__qv/cli/start";
inline constexpr std::string_view poll_endpoint = "/__qv/cli/poll";
inline constexpr std::string_view revoke_endpoint = "/__qv/cli/revoke";
inline constexpr std::string_view approval_page = "/__qv/login";
inline constexpr std::string_view decision_endpoint = "/__qv/approve";

struct control_request {
  std::string method;
  std::string target;         // as on the request line, query included
  std::string host;           // the Host header
  std::string authorization;  // the Authorization header
  std::string body;
  std::string raw;  // head and body exactly as received
};

struct control_response {
  std::string bytes;  // the whole HTTP answer
  std::chrono::milliseconds delay{0};
  bool drop = false;  // close the connection without an answer
};

// An answer given instead of the edge's own: this status and body after the delay, or none.
struct scripted_answer {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  bool drop = false;
  std::string headers{};  // more header lines, each ending in CRLF
  std::string before{};   // raw bytes sent ahead of the answer (an informational answer, say)
};

// What the start endpoint offers when it answers by itself. A member that is none is left out
// of the answer.
struct start_settings {
  std::optional<std::int64_t> interval = 1;
  std::optional<std::int64_t> expires_in = 600;
  std::optional<std::string> code;  // instead of a fresh one (the empty text, say)
};

// The sign-in an approval grants.
struct grant_settings {
  std::string domain;  // empty: the Host of the start request, without its port
  std::string email;   // empty: "dev@" and the domain
  std::string expires = "2099-01-02T03:04:05Z";
};

enum class attempt_state { pending, approved, denied };

struct attempt_view {
  std::string id;
  std::string code;
  std::string url;
  std::string poll_token;
  std::string device;
  attempt_state state = attempt_state::pending;
  std::string token;  // issued on approval
  std::size_t polls = 0;
};

class control_plane {
 public:
  // Called whenever a token starts or stops being valid for tunnels.
  struct token_hooks {
    std::function<void(const std::string&)> accept;
    std::function<void(const std::string&)> forget;
  };
  explicit control_plane(token_hooks hooks = {});

  // Whether a request target is one of these endpoints (the tunnel's is not).
  static bool handles(std::string_view target);
  control_response handle(const control_request& request);

  // Scripting.
  void set_start(start_settings settings);
  void script_start(scripted_answer answer);                // every start gets this answer instead
  void script_polls(std::vector<scripted_answer> answers);  // the next polls, one each
  void script_revoke(scripted_answer answer);               // every revoke gets this answer
  void set_grant(grant_settings settings);
  // Decides each attempt by itself when its poll number `after_polls` arrives (1: the first).
  void decide_on_poll(std::size_t after_polls, bool allow);
  // A token valid as if an approval had issued it (for sign-ins written by hand).
  void issue_token(const std::string& token);
  // Decides an attempt as the page's buttons do.
  bool decide(const std::string& attempt_id, bool allow);

  // Inspection.
  std::vector<attempt_view> attempts() const;
  std::vector<std::string> requests_to(std::string_view path) const;  // raw, in order
  std::set<std::string> revoked_tokens() const;

 private:
  struct attempt {
    attempt_view view;
    std::string host;  // of the start request: the grant's default domain
  };

  control_response start(const control_request& request);
  control_response poll(const control_request& request);
  control_response revoke(const control_request& request);
  control_response page(const control_request& request);
  control_response decision(const control_request& request);
  bool decide_locked(attempt& a, bool allow);
  std::string poll_body_locked(const attempt& a) const;

  token_hooks hooks_;
  mutable std::mutex mutex_;
  start_settings start_;
  std::optional<scripted_answer> start_answer_;
  std::deque<scripted_answer> poll_answers_;
  std::optional<scripted_answer> revoke_answer_;
  grant_settings grant_;
  std::optional<std::pair<std::size_t, bool>> auto_decision_;
  std::map<std::string, attempt> attempts_;  // by id
  std::vector<std::string> order_;           // ids in order of creation
  std::map<std::string, std::vector<std::string>> requests_;
  std::set<std::string> live_tokens_;
  std::set<std::string> revoked_tokens_;
  std::uint64_t counter_ = 0;
};

// A complete answer with Content-Length and Connection: close.
std::string http_response(unsigned status, std::string_view content_type, std::string_view body);

}  // namespace tamberlode::test
