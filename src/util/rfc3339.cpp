// Placeholder until RFC 3339 lands.
#include "util/timestamp.hpp"
namespace tamberlode {
result<timestamp> parse_rfc3339(std::string_view) { return make_error("not yet"); }
std::string format_rfc3339(const timestamp&) { return "0001-01-01T00:00:00Z"; }
}  // namespace tamberlode
