// A TCP endpoint as users read it: "127.0.0.1:443", "[::1]:443".
#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

namespace tamberlode {

std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace tamberlode
