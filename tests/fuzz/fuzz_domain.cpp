// Fuzzes the judging of a domain that an edge claims for a sign-in, and the message that
// refuses it: no crash, nothing accepted that does not cover the preview's host, and a message
// that reaches the terminal without a control in it. The input is the preview address, a line
// feed, and the claimed domain.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/login_steps.hpp"
#include "edge/dial_target.hpp"
#include "store/domain_scope.hpp"
#include "util/quote.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto split = text.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view preview = text.substr(0, split);
  const std::string_view domain = text.substr(split + 1);

  const auto host = tamberlode::tls_server_name(preview);
  const auto verdict = tamberlode::judge_domain_claim(host, domain);
  if (verdict == tamberlode::domain_claim::accepted && !domain.empty() &&
      !tamberlode::covers(domain, host)) {
    std::abort();
  }
  if (verdict == tamberlode::domain_claim::public_suffix && !tamberlode::is_public_suffix(domain)) {
    std::abort();
  }

  const auto refused = tamberlode::refused_domain_claim(preview, domain);
  if (refused.has_value() !=
      (tamberlode::judge_domain_claim(host, domain) != tamberlode::domain_claim::accepted)) {
    std::abort();
  }
  if (refused) {
    for (const char c : tamberlode::visible(*refused)) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
    }
  }
  return 0;
}
