// Error values: wrapping keeps the cause's code and joins the texts with ": ".
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

namespace tamberlode {
namespace {

TEST(Error, WrapKeepsCause) {
  const auto cause =
      error::from_code(boost::asio::error::connection_refused, "connect 127.0.0.1:1");
  const auto e = cause.wrap("could not reach p1.test");
  EXPECT_EQ(e.message(),
            "could not reach p1.test: connect 127.0.0.1:1: " +
                boost::system::error_code(boost::asio::error::connection_refused).message());
  EXPECT_EQ(e.code(), boost::asio::error::connection_refused);
}

}  // namespace
}  // namespace tamberlode
