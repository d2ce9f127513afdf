// Platform facts on Linux and other POSIX systems.
#include "platform.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace tamberlode::test {

bool on_windows() { return false; }

bool has_permission_bits() { return true; }

// An effective user id of 0 is root, whom permission bits do not stop.
bool permission_bits_bind() { return ::geteuid() != 0; }

unsigned permission_bits(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // Permission bits plus setuid, setgid and sticky, without the file type; a failed lstat gives 0.
  return st.st_mode & 07777;
}

// umask returns the previous mask, kept for the destructor to put back.
creation_mask::creation_mask(unsigned mask) : old_(::umask(static_cast<mode_t>(mask))) {}
creation_mask::~creation_mask() { ::umask(static_cast<mode_t>(old_)); }

}  // namespace tamberlode::test
