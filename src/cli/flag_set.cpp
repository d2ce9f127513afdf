// A command's named set of text flags.
//
// A flag is written -name or --name, with its value either after '=' or as the next word.
// Parsing stops at the first word that is not a flag, or after a lone "--", so positional
// arguments must follow the flags. "-h" and "-help" ask for the usage unless a set defines
// flags of those names.
#include "cli/flag_set.hpp"

#include <algorithm>
#include <cstdlib>

#include "os/output.hpp"
#include "util/quote.hpp"

namespace tamberlode::cli {
namespace {

std::string bad_syntax(std::string_view arg) { return "bad flag syntax: " + std::string(arg); }
std::string not_defined(std::string_view name) {
  return "flag provided but not defined: -" + std::string(name);
}
std::string needs_argument(std::string_view name) {
  return "flag needs an argument: -" + std::string(name);
}

}  // namespace

flag_set::flag_set(std::string name) : name_(std::move(name)) {}

void flag_set::add(std::string name, std::string default_value, std::string help) {
  std::string value = default_value;
  flags_.push_back({std::move(name), std::move(default_value), std::move(help), std::move(value)});
}

flag_set::outcome flag_set::parse(const std::vector<std::string>& args) {
  std::size_t i = 0;
  const auto rest = [&](std::size_t from) {
    positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(from), args.end());
  };
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a positional argument ("-" included)
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      rest(i + 1);
      return {outcome::kind::bad_flag, bad_syntax(arg)};
    }
    ++i;

    std::string_view value;
    bool has_value = false;
    if (const auto eq = name.find('=', 1); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }

    flag* f = find(name);
    if (f == nullptr) {
      rest(i);
      if (name == "h" || name == "help") return {outcome::kind::help, {}};
      return {outcome::kind::bad_flag, not_defined(name)};
    }
    if (!has_value) {
      if (i == args.size()) {
        rest(i);
        return {outcome::kind::bad_flag, needs_argument(name)};
      }
      value = args[i++];  // whatever it is, a word starting with '-' included
    }
    f->value = std::string(value);  // the last one given wins
  }
  rest(i);
  return {};
}

void flag_set::parse_or_exit(const std::vector<std::string>& args) {
  const auto out = parse(args);
  switch (out.what) {
    case outcome::kind::ok:
      return;
    case outcome::kind::help:
      write_stderr(usage());
      std::exit(0);
    case outcome::kind::bad_flag:
      write_stderr(out.message + "\n");
      write_stderr(usage());
      std::exit(2);
  }
}

const std::string& flag_set::value(std::string_view flag) const {
  static const std::string empty;
  for (const auto& f : flags_) {
    if (f.name == flag) return f.value;
  }
  return empty;
}

std::string flag_set::usage() const {
  std::vector<const flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const flag* a, const flag* b) { return a->name < b->name; });

  std::string text = "Usage of " + name_ + ":\n";
  for (const flag* f : sorted) {
    text += "  -" + f->name + " string\n    \t" + f->help;
    if (!f->default_value.empty()) text += " (default " + quote(f->default_value) + ")";
    text += "\n";
  }
  return text;
}

flag_set::flag* flag_set::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

}  // namespace tamberlode::cli
