// Arguments of `corvane checkout`.
#pragma once

#include <optional>
#include <string>

#include "cli/app/record.h"
#include "cli/args/command.h"

namespace corvane::cli {

struct CheckoutArgs {
  static constexpr const char* kName = "CheckoutArgs";
  std::string branch_name;
  bool create = false;                  // -b: create the branch first
  std::optional<std::string> from_ref;  // absent: the active branch

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("branch_name", r.branch_name);
    f("create", r.create);
    f("from_ref", r.from_ref);
  }

  static void augment_args(args::Command& cmd);
  static Extracted<CheckoutArgs> from_arg_matches(args::Matches& m) { return read_record<CheckoutArgs>(m); }
};

}  // namespace corvane::cli
