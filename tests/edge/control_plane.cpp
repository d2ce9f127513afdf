// The test edge's sign-in side as plain handlers.
#include "edge/control_plane.hpp"

#include <random>

#include <boost/beast/http/status.hpp>
#include <nlohmann/json.hpp>

namespace tamberlode::test {
namespace {

using json = nlohmann::json;

// Each thread seeds its own generator once. The alphabet is expected to be non-empty.
std::string random_text(std::size_t length, std::string_view alphabet) {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[pick(generator)]);
  return out;
}

// Returns the target up to the first '?', or the whole target when there is none.
std::string path_of(std::string_view target) {
  return std::string(target.substr(0, target.find('?')));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One value of an application/x-www-form-urlencoded text (a query or a form body).
std::string form_value(std::string_view form, std::string_view name) {
  // Pairs are split at '&'. The first pair whose raw name equals `name` and that has an '=' wins.
  // A bare "attempt" with no '=' is skipped. When nothing matches the result is empty, just like
  // an empty value.
  while (!form.empty()) {
    const auto amp = form.find('&');
    const auto pair = form.substr(0, amp);
    form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != name || eq == std::string_view::npos) continue;
    std::string out;
    const auto raw = pair.substr(eq + 1);
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '+') {
        out.push_back(' ');
      } else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
                 hex_value(raw[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2])));
        i += 2;
      } else {
        out.push_back(raw[i]);
      }
    }
    return out;
  }
  return {};
}

// Escapes the five characters that could end the text or the double-quoted value attribute that
// page_html writes these strings into.
std::string html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

control_response answer(unsigned status, const json& body) {
  return {http_response(status, "application/json", body.dump()), {}, false};
}

control_response html(unsigned status, std::string_view body) {
  return {http_response(status, "text/html; charset=utf-8", body), {}, false};
}

// a.headers go in right after the status line's CRLF, ahead of Content-Type, so they need their
// own CRLF endings. a.before comes ahead of the status line itself.
control_response scripted(const scripted_answer& a) {
  std::string bytes = http_response(a.status, a.content_type, a.body);
  bytes.insert(bytes.find("\r\n") + 2, a.headers);
  return {a.before + bytes, a.delay, a.drop};
}

// An empty device name shows as "a device".
std::string page_html(const attempt_view& a) {
  return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>Allow tamberlode</title>"
         "</head>\n<body>\n<h1>Sign in tamberlode on " +
         html_escape(a.device.empty() ? "a device" : a.device) +
         "?</h1>\n<p>Allow only if your terminal shows this code:</p>\n<p><strong id=\"code\">" +
         html_escape(a.code) + "</strong></p>\n<form method=\"post\" action=\"" +
         std::string(decision_endpoint) + "\">\n<input type=\"hidden\" name=\"attempt\" value=\"" +
         html_escape(a.id) +
         "\">\n<button id=\"allow\" type=\"submit\" name=\"decision\" value=\"allow\">Allow"
         "</button>\n<button id=\"deny\" type=\"submit\" name=\"decision\" value=\"deny\">Deny"
         "</button>\n</form>\n</body></html>\n";
}

std::string decided_html(bool allowed) {
  return std::string(
             "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>tamberlode"
             "</title></head>\n<body><p id=\"result\">") +
         (allowed ? "Allowed. You can go back to the terminal." : "Refused.") +
         "</p></body></html>\n";
}

}  // namespace

// Content-Length counts the body's bytes. "Connection: close" matches serve_control closing the
// connection after each answer.
std::string http_response(unsigned status, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " ";
  out.append(boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status)));
  out.append("\r\nContent-Type: ").append(content_type);
  out.append("\r\nContent-Length: ").append(std::to_string(body.size()));
  out.append("\r\nConnection: close\r\n\r\n").append(body);
  return out;
}

control_plane::control_plane(token_hooks hooks) : hooks_(std::move(hooks)) {}

// Any path under /__qv/cli/ counts, so an unknown one still reaches handle and gets its JSON 404.
bool control_plane::handles(std::string_view target) {
  const std::string path = path_of(target);
  return path.starts_with("/__qv/cli/") || path == approval_page || path == decision_endpoint;
}

// Every request is recorded under its query-less path before dispatch, even one that ends in a 404
// or uses the wrong method. The lock is released first because each handler takes mutex_ itself.
control_response control_plane::handle(const control_request& request) {
  const std::string path = path_of(request.target);
  {
    std::lock_guard lock(mutex_);
    requests_[path].push_back(request.raw);
  }
  if (path == start_endpoint && request.method == "POST") return start(request);
  if (path == poll_endpoint && request.method == "POST") return poll(request);
  if (path == revoke_endpoint && request.method == "POST") return revoke(request);
  if (path == approval_page && request.method == "GET") return page(request);
  if (path == decision_endpoint && request.method == "POST") return decision(request);
  return answer(404, {{"error", "no such endpoint"}});
}

control_response control_plane::start(const control_request& request) {
  std::lock_guard lock(mutex_);
  // While a start answer is scripted, every start call returns it and no attempt is created.
  if (start_answer_) return scripted(*start_answer_);
  std::string device;
  // Parsing does not throw. A body that is not a JSON object, or whose device is not a string,
  // leaves the device empty.
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_object() && body.contains("device") && body["device"].is_string()) {
    device = body["device"].get<std::string>();
  }
  attempt a;
  // The counter makes ids unique within this plane: "a1", then "a2" and so on, each followed by 12
  // hex characters.
  a.view.id = "a" + std::to_string(++counter_) + random_text(12, "0123456789abcdef");
  // Without a fixed code, the code has the shape "BCDF-0123": four letters from an alphabet
  // without vowels or Y, a dash, then four digits.
  a.view.code = start_.code
                    ? *start_.code
                    : random_text(4, "BCDFGHJKLMNPQRSTVWXZ") + "-" + random_text(4, "0123456789");
  // The URL uses the request's Host header, port included, so it points at whatever address the
  // client reached.
  a.view.url = "https://" + request.host + std::string(approval_page) + "?attempt=" + a.view.id;
  a.view.poll_token = "poll-" + random_text(24, "0123456789abcdef");
  a.view.device = device;
  a.host = request.host;
  json out = {{"code", a.view.code}, {"url", a.view.url}, {"poll_token", a.view.poll_token}};
  if (start_.interval) out["interval"] = *start_.interval;
  if (start_.expires_in) out["expires_in"] = *start_.expires_in;
  // attempts_ is looked up by id, so order_ keeps the order of creation for attempts().
  order_.push_back(a.view.id);
  attempts_.emplace(a.view.id, std::move(a));
  return answer(200, out);
}

control_response control_plane::poll(const control_request& request) {
  std::lock_guard lock(mutex_);
  std::string poll_token;
  const json body = json::parse(request.body, nullptr, false);
  if (body.is_object() && body.contains("poll_token") && body["poll_token"].is_string()) {
    poll_token = body["poll_token"].get<std::string>();
  }
  attempt* found = nullptr;
  // Linear search without a break. An unknown or missing token leaves found null.
  for (auto& [id, a] : attempts_) {
    if (a.view.poll_token == poll_token) found = &a;
  }
  if (found != nullptr) {
    // Every poll of an attempt counts, even one answered by a script. The automatic decision fires
    // only on the poll whose count equals the configured number, only while the attempt is
    // pending, and before the answer, so that same poll already sees the outcome.
    ++found->view.polls;
    if (auto_decision_ && found->view.polls == auto_decision_->first &&
        found->view.state == attempt_state::pending) {
      decide_locked(*found, auto_decision_->second);
    }
  }
  // Scripted answers are used one per poll, in order, ahead of the real state, and they are used
  // up even when the poll token is unknown.
  if (!poll_answers_.empty()) {
    const scripted_answer next = poll_answers_.front();
    poll_answers_.pop_front();
    return scripted(next);
  }
  if (found == nullptr) return answer(400, {{"error", "unknown poll token"}});
  return {http_response(200, "application/json", poll_body_locked(*found)), {}, false};
}

std::string control_plane::poll_body_locked(const attempt& a) const {
  switch (a.view.state) {
    case attempt_state::pending:
      return json{{"status", "pending"}}.dump();
    case attempt_state::denied:
      return json{{"status", "denied"}}.dump();
    case attempt_state::approved:
      break;
  }
  std::string domain = grant_.domain;
  // Without a configured domain, the host is used with its last ":port" removed: "edge.test:8443"
  // becomes "edge.test". A host without ':' is kept whole.
  if (domain.empty()) domain = a.host.substr(0, a.host.rfind(':'));
  const std::string email = grant_.email.empty() ? "dev@" + domain : grant_.email;
  return json{{"status", "approved"}, {"token", a.view.token}, {"domain", domain},
              {"host", a.host},       {"email", email},        {"expires", grant_.expires}}
      .dump();
}

// The token is whatever follows a case-sensitive "Bearer " prefix. A revoked token moves from the
// live set to the revoked set, so a second revoke of it gets 401. The forget hook runs while the
// lock is held.
control_response control_plane::revoke(const control_request& request) {
  std::lock_guard lock(mutex_);
  if (revoke_answer_) return scripted(*revoke_answer_);
  constexpr std::string_view bearer = "Bearer ";
  const std::string& authorization = request.authorization;
  const std::string token =
      authorization.starts_with(bearer) ? authorization.substr(bearer.size()) : std::string();
  if (!live_tokens_.contains(token)) return answer(401, {{"error", "unknown token"}});
  live_tokens_.erase(token);
  revoked_tokens_.insert(token);
  if (hooks_.forget) hooks_.forget(token);
  return answer(200, {{"status", "revoked"}});
}

// A target without a query gives an empty id, and with it the 404 page.
control_response control_plane::page(const control_request& request) {
  const auto query_at = request.target.find('?');
  const std::string id = query_at == std::string::npos
                             ? ""
                             : form_value(request.target.substr(query_at + 1), "attempt");
  std::lock_guard lock(mutex_);
  const auto it = attempts_.find(id);
  if (it == attempts_.end()) return html(404, "<!doctype html>\n<p>No such sign-in.</p>\n");
  return html(200, page_html(it->second.view));
}

// The id must name an attempt and the choice must be exactly "allow" or "deny", otherwise 400. For
// an attempt already decided, decide_locked changes nothing, yet the page still reports the choice
// submitted.
control_response control_plane::decision(const control_request& request) {
  const std::string id = form_value(request.body, "attempt");
  const std::string choice = form_value(request.body, "decision");
  std::lock_guard lock(mutex_);
  const auto it = attempts_.find(id);
  if (it == attempts_.end() || (choice != "allow" && choice != "deny")) {
    return html(400, "<!doctype html>\n<p>Not a decision.</p>\n");
  }
  decide_locked(it->second, choice == "allow");
  return html(200, decided_html(choice == "allow"));
}

// The caller holds mutex_. Only a pending attempt changes, and the result says whether it did.
// Allowing mints a token, makes it live for revoke and passes it to the accept hook.
bool control_plane::decide_locked(attempt& a, bool allow) {
  if (a.view.state != attempt_state::pending) return false;
  if (!allow) {
    a.view.state = attempt_state::denied;
    return true;
  }
  a.view.state = attempt_state::approved;
  a.view.token = "tok-" + random_text(32, "0123456789abcdef");
  live_tokens_.insert(a.view.token);
  if (hooks_.accept) hooks_.accept(a.view.token);
  return true;
}

// Makes a token live for revoke, and passes it to the accept hook, without any sign-in attempt.
void control_plane::issue_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  live_tokens_.insert(token);
  if (hooks_.accept) hooks_.accept(token);
}

void control_plane::set_start(start_settings settings) {
  std::lock_guard lock(mutex_);
  start_ = std::move(settings);
}

void control_plane::script_start(scripted_answer answer) {
  std::lock_guard lock(mutex_);
  start_answer_ = std::move(answer);
}

// Replaces any answers still queued from an earlier call.
void control_plane::script_polls(std::vector<scripted_answer> answers) {
  std::lock_guard lock(mutex_);
  poll_answers_.assign(answers.begin(), answers.end());
}

void control_plane::script_revoke(scripted_answer answer) {
  std::lock_guard lock(mutex_);
  revoke_answer_ = std::move(answer);
}

void control_plane::set_grant(grant_settings settings) {
  std::lock_guard lock(mutex_);
  grant_ = std::move(settings);
}

// One rule for all attempts, each counted by its own polls; a later call replaces it.
void control_plane::decide_on_poll(std::size_t after_polls, bool allow) {
  std::lock_guard lock(mutex_);
  auto_decision_ = std::make_pair(after_polls, allow);
}

// False for an unknown id or an attempt that is no longer pending.
bool control_plane::decide(const std::string& attempt_id, bool allow) {
  std::lock_guard lock(mutex_);
  const auto it = attempts_.find(attempt_id);
  return it != attempts_.end() && decide_locked(it->second, allow);
}

std::vector<attempt_view> control_plane::attempts() const {
  std::lock_guard lock(mutex_);
  std::vector<attempt_view> out;
  // Every id in order_ has an entry, since start adds to both together and nothing removes from
  // either.
  for (const auto& id : order_) out.push_back(attempts_.at(id).view);
  return out;
}

// The path must be given without a query, as it was recorded; the result is a copy.
std::vector<std::string> control_plane::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  const auto it = requests_.find(std::string(path));
  return it == requests_.end() ? std::vector<std::string>{} : it->second;
}

std::set<std::string> control_plane::revoked_tokens() const {
  std::lock_guard lock(mutex_);
  return revoked_tokens_;
}

}  // namespace tamberlode::test
