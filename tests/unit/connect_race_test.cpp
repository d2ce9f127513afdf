// The order in which a name's addresses are raced: the system's order, the two families
// taking turns from the family of its first choice.
#include "io/connect_race.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace tamberlode {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::vector<tcp::endpoint> endpoints(const std::vector<std::string>& addresses) {
  std::vector<tcp::endpoint> out;
  for (const auto& a : addresses) out.emplace_back(net::ip::make_address(a), 443);
  return out;
}

TEST(ConnectRace, FamiliesTakeTurns) {
  struct Case {
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> tried;
  };
  const Case cases[] = {
      {"nothing", {}, {}},
      {"one", {"192.0.2.1"}, {"192.0.2.1"}},
      {"one family keeps its order", {"192.0.2.2", "192.0.2.1"}, {"192.0.2.2", "192.0.2.1"}},
      {"IPv6 first", {"2001:db8::1", "2001:db8::2", "192.0.2.1", "192.0.2.2"},
       {"2001:db8::1", "192.0.2.1", "2001:db8::2", "192.0.2.2"}},
      {"IPv4 first", {"192.0.2.1", "2001:db8::1", "2001:db8::2"},
       {"192.0.2.1", "2001:db8::1", "2001:db8::2"}},
      {"uneven", {"2001:db8::1", "192.0.2.1", "192.0.2.2", "192.0.2.3"},
       {"2001:db8::1", "192.0.2.1", "192.0.2.2", "192.0.2.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interleave_families(endpoints(c.given)), endpoints(c.tried));
  }
}

}  // namespace
}  // namespace tamberlode
