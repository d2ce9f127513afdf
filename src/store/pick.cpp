// Sign-in selection: the one the user named with --via, else the most specific domain that
// covers the target's name, else the only sign-in there is.
#include "store/pick.hpp"

#include "store/domain_scope.hpp"

#include <string>

namespace tamberlode {
namespace {

std::string not_signed_in_to(std::string_view via) {
  std::string text = "not signed in to ";
  text.append(via).append(": run tamberlode login ").append(via);
  return text;
}

constexpr std::string_view not_signed_in = "not signed in: run tamberlode login <preview address>";

std::string several_signins(std::string_view name) {
  std::string text = "several sign-ins and none covers ";
  text.append(name).append(": add --via <preview address>");
  return text;
}

}  // namespace

result<signin> pick(const signin_store& store, std::string_view name, std::string_view via) {
  if (!via.empty()) {
    for (const auto& [key, s] : store) {
      if (s.Host == via || s.Domain == via) return s;
    }
    return make_error(not_signed_in_to(via));
  }

  const signin* best = nullptr;
  for (const auto& [key, s] : store) {
    // Only a strictly longer domain replaces the one kept; an empty domain never qualifies.
    const std::size_t kept = best != nullptr ? best->Domain.size() : 0;
    if (s.Domain.size() > kept && covers(s.Domain, name)) best = &s;
  }
  if (best != nullptr && !best->Token.empty()) return *best;
  if (store.size() == 1) return store.begin()->second;
  if (store.empty()) return make_error(std::string(not_signed_in));
  return make_error(several_signins(name));
}

}  // namespace tamberlode
