// Room for many connections at once: the soft limit on descriptors raised to the hard one.
#include "os/open_file_limit.hpp"

#include <sys/resource.h>

namespace tamberlode {

void raise_open_file_limit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace tamberlode
