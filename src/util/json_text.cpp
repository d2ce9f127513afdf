// JSON writing and lenient reading shared by the store file and the edge's control answers.
//
// Reading goes through nlohmann's SAX interface into an ordered tree built here, because the
// library's own tree builders fold a repeated key into its first occurrence, which would make
// the earlier of two members win when their keys differ only in letter case.
#include "util/json_text.hpp"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "util/quote.hpp"
#include "util/unicode.hpp"

namespace tamberlode {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Length of the valid UTF-8 sequence at the start of s, or 0 when the first byte does not
// begin one.
std::size_t utf8_sequence_length(std::string_view s) noexcept {
  const auto d = unicode::decode_utf8(s);
  return d.rune == 0xFFFD && d.width == 1 ? 0 : d.width;
}

// The key compared without regard to letter case. Field keys are ASCII, so only ASCII letters
// and the two other characters whose case folding lands on an ASCII letter need folding.
std::string fold_key(std::string_view key) {
  constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";  // U+212A, folds to k
  constexpr std::string_view long_s = "\xC5\xBF";           // U+017F, folds to s
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size();) {
    const std::string_view rest = key.substr(i);
    if (rest.starts_with(kelvin_sign)) {
      out += 'k';
      i += kelvin_sign.size();
    } else if (rest.starts_with(long_s)) {
      out += 's';
      i += long_s.size();
    } else {
      const char c = key[i++];
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

// Builds a json_value from SAX events, appending object members in document order without
// merging repeated keys.
class tree_builder {
 public:
  using number_integer_t = json_value::number_integer_t;
  using number_unsigned_t = json_value::number_unsigned_t;
  using number_float_t = json_value::number_float_t;
  using string_t = json_value::string_t;
  using binary_t = json_value::binary_t;

  bool null() { return add(json_value(nullptr)); }
  bool boolean(bool v) { return add(json_value(v)); }
  bool number_integer(number_integer_t v) { return add(json_value(v)); }
  bool number_unsigned(number_unsigned_t v) { return add(json_value(v)); }
  bool number_float(number_float_t v, const string_t&) { return add(json_value(v)); }
  bool string(string_t& v) { return add(json_value(std::move(v))); }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) {
    open_.push_back({json_value(), {}, {}, true});
    return true;
  }
  bool key(string_t& k) {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) {
    open_.push_back({json_value::array(), {}, {}, false});
    return true;
  }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string& last_read,
                   const nlohmann::detail::exception& e) {
    // The reader's text without the library's "[json.exception.parse_error.101] " tag.
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
      if (const auto end = text.find("] "); end != std::string::npos) {
        text.erase(0, end + 2);
      }
    }
    // Nor the text it was reading when it failed: in a damaged sign-in file that is often
    // part of a token, and an error line must never show one. The position stays.
    const std::string quoted = "; last read: '" + last_read + "'";
    if (const auto at = text.find(quoted); at != std::string::npos) {
      text.erase(at, quoted.size());
    }
    error_ = std::move(text);
    return false;
  }

  json_value take_root() { return std::move(root_); }
  const std::optional<std::string>& error_text() const { return error_; }

 private:
  struct open_container {
    json_value array;  // an array's elements so far
    // An object's members so far. Gathered apart from the object: its vector of
    // pair<const string, value> copies (deeply) instead of moving when it grows.
    std::vector<std::pair<std::string, json_value>> members;
    std::string key;  // the key of the member whose value comes next
    bool is_object;
  };

  bool add(json_value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (!open_.back().is_object) {
      open_.back().array.get_ref<json_value::array_t&>().push_back(std::move(v));
    } else {
      open_.back().members.emplace_back(std::move(open_.back().key), std::move(v));
    }
    return true;
  }

  bool close() {
    open_container done = std::move(open_.back());
    open_.pop_back();
    if (!done.is_object) return add(std::move(done.array));
    json_value object(json_value::value_t::object);
    // Appended to the underlying vector, sized once: ordered_map's own insertion would merge
    // a repeated key into its first occurrence.
    auto& members = object.get_ref<json_value::object_t&>();
    members.reserve(done.members.size());
    for (auto& [k, v] : done.members) members.emplace_back(std::move(k), std::move(v));
    return add(std::move(object));
  }

  std::vector<open_container> open_;  // a stack, not recursion: nesting depth is unbounded
  json_value root_;
  std::optional<std::string> error_;
};

const json_field* find_field(std::string_view key, std::span<const json_field> fields) {
  for (const auto& f : fields) {
    if (f.key == key) return &f;
  }
  const std::string folded = fold_key(key);
  for (const auto& f : fields) {
    if (fold_key(f.key) == folded) return &f;
  }
  return nullptr;
}

std::optional<error> read_member(const json_value& v, std::string_view key, std::string* out) {
  if (!v.is_string()) return json_kind_error(v, quote(key), "a text");
  *out = v.get_ref<const std::string&>();
  return {};
}

std::optional<error> read_member(const json_value& v, std::string_view key, std::int64_t* out) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    *out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= max) {
    *out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  // Fractions, exponents and numbers beyond 64 bits all arrive as floating point or as
  // unsigned values above the signed range.
  return json_kind_error(v, quote(key), "a 64-bit integer");
}

std::optional<error> read_member(const json_value& v, std::string_view key, timestamp* out) {
  if (!v.is_string()) return json_kind_error(v, quote(key), "an RFC 3339 date-time text");
  auto t = parse_rfc3339(v.get_ref<const std::string&>());
  if (!t) return t.error().wrap("cannot read " + quote(key));
  *out = *t;
  return {};
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence_length(s.substr(i));
      if (n == 0) {
        // As an escape: the replacement stays visible as such in the written text.
        out += "\\ufffd";
        ++i;
      } else if (n == 3 && c == 0xE2 && s[i + 1] == '\x80' &&
                 (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        // U+2028 and U+2029 end lines in JavaScript.
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // "<", ">" and "&" too, so that the text can sit inside HTML without being markup.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string encode_json_text_map(const std::map<std::string, std::string>& members) {
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
  return out;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8_sequence_length(s.substr(i));
    if (n == 0) {
      out += replacement_character;
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

result<json_value> parse_json(std::string_view text) {
  // The library refuses invalid UTF-8 inside strings; a lenient reader takes such a byte as
  // U+FFFD instead, so a hand-edited file with a stray byte still loads.
  const std::string valid = to_valid_utf8(text);
  tree_builder builder;
  const bool ok = json_value::sax_parse(valid.data(), valid.data() + valid.size(), &builder,
                                        json_value::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
  if (!ok) {
    return make_error(builder.error_text().value_or("malformed JSON"));
  }
  return builder.take_root();
}

result<void> decode_json_record(const json_value& value, std::span<const json_field> fields) {
  if (value.is_null()) return {};
  if (!value.is_object()) return json_kind_error(value, "a record", "an object");
  std::optional<error> first_failure;
  for (const auto& entry : value.get_ref<const json_value::object_t&>()) {
    const std::string& key = entry.first;
    const json_value& member = entry.second;
    const json_field* field = find_field(key, fields);
    if (field == nullptr || member.is_null()) continue;
    auto failure =
        std::visit([&](auto* target) { return read_member(member, key, target); }, field->target);
    if (failure && !first_failure) first_failure = std::move(failure);
  }
  if (first_failure) return *first_failure;
  return {};
}

result<void> decode_json_record(std::string_view text, std::span<const json_field> fields) {
  auto value = parse_json(text);
  if (!value) return value.error();
  return decode_json_record(*value, fields);
}

error json_kind_error(const json_value& value, std::string_view into, std::string_view want) {
  std::string text = "cannot read ";
  text.append(value.type_name()).append(" into ").append(into).append(": want ").append(want);
  return make_error(std::move(text));
}

}  // namespace tamberlode
