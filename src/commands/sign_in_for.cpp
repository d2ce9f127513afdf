// Loading the store and choosing from it, for the commands that open tunnels.
#include "commands/sign_in_for.hpp"

#include "cli/target.hpp"
#include "store/pick.hpp"
#include "store/store_file.hpp"

namespace tamberlode {

result<signin> sign_in_for(std::string_view target, std::string_view via) {
  const auto store = load_store();
  if (!store) {
    return store.error();
  }
  return pick(*store, cli::target_name(target), via);
}

}  // namespace tamberlode
