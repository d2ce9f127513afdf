// The machine's host name, from gethostname.
#include "os/host_name.hpp"

#include <unistd.h>

#include <array>

namespace tamberlode {

std::string machine_host_name() {
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return {};
  }
  // A name that filled the buffer may come without its terminating zero.
  name.back() = '\0';
  return std::string(name.data());
}

}  // namespace tamberlode
