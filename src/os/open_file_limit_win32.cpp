// Windows has no limit of this kind on sockets: nothing to raise.
#include "os/open_file_limit.hpp"

namespace tamberlode {

void raise_open_file_limit() noexcept {}

}  // namespace tamberlode
