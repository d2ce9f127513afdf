// Fuzzes RFC 3339 reading: no crash, and every time that parses is written back to a text
// that parses to the same instant and offset.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/timestamp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto t = tamberlode::parse_rfc3339(text);
  if (!t) return 0;
  const auto written = tamberlode::format_rfc3339(*t);
  const auto again = tamberlode::parse_rfc3339(written);
  if (!again || !(*again == *t)) std::abort();
  return 0;
}
