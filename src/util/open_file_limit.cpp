// Room for many connections at once.
#include "util/open_file_limit.hpp"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace tamberlode {

void raise_open_file_limit() noexcept {
#ifndef _WIN32
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

}  // namespace tamberlode
