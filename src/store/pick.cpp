// Placeholder until sign-in selection lands.
#include "store/pick.hpp"
namespace tamberlode {
result<signin> pick(const signin_store& store, std::string_view, std::string_view) {
  if (store.size() == 1) return store.begin()->second;
  return make_error("not signed in: run tamberlode login <preview address>");
}
}  // namespace tamberlode
