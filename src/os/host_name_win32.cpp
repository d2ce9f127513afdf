// The machine's host name: the DNS host name of this machine, not of a cluster it may belong
// to; no winsock needed.
#include "os/host_name.hpp"

#include <array>

#include <windows.h>

#include "os/wide_text.hpp"

namespace tamberlode {

std::string machine_host_name() {
  std::array<wchar_t, 256> name{};
  DWORD size = static_cast<DWORD>(name.size());
  if (!::GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
    return {};
  }
  return narrow(std::wstring_view(name.data(), size));
}

}  // namespace tamberlode
