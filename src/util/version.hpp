// The program's version, shown by the version command and sent as the User-Agent.
#pragma once

#include <string_view>

namespace tamberlode {

inline constexpr std::string_view program_version = "0.1.0";
inline constexpr std::string_view user_agent = "tamberlode/0.1.0";

}  // namespace tamberlode
