// A TCP endpoint as users read it.
#include "util/endpoint_text.hpp"

namespace tamberlode {

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  text.append(":").append(std::to_string(endpoint.port()));
  return text;
}

}  // namespace tamberlode
