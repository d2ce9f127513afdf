// The HTTP/1.1 upgrade request for a tunnel.
#include "edge/upgrade_request.hpp"

#include "util/quote.hpp"
#include "util/version.hpp"

namespace tamberlode {
namespace {

bool is_alpha_digit(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An empty text passes, since find_first_not_of then finds nothing.
bool is_digits(std::string_view text) noexcept {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// RFC 3986 reg-name characters, percent-escapes aside.
bool is_host_name_char(char c) noexcept {
  return is_alpha_digit(c) || std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

bool is_valid_authority(std::string_view text) noexcept {
  // Bracketed form: for "[::1]:8443" the ']' is at index 4, "::1" holds only hex digits and
  // colons, and the rest ":8443" is a colon and digits, so it is accepted; "[]" fails on close ==
  // 1.
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos || close == 1) {
      return false;
    }
    for (const char c : text.substr(1, close - 1)) {
      if (!is_hex_digit(c) && c != ':' && c != '.') {
        return false;
      }
    }
    const auto rest = text.substr(close + 1);
    return rest.empty() || (rest.front() == ':' && is_digits(rest.substr(1)));
  }
  // Only the first colon splits host from port: for "a.b:443" the host is "a.b" and the port
  // "443", while "a:b:1" fails because "b:1" is not digits; with no colon, substr takes the whole
  // text as host.
  const auto colon = text.find(':');
  const auto host = text.substr(0, colon);
  if (host.empty()) {
    return false;
  }
  for (const char c : host) {
    if (!is_host_name_char(c)) {
      return false;
    }
  }
  return colon == std::string_view::npos || is_digits(text.substr(colon + 1));
}

// The value goes through header_value, so a CR or LF in an address, token or version stays on this
// header's line as a blank instead of ending it.
void append_header(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(header_value(value)).append("\r\n");
}

}  // namespace

// Each escaped byte is cast to unsigned char first, so byte >> 4 stays within 0..15 and indexes
// hex; for example a space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3".
std::string percent_encode_target(std::string_view target) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (const char c : target) {
    if (is_alpha_digit(c) || std::string_view("-._~:[]").find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::string header_value(std::string_view value) {
  std::string out(value);
  for (char& c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  // Line breaks are blanked before trimming, so " a\r\n" becomes " a  " and then "a"; a value of
  // only blanks and tabs gives an empty string.
  const auto first = out.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return {};
  }
  const auto last = out.find_last_not_of(" \t");
  return out.substr(first, last - first + 1);
}

result<void> check_preview_address(std::string_view preview_address) {
  if (!is_valid_authority(preview_address)) {
    return make_error(quote(preview_address) +
                      " is not a valid preview address: expected HOST or HOST:PORT");
  }
  return {};
}

result<std::string> upgrade_request(std::string_view preview_address, std::string_view target,
                                    std::string_view token) {
  // The address is checked before anything is built, so a bad one yields the error and no request.
  if (auto checked = check_preview_address(preview_address); !checked) {
    return checked.error();
  }
  std::string out;
  out.reserve(256 + target.size() + token.size());
  out.append("GET ")
      .append(tunnel_path)
      .append("?target=")
      .append(percent_encode_target(target))
      .append(" HTTP/1.1\r\n");
  append_header(out, "Host", preview_address);
  append_header(out, "User-Agent", user_agent);
  append_header(out, "Authorization", std::string("Bearer ").append(token));
  append_header(out, "Connection", "Upgrade");
  append_header(out, "Upgrade", tunnel_protocol);
  out.append("\r\n");
  return out;
}

}  // namespace tamberlode
