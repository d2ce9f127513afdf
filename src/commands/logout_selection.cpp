// Which sign-ins logout ends, and which it takes out of the file.
#include "commands/logout_selection.hpp"

namespace tamberlode {

std::vector<std::string> select_sign_outs(const signin_store& store,
                                          const std::vector<std::string>& words) {
  std::vector<std::string> keys;
  if (words.empty()) {
    // With several sign-ins a bare logout would have to guess which one is meant.
    if (store.size() == 1) keys.push_back(store.begin()->first);
    return keys;
  }
  if (words.size() > 1) return keys;
  const std::string& word = words.front();
  for (const auto& [key, s] : store) {
    if (word == "--all" || key == word || s.Host == word) keys.push_back(key);
  }
  return keys;
}

void forget_signed_out(signin_store& store, const std::vector<signed_out>& gone) {
  for (const auto& [key, token] : gone) {
    const auto found = store.find(key);
    if (found != store.end() && found->second.Token == token) store.erase(found);
  }
}

}  // namespace tamberlode
