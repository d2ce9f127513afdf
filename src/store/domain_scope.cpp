// What a sign-in's domain speaks for. The public suffixes come from libpsl and the list built
// into it, the same list on every platform, so that no file on the machine changes the answer.
#include "store/domain_scope.hpp"

#include <libpsl.h>
#include <boost/asio/ip/address.hpp>

#include <string>

namespace tamberlode {

bool covers(std::string_view domain, std::string_view name) noexcept {
  if (!name.ends_with(domain)) return false;
  return name.size() == domain.size() || name[name.size() - domain.size() - 1] == '.';
}

bool is_public_suffix(std::string_view domain) {
  if (domain.find('\0') != std::string_view::npos) {
    return true;  // no name holds one; nothing may be claimed with it
  }
  return psl_is_public_suffix(psl_builtin(), std::string(domain).c_str()) != 0;
}

domain_claim judge_domain_claim(std::string_view host, std::string_view domain) {
  if (domain.empty()) {
    return domain_claim::accepted;
  }
  boost::system::error_code not_ip;
  boost::asio::ip::make_address(std::string(host), not_ip);
  if (!not_ip) {
    return domain == host ? domain_claim::accepted : domain_claim::foreign;
  }
  if (!covers(domain, host)) {
    return domain_claim::foreign;
  }
  return is_public_suffix(domain) ? domain_claim::public_suffix : domain_claim::accepted;
}

}  // namespace tamberlode
