// The NAME:PORT target of a tunnel: checked, trimmed and lower-cased.
#pragma once

#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tamberlode::cli {

// Trims Unicode white space, lower-cases, and checks the NAME:PORT or [NAME]:PORT form.
// Error: "<quoted text> is not NAME:PORT".
result<std::string> parse_target(std::string_view text);

// The NAME that chooses the sign-in: the target's text before its first ':'.
std::string_view target_name(std::string_view target) noexcept;

}  // namespace tamberlode::cli
