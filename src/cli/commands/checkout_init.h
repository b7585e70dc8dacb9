// Arguments of `corvane checkout` and `corvane init`.
#pragma once

#include <optional>
#include <string>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/extract.h"

namespace corvane::cli {

struct CheckoutArgs {
  std::string branch_name;
  bool create = false;                  // -b: create the branch first
  std::optional<std::string> from_ref;  // absent: the active branch

  static void augment_args(args::Command& cmd);
  static Extracted<CheckoutArgs> from_arg_matches(args::Matches& m);
};

struct InitArgs {
  std::optional<std::string> path;  // absent: the current directory
  std::optional<std::string> name;  // absent: the directory's name

  static void augment_args(args::Command& cmd);
  static Extracted<InitArgs> from_arg_matches(args::Matches& m);
};

void debug_value(std::string& out, const CheckoutArgs& a);
void debug_value(std::string& out, const InitArgs& a);

}  // namespace corvane::cli
