// Arguments of `corvane parameter` and its subcommands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/app/record.h"
#include "cli/app/value_enums.h"
#include "cli/args/command.h"
#include "cli/args/value_parsers.h"

namespace corvane::cli {

struct ParameterLsArgs {
  static constexpr const char* kName = "ParameterLsArgs";
  std::optional<std::string> project_dir;  // "." unless given

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("project_dir", r.project_dir);
  }
};

struct ParameterRmArgs {
  static constexpr const char* kName = "ParameterRmArgs";
  std::string name;
  std::optional<std::string> project_dir;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("project_dir", r.project_dir);
  }
};

/// Texts and paths arrive as typed; whether they fit the type is the parameter command's business.
struct ParameterSetArgs {
  static constexpr const char* kName = "ParameterSetArgs";
  std::string name;
  std::optional<std::string> default_value;
  std::optional<ParameterSetType> type;
  std::optional<std::string> description;
  bool required = false;
  bool optional = false;
  std::optional<std::string> file;  // the value is this file's content
  std::optional<std::string> project_dir;

  template <class Self, class F>
  static void fields(Self& r, F&& f) {
    f("name", r.name);
    f("default_value", r.default_value);
    f("type", r.type);
    f("description", r.description);
    f("required", r.required);
    f("optional", r.optional);
    f("file", r.file);
    f("project_dir", r.project_dir);
  }
};

/// Alternatives in the order of the subcommands: ls, rm, set.
using ParameterCommand = std::variant<ParameterLsArgs, ParameterRmArgs, ParameterSetArgs>;

struct ParameterArgs {
  static constexpr const char* kName = "ParameterArgs";
  static constexpr const char* kSubcommands[] = {"ls", "rm", "set"};
  static constexpr const char* kMembers[] = {"Ls", "Rm", "Set"};
  using Choice = ParameterCommand;
  Choice command;

  static void augment_args(args::Command& cmd);
  static Extracted<ParameterArgs> from_arg_matches(args::Matches& m) { return read_group<ParameterArgs>(m); }
};

/// The value being set is shown as <redacted>, whatever its type: the parser
/// cannot know which parameters the project declares secret.
void debug_value(std::string& out, const ParameterSetArgs& a);

}  // namespace corvane::cli
