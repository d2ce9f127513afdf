// Platform facts on Windows, where files carry access lists instead of permission bits.
#include "platform.hpp"

#include <windows.h>

namespace tamberlode::test {

static_assert(windows_access_denied == ERROR_ACCESS_DENIED);
static_assert(windows_directory == ERROR_DIRECTORY);

bool on_windows() { return true; }

bool has_permission_bits() { return false; }

bool permission_bits_bind() { return false; }

unsigned permission_bits(const std::string&) { return 0; }

creation_mask::creation_mask(unsigned) : old_(0) {}
creation_mask::~creation_mask() = default;

}  // namespace tamberlode::test
