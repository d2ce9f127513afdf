// The sign-in as a user makes it: login waits while a real browser (headless Chromium) opens
// the printed address, shows the code, and Allow is clicked.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "e2e/sign_in_fixture.hpp"
#include "support/headless_browser.hpp"

namespace tamberlode::test {
namespace {

using namespace std::chrono_literals;

// What --ignore-certificate-errors-spki-list takes: the base64 SHA-256 of the certificate's
// public key. It trusts this one key, in this one throwaway profile, and nothing else.
std::string public_key_pin(const std::string& certificate_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return {};
  unsigned char* der = nullptr;
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.get()), &der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(der, static_cast<std::size_t>(length), digest, &digest_length, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  unsigned char text[2 * EVP_MAX_MD_SIZE];
  const int text_length = EVP_EncodeBlock(text, digest, static_cast<int>(digest_length));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(text_length));
}

class BrowserSignIn : public SignInFixture {
 protected:
  // The edge's certificate, made again for the same names: the pin needs its key.
  pem_pair certificate_ = ca_.issue_edge_certificate();
  void SetUp() override { edge_.use_certificate(certificate_); }
};

TEST_F(BrowserSignIn, AllowClickedInChromiumWhileLoginWaits) {
  const auto chromium = headless_browser::find();
  if (!chromium) GTEST_SKIP() << "chromium is not installed";

  auto o = options({"login", "p1.test", "--edge-ip", edge_.address()});
  o.timeout = 120s;
  auto running =
      std::async(std::launch::async, [o] { return run_program(tamberlode_binary(), o); });
  // Whatever happens below, login must not be left waiting for a decision.
  struct refuse_on_exit {
    control_plane& plane;
    ~refuse_on_exit() {
      for (const auto& a : plane.attempts()) plane.decide(a.id, false);
    }
  } refuse{plane()};

  ASSERT_TRUE(eventually([&] { return !plane().attempts().empty(); }));
  const attempt_view attempt = plane().attempts()[0];
  {
    headless_browser browser(
        *chromium, {"--host-resolver-rules=MAP p1.test 127.0.0.1:" + std::to_string(edge_.port()),
                    "--ignore-certificate-errors-spki-list=" + public_key_pin(certificate_.cert)});
    browser.open(attempt.url);
    ASSERT_TRUE(browser.wait_for("document.querySelector('#allow') !== null"));
    EXPECT_EQ(browser.evaluate("document.querySelector('#code').textContent"), attempt.code);
    browser.evaluate("document.querySelector('#allow').click(); true");
    ASSERT_TRUE(
        browser.wait_for("document.querySelector('#result') !== null && "
                         "document.querySelector('#result').textContent.startsWith('Allowed')"));
  }

  const auto r = running.get();
  const attempt_view decided = plane().attempts()[0];
  EXPECT_EQ(decided.state, attempt_state::approved);
  EXPECT_EQ(r.err, prompt_for(attempt) +
                       "\nSigned in as dev@p1.test for p1.test until Fri 2 Jan 03:04.\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(store_text().find("\"token\": \"" + decided.token + "\""), std::string::npos);
}

}  // namespace
}  // namespace tamberlode::test
