// Reading the control answers: one field table per record, over the shared lenient reader.
#include "tunnelproto/cli_answers.hpp"

#include <array>

#include "util/json_text.hpp"

namespace tamberlode::tunnelproto {

// The fields point straight into `into`, so every member that decodes well stays written even when
// another member fails; a body that does not parse leaves the record untouched.
result<void> decode_answer(std::string_view body, CLIStart& into) {
  const std::array<json_field, 5> fields{{
      {"code", &into.Code},
      {"url", &into.URL},
      {"poll_token", &into.PollToken},
      {"interval", &into.Interval},
      {"expires_in", &into.ExpiresIn},
  }};
  return decode_json_record(body, fields);
}

result<void> decode_answer(std::string_view body, CLIPoll& into) {
  // Expires is a timestamp, so "expires" must hold an RFC 3339 text; a number there fails the
  // decoding while the other five fields are still read.
  const std::array<json_field, 6> fields{{
      {"status", &into.Status},
      {"token", &into.Token},
      {"domain", &into.Domain},
      {"host", &into.Host},
      {"email", &into.Email},
      {"expires", &into.Expires},
  }};
  return decode_json_record(body, fields);
}

}  // namespace tamberlode::tunnelproto
