// The control calls' plain halves: the exact request bytes, and how an answer is judged.
#include "edge/control_call.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include <boost/beast/http/write.hpp>

namespace tamberlode {
namespace {

// Tests the parts of the control calls that need no network: json_request and revoke_request build
// HTTP requests, and judge_answer classifies a status and a body. The bytes template writes a
// request through its stream operator, so tests compare the exact wire text: headers in order,
// with Content-Length matching the body (16 and 18 bytes here). The preview host, port included,
// becomes the Host header, and revoke sends the token as a Bearer Authorization. A token holding
// CR LF must not start a header line of its own. Hosts that are empty, contain a space, CR LF or a
// path, or have a non-numeric port are refused, while a bracketed IPv6 address with a port passes.
// judge_answer decodes the body into the given record for any status. It fails with "unexpected
// answer from" and the host only when a status from 200 to 299 comes with a body that does not
// decode, and it keeps fields decoded before a wrong kind. With std::monostate there is no record
// and so no failure.
template <class Request>
std::string bytes(const Request& request) {
  std::ostringstream out;
  out << request;
  return out.str();
}

TEST(ControlCall, JsonRequestBytes) {
  struct Case {
    const char* name;
    const char* preview;
    const char* path;
    const char* body;
    const char* wire;
  };
  const Case cases[] = {
      {"start", "p1.test", "/__qv/cli/start", R"({"device":"box"})",
       "POST /__qv/cli/start HTTP/1.1\r\n"
       "Host: p1.test\r\n"
       "Content-Type: application/json\r\n"
       "User-Agent: tamberlode/0.1.0\r\n"
       "Content-Length: 16\r\n"
       "\r\n"
       R"({"device":"box"})"},
      {"port kept in the host", "p1.test:8443", "/__qv/cli/poll", R"({"poll_token":"x"})",
       "POST /__qv/cli/poll HTTP/1.1\r\n"
       "Host: p1.test:8443\r\n"
       "Content-Type: application/json\r\n"
       "User-Agent: tamberlode/0.1.0\r\n"
       "Content-Length: 18\r\n"
       "\r\n"
       R"({"poll_token":"x"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto request = json_request(c.preview, c.path, c.body);
    ASSERT_TRUE(request.has_value()) << request.error().message();
    EXPECT_EQ(bytes(*request), c.wire);
  }
}

TEST(ControlCall, RevokeRequestBytes) {
  const auto request = revoke_request("p1.test", "tok-123");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(bytes(*request),
            "POST /__qv/cli/revoke HTTP/1.1\r\n"
            "Host: p1.test\r\n"
            "Authorization: Bearer tok-123\r\n"
            "Content-Length: 0\r\n"
            "\r\n");
  // A token from a hand-edited file cannot add lines of its own to the request.
  const auto injected = revoke_request("p1.test", "t\r\nX-Evil: 1");
  ASSERT_TRUE(injected.has_value());
  EXPECT_EQ(bytes(*injected).find("\r\nX-Evil"), std::string::npos);
}

TEST(ControlCall, RequestNeedsAHostThatFormsTheUrl) {
  for (const char* host : {"", "p1 test", "p1.test\r\nX: y", "p1.test/path", "p1.test:https"}) {
    SCOPED_TRACE(host);
    EXPECT_FALSE(json_request(host, "/__qv/cli/start", "{}").has_value());
    EXPECT_FALSE(revoke_request(host, "t").has_value());
  }
  EXPECT_TRUE(json_request("[::1]:8443", "/__qv/cli/start", "{}").has_value());
}

TEST(ControlCall, JudgesAnswers) {
  struct Case {
    const char* name;
    unsigned status;
    const char* body;
    bool failed;
    const char* code;  // what the start record holds afterwards
  };
  const Case cases[] = {
      {"200 with the record", 200, R"({"code":"C"})", false, "C"},
      {"201 is the caller's to judge", 201, R"({"code":"C"})", false, "C"},
      {"200 with an empty body", 200, "", true, ""},
      {"299 with html", 299, "<html></html>", true, ""},
      {"404 with html", 404, "<html>not found</html>", false, ""},
      {"300 is no longer judged", 300, "moved", false, ""},
      {"500 with json fills the record", 500, R"({"code":"E"})", false, "E"},
      {"502 with a wrong kind keeps the rest", 502, R"({"code":"E","interval":"x"})", false, "E"},
      {"200 with a wrong kind", 200, R"({"code":"E","interval":"x"})", true, "E"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tunnelproto::CLIStart start;
    const auto outcome = judge_answer(c.status, c.body, &start, "p1.test:8443");
    EXPECT_EQ(outcome.status, c.status);
    ASSERT_EQ(outcome.failure.has_value(), c.failed);
    if (c.failed) {
      EXPECT_EQ(outcome.failure->message(), "unexpected answer from p1.test:8443");
    }
    EXPECT_EQ(start.Code, c.code);
  }
  // Without a record there is nothing to decode, so nothing to fail.
  EXPECT_FALSE(judge_answer(200, "", std::monostate{}, "p1.test").failure.has_value());
}

}  // namespace
}  // namespace tamberlode
