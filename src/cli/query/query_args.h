// Arguments of `corvane query`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/record.h"
#include "cli/args/command.h"
#include "cli/args/value_parsers.h"

namespace corvane::cli {

struct QueryArgs {
  static constexpr const char* kName = "QueryArgs";
  std::optional<std::string> sql;
  std::optional<std::string> ref;  // absent: the active branch
  std::optional<std::string> namespace_;
  std::optional<std::string> file;  // read the SQL from this file instead
  bool no_cache = false;
  std::uint64_t max_rows = 10;  // 0 means no limit, like all_rows
  bool all_rows = false;
  bool no_trunc = false;
  std::vector<args::KeyValue> arg;
  std::optional<args::Priority> priority;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("sql", r.sql);
    f("ref", r.ref);
    f("namespace", r.namespace_);
    f("file", r.file);
    f("no_cache", r.no_cache);
    f("max_rows", r.max_rows);
    f("all_rows", r.all_rows);
    f("no_trunc", r.no_trunc);
    f("arg", r.arg);
    f("priority", r.priority);
  }

  /// Adds the arguments and usage examples to the `query` command.
  static void augment_args(args::Command& cmd);
  static Extracted<QueryArgs> from_arg_matches(args::Matches& m) { return read_record<QueryArgs>(m); }
};

}  // namespace corvane::cli
