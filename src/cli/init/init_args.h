// Arguments of `corvane init`.
#pragma once

#include <optional>
#include <string>

#include "cli/app/record.h"
#include "cli/args/command.h"

namespace corvane::cli {

struct InitArgs {
  static constexpr const char* kName = "InitArgs";
  std::optional<std::string> path;  // absent: the current directory
  std::optional<std::string> name;  // absent: the directory's name

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("path", r.path);
    f("name", r.name);
  }

  static void augment_args(args::Command& cmd);
  static Extracted<InitArgs> from_arg_matches(args::Matches& m) { return read_record<InitArgs>(m); }
};

}  // namespace corvane::cli
