// Declarative definitions of commands and their arguments.
//
// A command tree is plain data: each command lists its arguments and
// subcommands, built with the small helpers at the end of this file so that
// a command's declaration reads like a table:
//
//   cmd.arg(option("ref", 'r', "Ref or branch name ..."))
//      .arg(flag("no_cache", 0, "Disable caching"))
//      .arg(option("max_rows", 0, "Limit ...").value(u64_value()).default_value("10"));
//
// The parser (parser.h) reads a command line against it and the help renderer
// (help.h) prints it. Nothing here runs a command.
#pragma once

#include <any>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace corvane::cli::args {

/// How a value parser refused a text.
struct ValueError {
  /// An empty text where a value is needed (paths): reported as a missing
  /// value rather than a bad one.
  bool empty = false;
  std::string reason;
};

/// One keyword of a closed list of values.
struct PossibleValue {
  std::string name;
  /// Accepted on the command line but never listed in help or tips.
  bool hidden = false;
};

/// Turns one argument text into a stored value. The parser keeps the value
/// in a std::any; the record extraction reads it back with the same type.
struct ValueParser {
  std::function<Result<std::any, ValueError>(std::string_view)> parse;
  /// A closed keyword list: the value is stored as the index of the matching
  /// member (std::size_t) and `parse` is not used.
  std::vector<PossibleValue> possible;
  /// Compare keywords with ASCII letters folded to lower case.
  bool ignore_case = false;
  /// Paths may hold any bytes; every other value must be valid UTF-8.
  bool any_bytes = false;
};

enum class ArgKind { kFlag, kOption, kPositional };

/// One argument of a command.
struct Arg {
  std::string id;
  ArgKind kind = ArgKind::kOption;
  char short_name = 0;
  std::string long_name;  // empty for positionals and short-only arguments
  std::vector<std::string> visible_aliases;  // long names listed in help
  std::vector<std::string> hidden_aliases;   // long names accepted silently
  std::string value_name;
  std::string help;
  bool required = false;
  bool repeatable = false;
  /// Copied into every command below the one that declares it; the value
  /// given at the deepest level wins.
  bool global = false;
  std::optional<std::string> default_value;
  std::vector<std::string> conflicts_with;
  /// The heading of the help section; empty: "Arguments" or "Options".
  std::string heading;
  ValueParser parser;

  Arg&& value(ValueParser p) && { parser = std::move(p); return std::move(*this); }
  Arg&& default_to(std::string text) && { default_value = std::move(text); return std::move(*this); }
  Arg&& require() && { required = true; return std::move(*this); }
  Arg&& repeat() && { repeatable = true; return std::move(*this); }
  Arg&& conflicts(std::string other) && { conflicts_with.push_back(std::move(other)); return std::move(*this); }
  Arg&& alias(std::string name) && { visible_aliases.push_back(std::move(name)); return std::move(*this); }
  Arg&& hidden_alias(std::string name) && { hidden_aliases.push_back(std::move(name)); return std::move(*this); }
  Arg&& no_long() && { long_name.clear(); return std::move(*this); }

  bool takes_value() const { return kind != ArgKind::kFlag; }
  /// How error reports and help name the argument: "--ref <REF>", "--verbose",
  /// "-b", "<BRANCH_NAME>", "[SQL]".
  std::string display() const;
};

/// One command of the tree.
struct Command {
  std::string name;
  std::string about;
  /// Closes the long help (--help) only; usually the styled usage examples.
  std::string after_long_help;
  std::vector<std::string> hidden_aliases;
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  /// Nothing at all after the command name shows its help (exit code 2).
  bool help_when_empty = false;
  /// Set on the root; every command below answers -V/--version with it.
  std::string version;
  /// Whether -h/--help is accepted and listed (not for the `help` command).
  bool help_flag = true;

  Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Command& subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }

  const Arg* find_arg(std::string_view id) const;
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char c) const;
  const Command* find_subcommand(std::string_view name_or_alias) const;
  bool has_positionals() const;
  std::vector<const Arg*> positionals() const;
  /// Whether --help shows more than -h (only when there is after-long-help text).
  bool has_long_help() const { return !after_long_help.empty(); }
};

/// Makes `cmd` ready for parsing: copies its global arguments into every
/// command below it, recursively.
void propagate_globals(Command& cmd);

// ---------------------------------------------------------------------------
// Declaration helpers. The long name is the id with "_" turned into "-", the
// value name the id in upper case.

/// A value-taking option; `short_name` 0 means none.
Arg option(std::string id, char short_name, std::string help);
/// An option with only a short form, or a flag with only a short form.
Arg short_flag(std::string id, char short_name, std::string help);
/// A flag: no value, true when given, false when absent.
Arg flag(std::string id, char short_name, std::string help);
/// A positional argument, filled in declaration order.
Arg positional(std::string id, std::string help);

/// Plain text, kept exactly as typed.
ValueParser text_value();
/// A file-system path: any bytes, but not empty.
ValueParser path_value();
ValueParser u64_value();
ValueParser i64_value();
/// A signed integer in [lo, hi].
ValueParser ranged_value(std::int64_t lo, std::int64_t hi);
ValueParser key_value_value();
ValueParser priority_value();
ValueParser url_value();
/// A keyword out of a closed list, stored as the member's index.
ValueParser keyword_value(std::vector<PossibleValue> members, bool ignore_case = false);

}  // namespace corvane::cli::args
