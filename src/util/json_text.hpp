// JSON as the program writes and reads it: strings escaped so that the text is safe to embed
// anywhere, and a lenient reader that fills plain records from objects member by member.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/timestamp.hpp"

namespace tamberlode {

// Appends s as a JSON string literal. Besides the escapes JSON requires, "<", ">", "&",
// U+2028 and U+2029 are escaped, and every byte that is not part of valid UTF-8 becomes
// \ufffd, so that the output is pure, valid UTF-8 whatever the input held.
void append_json_string(std::string& out, std::string_view s);

// Compact JSON object of text members, keys in ascending byte order: {"a":"1","b":"2"}.
std::string encode_json_text_map(const std::map<std::string, std::string>& members);

// s with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// A parsed document. Objects keep their members in document order, repeated keys included,
// because the reading rules below depend on that order.
using json_value = nlohmann::ordered_json;

// Parses text holding exactly one JSON value (white space around it allowed). Bytes that are
// not valid UTF-8 are read as U+FFFD first. The error is the reader's own description.
result<json_value> parse_json(std::string_view text);

// One field of a record that the reader may fill: its key in JSON and where the value goes.
// The kind of the destination decides what the member must hold: a string for text, an
// integer within 64 bits for std::int64_t, an RFC 3339 date-time string for a timestamp.
struct json_field {
  std::string_view key;
  std::variant<std::string*, std::int64_t*, timestamp*> target;
};

// Fills fields from an object, member by member in document order, so that of two members
// for one field the later wins. A key matches a field by exact name or, failing that, without
// regard to letter case. Unknown keys are skipped and null leaves a field as it was; a null
// value as a whole is no failure either. A member of the wrong kind makes the decoding fail,
// but the other members are still read, so a caller can look at what came through.
result<void> decode_json_record(const json_value& value, std::span<const json_field> fields);

// parse_json, then decode_json_record.
result<void> decode_json_record(std::string_view text, std::span<const json_field> fields);

// "cannot read <JSON kind of value> into <into>: want <want>".
error json_kind_error(const json_value& value, std::string_view into, std::string_view want);

}  // namespace tamberlode
