#include "io/copy_buffer.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tamberlode {
namespace {

constexpr std::size_t small = copy_buffer::small_size;
constexpr std::size_t large = 64 * 1024;

TEST(CopyBuffer, GrowsOnlyWhileReadsFillItAndShrinksOnSmallReads) {
  struct Case {
    const char* name;
    std::vector<std::size_t> reads;
    bool large_after;
  };
  const Case cases[] = {
      {"fresh buffer is small", {}, false},
      {"small reads stay small", {1, 100, small - 1}, false},
      {"a full small read takes the large buffer", {small}, true},
      {"bulk reads keep it", {small, large, large / 3, small}, true},
      {"a read that fits the small buffer gives it back", {small, large, small - 1}, false},
      {"it grows again when bulk returns", {small, 10, small}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    copy_buffer buffer(large);
    for (const auto n : c.reads) buffer.fit(n);
    EXPECT_EQ(buffer.large(), c.large_after);
    EXPECT_EQ(buffer.room().size(), c.large_after ? large : small);
  }
}

TEST(CopyBuffer, BytesAreTheOnesTheReadWroteUntilFitIsCalled) {
  copy_buffer buffer(large);
  auto room = buffer.room();
  static_cast<char*>(room.data())[0] = 'a';
  EXPECT_EQ(buffer.bytes(1).data(), room.data());
  buffer.fit(small);
  room = buffer.room();
  static_cast<char*>(room.data())[0] = 'b';
  EXPECT_EQ(*static_cast<const char*>(buffer.bytes(1).data()), 'b');
}

}  // namespace
}  // namespace tamberlode
