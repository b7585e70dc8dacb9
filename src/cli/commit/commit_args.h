// Arguments of `corvane commit`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/app/record.h"
#include "cli/app/value_enums.h"
#include "cli/args/command.h"

namespace corvane::cli {

/// The filters are kept as typed: compiling them as regular expressions and
/// splitting the properties at "=" is the commit command's business.
struct CommitArgs {
  static constexpr const char* kName = "CommitArgs";
  std::optional<std::string> ref_name;  // absent: the command chooses the ref
  std::optional<std::string> message;
  std::optional<std::string> author_username;
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  std::vector<std::string> property;
  std::uint64_t max_count = 10;
  CommitFormat format = CommitFormat::Medium;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("ref_name", r.ref_name);
    f("message", r.message);
    f("author_username", r.author_username);
    f("author_name", r.author_name);
    f("author_email", r.author_email);
    f("property", r.property);
    f("max_count", r.max_count);
    f("format", r.format);
  }

  static void augment_args(args::Command& cmd);
  static Extracted<CommitArgs> from_arg_matches(args::Matches& m) { return read_record<CommitArgs>(m); }
};

}  // namespace corvane::cli
