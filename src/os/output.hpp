// Writes to the standard streams: each call is one line (or block) formed whole and handed
// to the system in one write, so lines from concurrent tasks never mix. Failures are ignored.
#pragma once

#include <string_view>

namespace tamberlode {

void write_stdout(std::string_view text) noexcept;
void write_stderr(std::string_view text) noexcept;

// "tamberlode: <message>\n" on standard error, the message made visible (quote.hpp).
void write_error_line(std::string_view message) noexcept;

}  // namespace tamberlode
