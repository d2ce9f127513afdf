// login as users meet it, against the test edge over real TLS: the prompt, every way a run
// ends, what is stored, and what the edge receives.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e/sign_in_fixture.hpp"
#include "support/system_words.hpp"

namespace tamberlode::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

class Login : public SignInFixture {};

// Shared by every ending where the code expired, whether the edge said so, a poll failed, or the
// lifetime ran out.
const char* const expired_line = "tamberlode: the code expired; run login again\n";

// Builds the exact bytes the program must send, so an extra or reordered header, or a wrong
// Content-Length, fails the comparison. Content-Length counts the body's bytes: 14 for
// {"device":"m"}.
std::string json_call(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: p1.test\r\nContent-Type: application/json\r\n"
         "User-Agent: tamberlode/0.1.0\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Writes one store entry as the program formats it, with two-space indentation, so whole files can
// be compared as text. edge_ip is left out when it is given as the empty string.
std::string record(const char* key, const char* domain, const char* host, const char* edge_ip,
                   const char* email, const char* expires, const std::string& token) {
  std::string out = "  \"" + std::string(key) + "\": {\n    \"domain\": \"" + domain +
                    "\",\n    \"host\": \"" + host + "\",\n";
  if (*edge_ip != '\0') out += "    \"edge_ip\": \"" + std::string(edge_ip) + "\",\n";
  out += "    \"email\": \"" + std::string(email) + "\",\n    \"expires\": \"" + expires +
         "\",\n    \"token\": \"" + token + "\"\n  }";
  return out;
}

// A sign-in to another domain that login must carry over untouched.
const std::string p2_record =
    record("p2.test", "p2.test", "p2.test", "", "me@p2.test", "2099-05-05T05:05:05Z", "t2");

TEST_F(Login, ApprovedSignInIsStoredAndReported) {
  // An older sign-in to the same domain is replaced; the one to another domain stays.
  dir_.write("cfg/tokens.json", "{\n" +
                                    record("p1.test", "p1.test", "old.p1.test", "", "old@p1.test",
                                           "2001-01-01T00:00:00Z", "old-token") +
                                    ",\n" + p2_record + "\n}");
  // The two polls expected below show that the first answer left the run waiting and the second
  // approved it.
  plane().decide_on_poll(2, true);
  // The address as pasted from a browser: scheme, capitals and a final slash go.
  const auto r = run({"login", "https://P1.Test/", "--edge-ip", edge_.address()});

  ASSERT_EQ(plane().attempts().size(), 1u);
  const auto a = plane().attempts()[0];
  EXPECT_EQ(r.err,
            prompt_for(a) + "\nSigned in as dev@p1.test for p1.test until Fri 2 Jan 03:04.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  // The new entry keeps its place under p1.test ahead of p2.test. It replaces the old host
  // old.p1.test with p1.test and records the --edge-ip address.
  EXPECT_EQ(store_text(), "{\n" +
                              record("p1.test", "p1.test", "p1.test", edge_.address().c_str(),
                                     "dev@p1.test", "2099-01-02T03:04:05Z", a.token) +
                              ",\n" + p2_record + "\n}");

  // The device the edge receives is this machine's name.
  EXPECT_EQ(a.device, machine_name());
  EXPECT_EQ(plane().requests_to("/__qv/cli/start"),
            std::vector<std::string>{
                json_call("/__qv/cli/start", R"({"device":")" + machine_name() + "\"}")});
  // Both polls carry the poll token from the start answer, and no Authorization header.
  const std::string poll = json_call("/__qv/cli/poll", R"({"poll_token":")" + a.poll_token + "\"}");
  EXPECT_EQ(plane().requests_to("/__qv/cli/poll"), (std::vector<std::string>{poll, poll}));
  // The issued token is stored but never printed.
  EXPECT_EQ(r.err.find(a.token), std::string::npos);
}

// An address given through TAMBERLODE_EDGE_IP instead of --edge-ip is stored the same way.
TEST_F(Login, EdgeAddressFromTheEnvironmentIsStored) {
  plane().decide_on_poll(1, true);
  auto o = options({"login", "p1.test"});
  o.env["TAMBERLODE_EDGE_IP"] = edge_.address();
  const auto r = run_program(tamberlode_binary(), o);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(store_text().find("\"edge_ip\": \"" + edge_.address() + "\""), std::string::npos);
}

TEST_F(Login, DeniedInTheBrowser) {
  plane().decide_on_poll(1, false);
  const auto r = login();
  ASSERT_EQ(plane().attempts().size(), 1u);
  EXPECT_EQ(r.err, prompt_for(plane().attempts()[0]) +
                       "\ntamberlode: the sign-in was refused in the browser\n");
  EXPECT_EQ(r.exit_status, 1);
  // A refused sign-in stores nothing.
  EXPECT_EQ(store_text(), "");
}

TEST_F(Login, CodeWithoutLifeExpiresBeforeAnyPoll) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires_in;
  };
  // An expires_in of zero, below zero or absent gives the code no lifetime. The run ends right
  // after the prompt, and no poll is ever sent, as checked after the loop.
  const Case cases[] = {{"zero", 0}, {"negative", -5}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Interval 1 with the case's lifetime; the third field stays unset.
    plane().set_start({1, c.expires_in, std::nullopt});
    const auto r = login();
    EXPECT_EQ(r.err, prompt_for(plane().attempts().back()) + "\n" + expired_line);
    EXPECT_EQ(r.exit_status, 1);
  }
  EXPECT_TRUE(plane().requests_to("/__qv/cli/poll").empty());
  EXPECT_EQ(store_text(), "");
}

TEST_F(Login, PollsOnceASecondWhenTheIntervalIsBelowOne) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> interval;
  };
  // An interval of zero, below zero or absent is treated as one second, not as polling without
  // pause.
  const Case cases[] = {{"zero", 0}, {"negative", -3}, {"missing", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plane().set_start({c.interval, 3, std::nullopt});
    const auto started = clock::now();
    const auto r = login();
    const auto took = clock::now() - started;
    const auto a = plane().attempts().back();
    EXPECT_EQ(r.err, prompt_for(a) + "\n" + expired_line);
    // Waits of one second from the prompt until the three seconds are over: three polls, or
    // two on a machine slow enough to push the third past the deadline.
    EXPECT_GE(a.polls, 2u);
    EXPECT_LE(a.polls, 3u);
    // The run lasts at least three seconds because it ends only when the code's three seconds run
    // out. The upper bound fails a run that waited far longer.
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 8s);
  }
}

TEST_F(Login, StartAnswersThatEndTheRun) {
  const std::string fields = R"({"code":"C","url":"https://p1.test/x","poll_token":"p",)"
                             R"("expires_in":0,"pad":")";
  // Pads the answer with an unused "pad" field so the body is exactly total bytes. The padding is
  // total minus the fields minus 2, the 2 being the closing quote and brace.
  auto padded = [&](std::size_t total) {
    return fields + std::string(total - fields.size() - 2, 'x') + "\"}";
  };
  // The prompt for code C at this address, expected in full only where the start answer was
  // accepted and the zero lifetime then ended the run.
  const std::string prompt_c =
      "Open this address in a browser where you can open the preview:\n\n  https://p1.test/x"
      "\n\nCheck that it shows the code C, then press Allow.\nWaiting\u2026\n";
  struct Case {
    const char* name;
    scripted_answer answer;
    std::string err;
  };
  // A status other than 200, a 200 without a code, or a JSON null reads as no preview there. HTML,
  // an empty body, wrong field types, trailing data or a body over 65536 bytes is an unexpected
  // answer. A 302 is not followed, and a 103 before the 200 is passed over.
  const Case cases[] = {
      {"201",
       {201, fields + "\"}"},
       "tamberlode: p1.test answered 201: is a preview open there?\n"},
      {"200 without a code",
       {200, R"({"code":"","url":"u","poll_token":"p"})"},
       "tamberlode: p1.test answered 200: is a preview open there?\n"},
      {"200 null", {200, "null"}, "tamberlode: p1.test answered 200: is a preview open there?\n"},
      {"404 html",
       {404, "<html><body>Not found</body></html>", "text/html"},
       "tamberlode: p1.test answered 404: is a preview open there?\n"},
      {"200 html",
       {200, "<html><body>Hello</body></html>", "text/html"},
       "tamberlode: could not reach p1.test: unexpected answer from p1.test\n"},
      {"200 empty",
       {200, ""},
       "tamberlode: could not reach p1.test: unexpected answer from p1.test\n"},
      {"wrong kind",
       {200, R"({"code":"C","interval":"5"})"},
       "tamberlode: could not reach p1.test: unexpected answer from p1.test\n"},
      {"trailing data",
       {200, R"({"code":"C"}{"code":"D"})"},
       "tamberlode: could not reach p1.test: unexpected answer from p1.test\n"},
      {"redirects are not followed",
       {302, "", "text/html", 0ms, false, "Location: https://p2.test/__qv/cli/start\r\n"},
       "tamberlode: p1.test answered 302: is a preview open there?\n"},
      {"informational answers are skipped",
       {200, padded(100), "application/json", 0ms, false, "",
        "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n"},
       prompt_c + expired_line},
      {"body of 65536 bytes read whole", {200, padded(65536)}, prompt_c + expired_line},
      {"body of 65537 bytes cut short",
       {200, padded(65537)},
       "tamberlode: could not reach p1.test: unexpected answer from p1.test\n"},
      {"body of 8 MiB",
       {200, padded(8 << 20)},
       "tamberlode: could not reach p1.test: unexpected answer from p1.test\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plane().script_start(c.answer);
    const auto r = login();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 1);
  }
  // Even the accepted answers set expires_in to 0, so no case ever polls.
  EXPECT_TRUE(plane().requests_to("/__qv/cli/poll").empty());
  EXPECT_EQ(store_text(), "");
}

TEST_F(Login, UnreachableEdge) {
  // Starts an edge and lets it go out of scope, leaving an address where nothing listens, so
  // connecting is refused.
  const std::string closed = [] {
    test_edge gone(test_ca().issue_edge_certificate());
    return gone.address();
  }();
  const auto r = run({"login", "p1.test", "--edge-ip", closed});
  // Only the prefix is fixed; the system's own wording for the refusal is matched by
  // error_line_with_system_words.
  EXPECT_THAT(r.err,
              error_line_with_system_words(
                  "tamberlode: could not reach p1.test: POST https://p1.test/__qv/cli/start: "
                  "connect " +
                      closed + ": ",
                  "Connection refused"));
  EXPECT_EQ(r.exit_status, 1);

  const auto empty = run({"login", "https://", "--edge-ip", edge_.address()});
  EXPECT_EQ(empty.err.rfind("tamberlode: could not reach : ", 0), 0u) << empty.err;
  EXPECT_EQ(empty.exit_status, 1);
  EXPECT_TRUE(plane().requests_to("/__qv/cli/start").empty());
}

TEST_F(Login, StalledStartGivesUpAfterTwentySeconds) {
  // The start answer is held back for 120s, so the run must end at the program's own 20-second
  // limit.
  plane().script_start({200, "{}", "application/json", 120s});
  const auto started = clock::now();
  const auto r = login();
  const auto took = clock::now() - started;
  EXPECT_EQ(r.err,
            "tamberlode: could not reach p1.test: POST https://p1.test/__qv/cli/start: "
            "no answer within 20s\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_GE(took, 19s);
  EXPECT_LT(took, 30s);
}

TEST_F(Login, StalledPollIsAFailedPoll) {
  // The poll gives up after 20 seconds; by then the code has expired.
  plane().set_start({1, 5, std::nullopt});
  // The poll is held for 120s, so the single poll gives up at 20s, after the 5-second lifetime,
  // and no second poll follows.
  plane().script_polls({{200, R"({"status":"pending"})", "application/json", 120s}});
  const auto started = clock::now();
  const auto r = login();
  const auto took = clock::now() - started;
  EXPECT_EQ(r.err, prompt_for(plane().attempts()[0]) + "\n" + expired_line);
  EXPECT_EQ(plane().attempts()[0].polls, 1u);
  EXPECT_GE(took, 20s);
  EXPECT_LT(took, 30s);
}

TEST_F(Login, PollAnswers) {
  // A complete approval sent with status 403, to show that the body decides the outcome whatever
  // the HTTP status.
  const std::string approved_403 =
      R"({"status":"approved","token":"t403","domain":"p1.test","host":"h",)"
      R"("email":"x@p1.test","expires":"2099-01-02T03:04:05Z"})";
  struct Case {
    const char* name;
    std::vector<scripted_answer> polls;
    std::size_t decide_on = 0;  // the real attempt is allowed on this poll (0: never)
    std::size_t expected_polls;
    const char* ending;  // after the prompt; "" means signed in
    const char* token;   // stored; "" means the one the edge issued
  };
  // The body's status field decides the outcome: approved or denied is acted upon even under 403
  // or 500, and an unknown status ends the run as expired. An unreadable body under 300, or a
  // dropped connection, is retried, while 502 with HTML ends the run as expired. In the "200 html"
  // case, two polls fail and the third gets the real approval, making three polls.
  const Case cases[] = {
      {"502 html means expired",
       {{502, "<html>Bad gateway</html>", "text/html"}},
       0,
       1,
       "\ntamberlode: the code expired; run login again\n",
       ""},
      {"200 html is retried silently",
       {{200, "<html>one</html>", "text/html"}, {200, "<html>two</html>", "text/html"}},
       3,
       3,
       "",
       ""},
      {"a wrong kind under 300 is retried",
       {{200, R"({"status":"approved","expires":5})"}},
       2,
       2,
       "",
       ""},
      {"403 saying approved is acted upon", {{403, approved_403}}, 0, 1, "", "t403"},
      {"500 saying denied is acted upon",
       {{500, R"({"status":"denied"})"}},
       0,
       1,
       "\ntamberlode: the sign-in was refused in the browser\n",
       ""},
      {"an unknown status means expired",
       {{200, R"({"status":"pending"})"}, {200, R"({"status":"gone"})"}},
       0,
       2,
       "\ntamberlode: the code expired; run login again\n",
       ""},
      {"an edge gone between polls", {{200, "", "", 0ms, true}}, 2, 2, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the store so each case starts without one, and an ending without a sign-in can be
    // checked as an empty store.
    std::filesystem::remove(store_);
    plane().script_polls(c.polls);
    plane().decide_on_poll(c.decide_on, true);
    const auto r = login();
    const auto a = plane().attempts().back();
    EXPECT_EQ(a.polls, c.expected_polls);
    if (*c.ending != '\0') {
      EXPECT_EQ(r.err, prompt_for(a) + c.ending);
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(store_text(), "");
      continue;
    }
    // In the 403 case the token comes from the scripted body, not from the attempt, so the stored
    // token shows which answer was used.
    const std::string token = *c.token != '\0' ? std::string(c.token) : a.token;
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(store_text().find("\"token\": \"" + token + "\""), std::string::npos);
  }
}

// Fires as soon as the prompt's last line is on stderr, so the interrupt lands while the program
// waits for the browser.
bool waiting_shown(const std::string&, const std::string& err) {
  return err.find("Waiting\u2026") != std::string::npos;
}

TEST_F(Login, InterruptWhileWaiting) {
  auto o = options({"login", "p1.test", "--edge-ip", edge_.address()});
  o.signal_to_send = SIGINT;
  o.signal_when = waiting_shown;
  const auto r = run_program(tamberlode_binary(), o);
  ASSERT_EQ(plane().attempts().size(), 1u);
  // An interrupt ends the run with "cancelled" and exit 1, and nothing is stored.
  EXPECT_EQ(r.err, prompt_for(plane().attempts()[0]) + "\ntamberlode: cancelled\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(store_text(), "");
}

TEST_F(Login, InterruptDuringAPoll) {
  // The first poll is held for 120s. A SIGINT at 2.5s shows that the interrupt breaks into a poll
  // in flight instead of waiting for it.
  plane().script_polls({{200, R"({"status":"approved"})", "application/json", 120s}});
  auto o = options({"login", "p1.test", "--edge-ip", edge_.address()});
  o.signal_to_send = SIGINT;
  o.signal_after = 2500ms;  // the first poll goes out after one second and stalls
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(r.err, prompt_for(plane().attempts()[0]) + "\ntamberlode: cancelled\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(store_text(), "");
}

TEST_F(Login, InterruptDuringTheStart) {
  // Interrupting a stalled start reports the request as cancelled, with the same "could not reach"
  // wording as other start failures and no prompt.
  plane().script_start({200, "{}", "application/json", 120s});
  auto o = options({"login", "p1.test", "--edge-ip", edge_.address()});
  o.signal_to_send = SIGINT;
  o.signal_after = 1000ms;
  const auto r = run_program(tamberlode_binary(), o);
  EXPECT_EQ(
      r.err,
      "tamberlode: could not reach p1.test: POST https://p1.test/__qv/cli/start: cancelled\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(Login, StoreThatCannotBeWrittenAfterApproval) {
  const std::string before = "{\n" + p2_record + "\n}";
  dir_.write("cfg/tokens.json", before);
  // Something that is no file stands where the new store is written first.
  dir_.write("cfg/tokens.json.tmp/keep", "");
  plane().decide_on_poll(1, true);
  const auto r = login();
  const std::string prompt = prompt_for(plane().attempts()[0]);
  // Unlike the other endings, the error follows the prompt with no blank line, and "Signed in" is
  // never printed.
  ASSERT_EQ(r.err.rfind(prompt + "tamberlode: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Signed in"), std::string::npos);
  EXPECT_EQ(r.err.back(), '\n');
  EXPECT_EQ(r.exit_status, 1);
  // The old store stays as it was, including p2's sign-in.
  EXPECT_EQ(store_text(), before);
  EXPECT_EQ(r.err.find(plane().attempts()[0].token), std::string::npos);
}

TEST_F(Login, StoreThatCannotBeReadAfterApproval) {
  // An unreadable store is left as found rather than replaced by one that holds only the new
  // sign-in.
  dir_.write("cfg/tokens.json", "not json");
  plane().decide_on_poll(1, true);
  const auto r = login();
  const std::string prompt = prompt_for(plane().attempts()[0]);
  ASSERT_EQ(r.err.rfind(prompt + "tamberlode: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("Signed in"), std::string::npos);
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(store_text(), "not json");
}

}  // namespace
}  // namespace tamberlode::test
