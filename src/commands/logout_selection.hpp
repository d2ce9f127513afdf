// Which sign-ins logout ends, decided from its words alone: "--all", one domain or host, none
// (only when there is a single sign-in), or anything else (nothing).
#pragma once

#include <string>
#include <vector>

#include "store/signin.hpp"

namespace tamberlode {

// The store keys of the selected sign-ins. Words are compared as typed, byte for byte.
std::vector<std::string> select_sign_outs(const signin_store& store,
                                          const std::vector<std::string>& words);

}  // namespace tamberlode
