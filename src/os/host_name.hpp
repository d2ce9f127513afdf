// The machine's host name, as the operating system reports it.
#pragma once

#include <string>

namespace tamberlode {

// The empty text when the system cannot say.
std::string machine_host_name();

}  // namespace tamberlode
