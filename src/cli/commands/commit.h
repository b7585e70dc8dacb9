// Arguments of `corvane commit`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/extract.h"
#include "cli/commands/value_enums.h"

namespace corvane::cli {

/// The filters are kept as typed: compiling them as regular expressions and
/// splitting the properties at "=" is the commit command's business.
struct CommitArgs {
  std::optional<std::string> ref_name;  // absent: the command chooses the ref
  std::optional<std::string> message;
  std::optional<std::string> author_username;
  std::optional<std::string> author_name;
  std::optional<std::string> author_email;
  std::vector<std::string> property;
  std::uint64_t max_count = 10;
  CommitFormat format = CommitFormat::Medium;

  static void augment_args(args::Command& cmd);
  static Extracted<CommitArgs> from_arg_matches(args::Matches& m);
};

void debug_value(std::string& out, const CommitArgs& a);

}  // namespace corvane::cli
