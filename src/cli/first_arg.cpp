// Finds a command's first positional argument wherever it stands among the flags, so that
// "connect web:22 --via p1" and "connect --via p1 web:22" both work.
#include "cli/first_arg.hpp"

namespace tamberlode::cli {

std::pair<std::string, std::vector<std::string>> first_arg(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.empty() && word[0] == '-') continue;  // a flag
    // Only "--name" without '=' is taken to own the next word: "-name value" is read as a
    // flag followed by the positional argument.
    if (i > 0) {
      const std::string& before = args[i - 1];
      if (before.starts_with("--") && before.find('=') == std::string::npos) continue;
    }
    std::vector<std::string> rest;
    rest.reserve(args.size() - 1);
    rest.insert(rest.end(), args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
    return {word, std::move(rest)};
  }
  return {"", args};
}

}  // namespace tamberlode::cli
