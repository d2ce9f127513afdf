// What a refused tunnel tells the user: the edge's answer status and body made into an error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace tamberlode {

// At most this much of a refusal's body is read, and shown.
inline constexpr std::size_t refusal_body_limit = 512;

// 401: "not signed in, or the sign-in ended: run tamberlode login <preview address>";
// any other status: the body's first 512 bytes without white space around them.
std::string refusal_reason(unsigned status, std::string_view body,
                           std::string_view preview_address);

// "<target>: <reason>".
error refusal_error(std::string_view target, unsigned status, std::string_view body,
                    std::string_view preview_address);

}  // namespace tamberlode
