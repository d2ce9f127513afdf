// Fuzzes the flag parser and the first positional argument with arbitrary words (split at
// NUL bytes), checking that whatever the parse leaves is a tail of what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/first_arg.hpp"
#include "cli/flag_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
    } else {
      words.back().push_back(static_cast<char>(data[i]));
    }
  }

  auto [first, rest] = tamberlode::cli::first_arg(words);
  if (rest.size() + (first.empty() && rest.size() == words.size() ? 0 : 1) != words.size()) {
    std::abort();
  }

  tamberlode::cli::flag_set flags("connect");
  flags.add("via", "", "the preview address to go through, when several sign-ins exist");
  const auto stop = flags.parse(rest);
  const auto& positional = flags.positional();
  if (positional.size() > rest.size()) std::abort();
  if (!stop) {
    // The remaining words are exactly the tail of the input.
    for (std::size_t i = 0; i < positional.size(); ++i) {
      if (positional[i] != rest[rest.size() - positional.size() + i]) std::abort();
    }
  }
  (void)flags.usage();
  return 0;
}
