// The machine's host name.
#include "util/host_name.hpp"

#ifdef _WIN32
#include <windows.h>

#include "util/wide_text.hpp"
#else
#include <unistd.h>
#endif

#include <array>

namespace tamberlode {

std::string machine_host_name() {
#ifdef _WIN32
  // The DNS host name of this machine, not of a cluster it may belong to; no winsock needed.
  std::array<wchar_t, 256> name{};
  DWORD size = static_cast<DWORD>(name.size());
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return {};
  }
  return narrow(std::wstring_view(name.data(), size));
#else
  std::array<char, 256> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    return {};
  }
  // A name that filled the buffer may come without its terminating zero.
  name.back() = '\0';
  return std::string(name.data());
#endif
}

}  // namespace tamberlode
