// Arguments of `corvane namespace` and its subcommands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/commands/extract.h"

namespace corvane::cli {

// Field order matters here: from_arg_matches initializes this record by position.
struct NamespaceLsArgs {
  std::optional<std::string> namespace_;  // a name filter
  std::optional<std::string> ref;         // absent: the active branch
  // Empty unless --limit is typed, as the option has no default value.
  std::optional<std::uint64_t> limit;
};

struct NamespaceCreateArgs {
  // The underscore is needed because namespace is a C++ keyword; the argument id and the debug
  // text use the plain word.
  std::string namespace_;
  std::optional<std::string> branch;  // absent: the active branch
  bool if_not_exists = false;
  std::optional<std::string> commit_body;
};

struct NamespaceRmArgs {
  std::string namespace_;
  // Absent: the active branch, as for create.
  std::optional<std::string> branch;
  bool if_exists = false;
  std::optional<std::string> commit_body;
};

using NamespaceCommand = std::variant<NamespaceLsArgs, NamespaceCreateArgs, NamespaceRmArgs>;

struct NamespaceArgs {
  // A default-constructed record holds an empty NamespaceLsArgs, the first alternative. Reordering
  // the alternatives also requires reordering the names in debug_value.
  NamespaceCommand command;

  static void augment_args(args::Command& cmd);
  static Extracted<NamespaceArgs> from_arg_matches(args::Matches& m);
};

void debug_value(std::string& out, const NamespaceLsArgs& a);
void debug_value(std::string& out, const NamespaceCreateArgs& a);
void debug_value(std::string& out, const NamespaceRmArgs& a);
void debug_value(std::string& out, const NamespaceArgs& a);

}  // namespace corvane::cli
