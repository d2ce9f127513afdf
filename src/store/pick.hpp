// Chooses the sign-in that serves a target: by --via, by covering domain, or the only one.
#pragma once

#include <string_view>

#include "store/signin.hpp"
#include "util/error.hpp"

namespace tamberlode {

result<signin> pick(const signin_store& store, std::string_view name, std::string_view via);

}  // namespace tamberlode
