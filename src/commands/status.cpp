// The status command: one line per stored sign-in, in byte order of the store's keys.
#include <string>

#include "commands/commands.hpp"
#include "os/clock.hpp"
#include "os/output.hpp"
#include "store/store_file.hpp"
#include "util/quote.hpp"

namespace tamberlode {

command_result status(const arguments& /*args*/) {
  auto store = load_store();
  if (store.has_error()) return store.error();
  if (store->empty()) {
    write_stdout("Not signed in.\n");
    return {};
  }
  const timestamp current = now();
  // The store map is ordered by key bytes, which is the listing's order.
  for (const auto& [key, s] : *store) {
    const bool expired = current.unix_seconds > s.Expires.unix_seconds ||
                         (current.unix_seconds == s.Expires.unix_seconds &&
                          current.nanos > s.Expires.nanos);
    // The file may have been written by anyone who could write it: its texts reach the
    // terminal with their controls made visible.
    std::string line = visible(s.Domain);
    line.append("  via ").append(visible(s.Host)).append("  as ").append(visible(s.Email));
    line.append("  ");
    line.append(expired ? "expired" : "until " + short_local_time(s.Expires));
    line.push_back('\n');
    write_stdout(line);
  }
  return {};
}

}  // namespace tamberlode
