// The sign-in file: where it lives and its exact layout. Reading is lenient (json_text.hpp);
// replacing it in one step is the file_ops seam's.
//
// One table lists the members of a sign-in, in the order they are written; reading fills the
// same fields from it, in whatever order and letter case the file holds them.
#include "store/store_file.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "os/environment.hpp"
#include "os/file_ops.hpp"
#include "util/json_text.hpp"
#include "util/quote.hpp"

namespace tamberlode {
namespace {

constexpr const char* config_variable = "TAMBERLODE_CONFIG";
constexpr std::string_view app_folder_name = "tamberlode";
constexpr std::string_view store_file_name = "tokens.json";

// A member of a sign-in's JSON object: its key, the field that holds it, and whether it is
// left out of the file when empty.
struct signin_member {
  std::string_view key;
  std::variant<std::string signin::*, timestamp signin::*> field;
  bool omitted_when_empty = false;
};

constexpr signin_member signin_members[] = {
    {"domain", &signin::Domain}, {"host", &signin::Host},       {"edge_ip", &signin::EdgeIP, true},
    {"email", &signin::Email},   {"expires", &signin::Expires}, {"token", &signin::Token},
};

// Where the reader puts each member of s.
std::array<json_field, std::size(signin_members)> json_fields(signin& s) {
  std::array<json_field, std::size(signin_members)> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    fields[i].key = signin_members[i].key;
    std::visit([&](auto field) { fields[i].target = &(s.*field); }, signin_members[i].field);
  }
  return fields;
}

// A member's value as the file holds it: times in RFC 3339.
std::string member_text(const signin& s, const signin_member& member) {
  return std::visit(
      [&](auto field) -> std::string {
        const auto& value = s.*field;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, timestamp>) {
          return format_rfc3339(value);
        } else {
          return value;
        }
      },
      member.field);
}

// One sign-in's members, one a line, without the braces around them.
void append_members(std::string& out, const signin& s) {
  std::string_view separator;
  for (const signin_member& member : signin_members) {
    const std::string value = member_text(s, member);
    if (member.omitted_when_empty && value.empty()) continue;
    out += separator;
    out += "    ";
    append_json_string(out, member.key);
    out += ": ";
    append_json_string(out, value);
    separator = ",\n";
  }
  out += "\n";
}

}  // namespace

result<std::string> store_path() {
  if (auto configured = env_value(config_variable)) return *configured;
  auto folder = user_config_folder();
  if (!folder) return folder.error();
  return join_path(*folder, {app_folder_name, store_file_name});
}

namespace {

// What the file's bytes hold; no file at all is an empty store.
result<signin_store> store_from_bytes(const std::optional<std::string>& content) {
  if (!content) return signin_store{};
  return decode_store(*content);
}

}  // namespace

result<signin_store> load_store() {
  auto path = store_path();
  if (!path) return path.error();
  auto content = read_whole_file(*path);
  if (!content) return content.error();
  return store_from_bytes(*content);
}

result<void> save_store(const signin_store& store) {
  auto path = store_path();
  if (!path) return path.error();
  if (auto r = make_parent_folders(*path); !r) return r;
  return replace_file(*path, encode_store(store));
}

result<void> update_store(const std::function<void(signin_store&)>& change) {
  auto path = store_path();
  if (!path) return path.error();
  if (auto made = make_parent_folders(*path); !made) {
    // Where reading fails too, its error is the one the user has always seen first.
    if (auto loaded = load_store(); !loaded) return loaded.error();
    return made;
  }
  return change_file(*path, [&](const std::optional<std::string>& content) -> result<std::string> {
    auto store = store_from_bytes(content);
    if (!store) return store.error();
    change(*store);
    return encode_store(*store);
  });
}

std::string encode_store(const signin_store& store) {
  if (store.empty()) return "{}";
  std::string out = "{\n";
  std::size_t left = store.size();
  for (const auto& [key, s] : store) {
    out += "  ";
    append_json_string(out, key);
    out += ": {\n";
    append_members(out, s);
    out += --left > 0 ? "  },\n" : "  }\n";
  }
  out += "}";
  return out;
}

result<signin_store> decode_store(std::string_view content) {
  auto document = parse_json(content);
  if (!document) return document.error();
  signin_store store;
  if (document->is_null()) return store;
  if (!document->is_object()) return json_kind_error(*document, "the sign-in store", "an object");
  for (const auto& [key, member] : document->get_ref<const json_value::object_t&>()) {
    // A fresh record each time: a repeated key replaces the earlier sign-in as a whole.
    signin s;
    if (!member.is_null()) {
      if (!member.is_object()) return json_kind_error(member, quote(key), "an object");
      const auto fields = json_fields(s);
      if (auto r = decode_json_record(member, fields); !r) return r.error();
    }
    store[key] = std::move(s);
  }
  return store;
}

}  // namespace tamberlode
