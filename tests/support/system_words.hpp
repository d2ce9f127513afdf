// Error lines that end in the system's own words for a failure (a refused connection, a reader
// gone away): those differ between platforms, so against a Windows build only the program's
// part of such a line is compared exactly, and the rest must be one line of the system's.
#pragma once

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tamberlode::test {

// Whether the program under test is a Windows build (run under Wine): TAMBERLODE_TARGET=windows.
inline bool testing_windows_build() {
  const char* target = std::getenv("TAMBERLODE_TARGET");
  return target != nullptr && std::string_view(target) == "windows";
}

// program_part + posix_words + "\n"; for a Windows build, program_part + any words + "\n".
inline ::testing::Matcher<std::string> error_line_with_system_words(
    const std::string& program_part, const std::string& posix_words) {
  if (!testing_windows_build()) return ::testing::Eq(program_part + posix_words + "\n");
  return ::testing::AllOf(
      ::testing::StartsWith(program_part), ::testing::EndsWith("\n"),
      ::testing::SizeIs(::testing::Gt(program_part.size() + 1)),
      ::testing::ResultOf(
          "lines", [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }, 1));
}

}  // namespace tamberlode::test
