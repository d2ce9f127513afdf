// The sign-in that serves a target, as connect and forward both choose it: from the stored
// sign-ins, by --via, by the covering domain, or the only one.
#pragma once

#include <string_view>
#include <utility>

#include "cli/command_args.hpp"
#include "store/signin.hpp"
#include "util/error.hpp"

namespace tamberlode {

// Fails with the store's loading error or the choice's.
result<signin> sign_in_for(std::string_view target, std::string_view via);

// A tunnel command's arguments and the sign-in that serves their target.
template <class Args>
struct reach {
  Args args;
  signin chosen;
};

// Reading the words comes first: a flag error or help never loads the store.
template <class Args>
cli::args_result<reach<Args>> with_sign_in(cli::args_result<Args> parsed) {
  if (!parsed) {
    return parsed.error();
  }
  auto chosen = sign_in_for(parsed->target, parsed->via);
  if (!chosen) {
    return cli::refusal(std::move(chosen).error());
  }
  return reach<Args>{std::move(*parsed), std::move(*chosen)};
}

}  // namespace tamberlode
