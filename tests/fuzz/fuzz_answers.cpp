// Fuzzes the reading of the edge's control answers: the first byte picks the status, the rest
// is the body. No crash; the judgement agrees with the decoding (a failure exactly when the
// body does not decode and the status is below 300); and whatever decodes reads back the same
// from its own JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "edge/control_call.hpp"
#include "tunnelproto/cli_answers.hpp"
#include "util/json_text.hpp"

namespace {

using tamberlode::tunnelproto::CLIPoll;
using tamberlode::tunnelproto::CLIStart;

bool same(const CLIStart& a, const CLIStart& b) {
  return a.Code == b.Code && a.URL == b.URL && a.PollToken == b.PollToken &&
         a.Interval == b.Interval && a.ExpiresIn == b.ExpiresIn;
}

bool same(const CLIPoll& a, const CLIPoll& b) {
  return a.Status == b.Status && a.Token == b.Token && a.Domain == b.Domain && a.Host == b.Host &&
         a.Email == b.Email && a.Expires == b.Expires;
}

void member(std::string& out, std::string_view key, std::string_view text) {
  out += out.size() > 1 ? "," : "";
  tamberlode::append_json_string(out, key);
  out += ':';
  tamberlode::append_json_string(out, text);
}

void member(std::string& out, std::string_view key, std::int64_t number) {
  out += out.size() > 1 ? "," : "";
  tamberlode::append_json_string(out, key);
  out += ':' + std::to_string(number);
}

std::string written(const CLIStart& s) {
  std::string out = "{";
  member(out, "code", s.Code);
  member(out, "url", s.URL);
  member(out, "poll_token", s.PollToken);
  member(out, "interval", s.Interval);
  member(out, "expires_in", s.ExpiresIn);
  return out + "}";
}

std::string written(const CLIPoll& p) {
  std::string out = "{";
  member(out, "status", p.Status);
  member(out, "token", p.Token);
  member(out, "domain", p.Domain);
  member(out, "host", p.Host);
  member(out, "email", p.Email);
  member(out, "expires", tamberlode::format_rfc3339(p.Expires));
  return out + "}";
}

template <class Record>
void check(unsigned status, std::string_view body) {
  Record decoded;
  const bool ok = tamberlode::tunnelproto::decode_answer(body, decoded).has_value();

  Record judged;
  const auto outcome = tamberlode::judge_answer(status, body, &judged, "p1.test");
  if (outcome.status != status) std::abort();
  if (outcome.failure.has_value() != (!ok && status < 300)) std::abort();
  if (outcome.failure && outcome.failure->message() != "unexpected answer from p1.test") {
    std::abort();
  }
  if (!same(judged, decoded)) std::abort();  // the same bytes fill the same fields

  if (ok) {
    Record again;
    if (!tamberlode::tunnelproto::decode_answer(written(decoded), again)) std::abort();
    if (!same(again, decoded)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned status = 100 + 2u * data[0];  // 100 to 610: both sides of 300
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  check<CLIStart>(status, body);
  check<CLIPoll>(status, body);
  return 0;
}
