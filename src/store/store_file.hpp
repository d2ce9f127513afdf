// The file that holds every sign-in: where it lives, reading it, replacing it in one step.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "store/signin.hpp"
#include "util/error.hpp"

namespace tamberlode {

// $TAMBERLODE_CONFIG when set and non-empty; else <user config folder>/tamberlode/tokens.json
// (Linux: $XDG_CONFIG_HOME, else $HOME/.config; Windows: %AppData%).
result<std::string> store_path();

// A missing file is an empty store.
result<signin_store> load_store();

// Writes the whole store; the old file is replaced in one step or left as it was.
result<void> save_store(const signin_store& store);

// Applies change to the store as the file holds it at this moment and writes the result back,
// with no other save in between: of two runs that change the store at once, each keeps its own
// change. A file that cannot be read or decoded fails as load_store does and stays as it was.
result<void> update_store(const std::function<void(signin_store&)>& change);

// The pure halves, for tests and tools: the file's exact bytes, and reading them back.
std::string encode_store(const signin_store& store);
result<signin_store> decode_store(std::string_view content);

}  // namespace tamberlode
