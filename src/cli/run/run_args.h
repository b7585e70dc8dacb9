// Arguments of `corvane run`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/app/record.h"
#include "cli/app/value_enums.h"
#include "cli/args/command.h"
#include "cli/args/value_parsers.h"

namespace corvane::cli {

struct RunArgs {
  static constexpr const char* kName = "RunArgs";
  std::optional<std::string> project_dir;  // "." unless given
  std::optional<std::string> ref;          // absent: the active branch
  std::optional<std::string> namespace_;   // absent: the project's default
  bool no_cache = false;
  PreviewMode preview = PreviewMode::Off;
  bool strict = false;
  bool no_transaction = false;
  bool dry_run = false;
  std::vector<args::KeyValue> param;
  bool detach = false;
  std::vector<args::KeyValue> arg;
  std::optional<args::Priority> priority;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("project_dir", r.project_dir);
    f("ref", r.ref);
    f("namespace", r.namespace_);
    f("no_cache", r.no_cache);
    f("preview", r.preview);
    f("strict", r.strict);
    f("no_transaction", r.no_transaction);
    f("dry_run", r.dry_run);
    f("param", r.param);
    f("detach", r.detach);
    f("arg", r.arg);
    f("priority", r.priority);
  }

  static void augment_args(args::Command& cmd);
  static Extracted<RunArgs> from_arg_matches(args::Matches& m) { return read_record<RunArgs>(m); }
};

/// Parameter values can be secrets: their debug text shows only the keys.
void debug_value(std::string& out, const RunArgs& a);

}  // namespace corvane::cli
