// The program's version, shown by the version command and sent as the User-Agent. The
// number itself is CMake's project version, written into a header of the build folder.
#pragma once

#include <string_view>

#include "util/version_number.hpp"

namespace tamberlode {

inline constexpr std::string_view program_version = TAMBERLODE_VERSION;
inline constexpr std::string_view user_agent = "tamberlode/" TAMBERLODE_VERSION;

}  // namespace tamberlode
