// Room for many connections at once: forward holds two descriptors per open tunnel.
#pragma once

namespace tamberlode {

// Raises the soft limit on open files to the hard limit, where the system has such limits.
// Failure changes nothing and is not reported: the program then works within the old limit.
void raise_open_file_limit() noexcept;

}  // namespace tamberlode
