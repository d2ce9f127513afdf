// What a hostile edge, or a sign-in file written by someone else, can get from the program:
// no sign-in for another preview's domain, no control of the user's terminal, no token sent to
// a certificate that does not name the preview, no renegotiated connection and no cut record
// taken for the tunnel's end.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e/edge_fixture.hpp"
#include "e2e/sign_in_fixture.hpp"
#include "edge/test_service.hpp"

namespace tamberlode::test {
namespace {

// Whether text holds something a terminal acts on, a line end aside: C0 controls and DEL, C1
// controls (as UTF-8), and the bidirectional embeddings, overrides and isolates.
bool has_terminal_control(std::string_view text) {
  // Scans byte by byte instead of decoding UTF-8, so a multi-byte sequence is matched at its lead
  // byte wherever it starts. A stray continuation byte never matches on its own, because every
  // check below begins with a byte under 0x20, 0x7F, 0xC2 or 0xE2.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Reads past the end as 0, which fails every range check below. A two- or three-byte sequence
    // cut off at the end of the text therefore counts as no control, and nothing is read out of
    // bounds.
    const auto byte = [&](std::size_t at) {
      return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u;
    };
    const unsigned c = byte(i);
    // Tab and carriage return count as controls here; only the line feed is let through. For
    // example, "AB\x1b[2K" returns true at the escape byte 0x1B.
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) return true;
    if (c == 0xE2 && byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) return true;
    if (c == 0xE2 && byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9) return true;
  }
  return false;
}

class HostileSignIn : public SignInFixture {};

TEST_F(HostileSignIn, ClaimedDomainMustCoverThePreviewAndNotBeAPublicSuffix) {
  // The certificate names p1.test, its subdomains and shop.co.uk, so the handshake succeeds for
  // every preview in the cases below. Each refusal must therefore come from the check on the
  // claimed domain, not from certificate verification.
  edge_.use_certificate(ca_.issue({"p1.test", "*.p1.test", "shop.co.uk"}, {}));
  // The store already holds a sign-in to p2.test. A refused claim must leave this text byte for
  // byte, and an accepted one must keep its token t2.
  const std::string before =
      "{\n  \"p2.test\": {\n    \"domain\": \"p2.test\",\n    \"host\": \"p2.test\",\n"
      "    \"email\": \"me@p2.test\",\n    \"expires\": \"2099-05-05T05:05:05Z\",\n"
      "    \"token\": \"t2\"\n  }\n}";
  struct Case {
    const char* name;
    const char* preview;
    std::string claimed;
    const char* refusal;  // after "the edge of <preview> claimed the domain"; null: stored
  };
  // A claim is kept only if it is the preview or a parent of it by whole labels, and is not a
  // public suffix. "1.test" ends "p1.test" as text but not on a label boundary. "test" covers
  // p1.test, yet it is refused as a public suffix. The last case shows the claim is echoed in the
  // refusal with its escape made visible.
  const Case cases[] = {
      {"the preview's own domain", "p1.test", "p1.test", nullptr},
      {"a parent of the preview", "web.p1.test", "p1.test", nullptr},
      {"another preview's domain", "p1.test", "p2.test",
       R"("p2.test", which does not cover p1.test)"},
      {"a name below the preview", "p1.test", "web.p1.test",
       R"("web.p1.test", which does not cover p1.test)"},
      {"a suffix that is not whole labels", "p1.test", "1.test",
       R"("1.test", which does not cover p1.test)"},
      {"the public suffix above the preview", "p1.test", "test", R"("test", a public suffix)"},
      {"a public suffix of two labels", "shop.co.uk", "co.uk", R"("co.uk", a public suffix)"},
      {"controls in the claim", "p1.test", "p1.test\x1b[2J",
       R"("p1.test\x1b[2J", which does not cover p1.test)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewrites the store before each case, so a sign-in stored by one case cannot change what the
    // next case finds.
    dir_.write("cfg/tokens.json", before);
    // The grant's email follows the preview, so between cases only the claimed domain differs.
    plane().set_grant({c.claimed, "me@" + std::string(c.preview), "2099-01-02T03:04:05Z"});
    plane().decide_on_poll(1, true);
    const auto r = run({"login", c.preview, "--edge-ip", edge_.address()});
    const auto a = plane().attempts().back();
    if (c.refusal == nullptr) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      // The sign-in is stored under the claimed domain. For example, a login to web.p1.test that
      // claims p1.test is stored under "p1.test".
      EXPECT_NE(store_text().find("\"" + c.claimed + "\": {"), std::string::npos);
      EXPECT_NE(store_text().find("\"token\": \"t2\""), std::string::npos);
    } else {
      // The refusal comes after the whole prompt, so the claim is judged on the approved poll
      // answer. The stored file is untouched.
      EXPECT_EQ(r.err, prompt_for(a) + "\ntamberlode: the edge of " + c.preview +
                           " claimed the domain " + c.refusal + ": the sign-in was not stored\n");
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(store_text(), before);
    }
  }
}

TEST_F(HostileSignIn, EdgeAndFileTextsReachTheTerminalWithTheirControlsVisible) {
  // The start answer puts escape sequences into both the code and the address, one of them ending
  // in BEL. Both must be printed with the escape and BEL spelled out as \x1b and \a.
  plane().script_start({200,
                        R"({"code":"AB\u001b[2K","url":"https://p1.test/\u001b]0;owned\u0007",)"
                        R"("poll_token":"pt","interval":1,"expires_in":60})"});
  plane().script_polls({{200, R"({"status":"approved","token":"t1","domain":"p1.test",)"
                              R"("email":"me\u202e@\u001b[31mp1.test\u0085",)"
                              R"("expires":"2099-01-02T03:04:05Z"})"}});
  const auto login = run({"login", "p1.test", "--edge-ip", edge_.address()});
  // Only the program's own line ends and the ellipsis in "Waiting…" reach the terminal as raw
  // characters; every text the edge supplied is escaped.
  EXPECT_EQ(login.err,
            "Open this address in a browser where you can open the preview:\n\n"
            "  https://p1.test/\\x1b]0;owned\\a\n\n"
            "Check that it shows the code AB\\x1b[2K, then press Allow.\nWaiting\u2026\n"
            "Signed in as me\\u202e@\\x1b[31mp1.test\\u0085 for p1.test until Fri 2 Jan 03:04.\n");
  EXPECT_EQ(login.exit_status, 0);
  // status escapes the same stored texts again when it shows them.
  const auto listed = run({"status"});
  EXPECT_EQ(listed.out,
            "p1.test  via p1.test  as me\\u202e@\\x1b[31mp1.test\\u0085  until Fri 2 Jan 03:04\n");

  // A file that someone else wrote: every text of it is shown with its controls visible.
  dir_.write("cfg/tokens.json",
             R"({"p1\u001b]0;x\u0007.test": {"domain": "p1\u009b2J.test", "host": "p1\u2067.test",)"
             R"( "edge_ip": ")" +
                 edge_.address() +
                 R"(", "email": "a\u0000b", "expires": "2099-01-02T03:04:05Z", "token": "t"}})");
  // status shows domain, host and email but not the key. The controls in the key are therefore
  // checked through logout below. The NUL in the email appears as \x00.
  const auto from_file = run({"status"});
  EXPECT_EQ(from_file.out,
            "p1\\u009b2J.test  via p1\\u2067.test  as a\\x00b  until Fri 2 Jan 03:04\n");
  // logout names each sign-in by its key, the one text status leaves out.
  const auto signed_out = run({"logout", "--all"});
  EXPECT_EQ(signed_out.out, "Signed out of p1\\x1b]0;x\\a.test.\n");
  EXPECT_EQ(signed_out.exit_status, 0);

  // Checks both streams of every run, so a raw control anywhere fails, even in text the exact
  // comparisons above did not foresee.
  for (const auto* r : {&login, &listed, &from_file, &signed_out}) {
    EXPECT_FALSE(has_terminal_control(r->out)) << r->out;
    EXPECT_FALSE(has_terminal_control(r->err)) << r->err;
  }
}

// Routes web.p1.test:22 to a local service, so each tunnel test varies only how the edge behaves.
class HostileTunnel : public EdgeWorld {
 protected:
  HostileTunnel() { edge_.route("web.p1.test:22", "127.0.0.1", silent_.port()); }
  program_run connect() const {
    auto o = run_options({"connect", "web.p1.test:22"});
    // The 15-second bound lets a client that hangs on the edge show up as timed_out, instead of
    // stalling the test.
    o.timeout = std::chrono::seconds(15);
    return run_program(tamberlode_binary(), o);
  }
  // Because the service stays silent, any bytes the program prints come from the edge.
  test_service silent_{service_script::echo_until(1)};  // says nothing unless spoken to
};

TEST_F(HostileTunnel, RefusalBodyReachesTheTerminalWithItsControlsVisible) {
  // The 403 body puts escape sequences and a bidirectional override in front of a fake login
  // prompt. It must reach stderr with these escaped, prefixed by the target.
  edge_.refuse("web.p1.test:22", 403, "\x1b[2J\x1b[Hlogin: \xe2\x80\xae ok\n");
  const auto r = connect();
  EXPECT_EQ(r.err, "tamberlode: web.p1.test:22: \\x1b[2J\\x1b[Hlogin: \\u202e ok\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST_F(HostileTunnel, TokenGoesToNoCertificateThatNamesThePreviewOnlyInItsCommonName) {
  // The certificate names p1.test only in its common name, so hostname verification fails.
  edge_.use_certificate(ca_.issue_common_name_only("p1.test"));
  const auto r = connect();
  EXPECT_EQ(r.err,
            "tamberlode: could not reach p1.test: TLS handshake with p1.test: certificate verify "
            "failed: hostname mismatch\n");
  EXPECT_EQ(r.exit_status, 1);
  // No request reached the edge, so the token was never sent over the refused connection.
  EXPECT_TRUE(edge_.requests().empty());
}

TEST_F(HostileTunnel, RenegotiationAskedByTheEdgeIsRefused) {
  edge_.set_behaviour(edge_behaviour::renegotiate);
  const auto r = connect();
  EXPECT_FALSE(r.timed_out);  // a client that renegotiates waits on with the edge
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("tamberlode: ", 0), 0u) << r.err;
  // The count is polled because the edge may record the refusal only after the program has exited.
  EXPECT_TRUE(eventually([&] { return edge_.renegotiations_refused() == 1; }));
}

TEST_F(HostileTunnel, CloseInsideARecordIsAnErrorAndBetweenRecordsTheEnd) {
  struct Case {
    const char* name;
    edge_behaviour cut;
    int exit_status;
    const char* err;
  };
  // A close between records is the tunnel's end: the run exits 0 and prints nothing on stderr. A
  // close that cuts a record is reported as a read error, with the TLS library's text, and the run
  // exits 1.
  const Case cases[] = {
      {"between records", edge_behaviour::cut_between_records, 0, ""},
      {"inside a record", edge_behaviour::cut_inside_record, 1,
       "tamberlode: read from the tunnel: unexpected eof while reading (SSL routines)\n"},
  };
  // Both cases expect "early:" on stdout, so data that arrived before the close is written out
  // even when the close is then an error.
  edge_.send_with_answer("early:");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    edge_.set_behaviour(c.cut);
    const auto r = connect();
    EXPECT_EQ(r.out, "early:");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exit_status, c.exit_status);
  }
}

}  // namespace
}  // namespace tamberlode::test
