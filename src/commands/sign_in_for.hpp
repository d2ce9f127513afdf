// The sign-in that serves a target, as connect and forward both choose it: from the stored
// sign-ins, by --via, by the covering domain, or the only one.
#pragma once

#include <string_view>

#include "store/signin.hpp"
#include "util/error.hpp"

namespace tamberlode {

// Fails with the store's loading error or the choice's.
result<signin> sign_in_for(std::string_view target, std::string_view via);

}  // namespace tamberlode
