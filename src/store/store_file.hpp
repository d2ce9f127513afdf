// The file that holds every sign-in: where it lives, reading it, replacing it in one step.
#pragma once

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

// The pure halves, for tests and tools: the file's exact bytes, and reading them back.
std::string encode_store(const signin_store& store);
result<signin_store> decode_store(std::string_view content);

}  // namespace tamberlode
