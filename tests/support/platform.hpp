// Facts about the system the tests run on, so that one test can state each system's
// expectation without #ifdef. Each half (platform_posix.cpp, platform_win32.cpp) answers for
// its own system.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace tamberlode::test {

// Whether the tests run on Windows (the cross-build, under Wine).
bool on_windows();

// Whether files and folders carry permission bits (POSIX systems).
bool has_permission_bits();
// Whether those bits stop this process: not for root, who may write anywhere.
bool permission_bits_bind();
// The permission bits of path, not following a link; 0 where there are none.
unsigned permission_bits(const std::string& path);

// The process's file creation mask, set for as long as this lives (POSIX systems; nothing
// elsewhere), so that the modes a test sees are the ones asked for.
class creation_mask {
 public:
  explicit creation_mask(unsigned mask);
  ~creation_mask();
  creation_mask(const creation_mask&) = delete;
  creation_mask& operator=(const creation_mask&) = delete;

 private:
  unsigned old_;
};

// Windows error codes that tests provoke, as the Windows headers name them (the Windows half
// checks them against those).
inline constexpr int windows_access_denied = 5;  // ERROR_ACCESS_DENIED
inline constexpr int windows_directory = 267;    // ERROR_DIRECTORY: the name is no folder

// The system's own words for one of its error codes, as the program prints them (Wine words
// some Windows codes unlike Windows).
inline std::string system_words(int code) { return boost::system::system_category().message(code); }

}  // namespace tamberlode::test
