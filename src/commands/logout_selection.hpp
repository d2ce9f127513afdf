// Which sign-ins logout ends, decided from its words alone: "--all", one domain or host, none
// (only when there is a single sign-in), or anything else (nothing); and which of them it may
// then take out of the file.
#pragma once

#include <string>
#include <vector>

#include "store/signin.hpp"

namespace tamberlode {

// The store keys of the selected sign-ins. Words are compared as typed, byte for byte.
std::vector<std::string> select_sign_outs(const signin_store& store,
                                          const std::vector<std::string>& words);

// A sign-in that logout asked its edge to revoke: its store key and the token revoked.
struct signed_out {
  std::string key;
  std::string token;
};

// Takes the signed-out sign-ins out of the store as the file now holds it. A key that holds
// another token by now was signed in again meanwhile; that sign-in was never revoked and stays.
void forget_signed_out(signin_store& store, const std::vector<signed_out>& gone);

}  // namespace tamberlode
