// Fuzzes target parsing and the quoting of its error: no crash, a quoted text that is valid
// UTF-8 and fully escaped, a text made visible with no control byte left, and an accepted
// target that parses again to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/target.hpp"
#include "util/quote.hpp"
#include "util/unicode.hpp"

namespace {

bool valid_utf8(std::string_view s) {
  while (!s.empty()) {
    const auto d = tamberlode::unicode::decode_utf8(s);
    if (d.rune == 0xFFFD && d.width == 1) return false;
    s.remove_prefix(d.width);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::string quoted = tamberlode::quote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  if (!valid_utf8(quoted)) std::abort();
  for (char c : quoted) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }

  for (char c : tamberlode::visible(text)) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  }

  const auto target = tamberlode::cli::parse_target(text);
  if (target) {
    const auto again = tamberlode::cli::parse_target(*target);
    if (!again || *again != *target) std::abort();
    if (target->find(':') == std::string::npos) std::abort();
  } else if (!target.error().message().ends_with(" is not NAME:PORT")) {
    std::abort();
  }
  return 0;
}
