/*
 * Declares the `ls`, `create` and `rm` subcommands of `corvane namespace` and converts the parsed
 * one into a record inside NamespaceArgs. augment_args builds the definitions, and after parsing
 * from_arg_matches picks a branch by subcommand name and takes each value under the id it was
 * registered with. Required values that are absent end the extraction with a usage error; optional
 * ones leave an empty field for the command to interpret. The debug_value overloads write the
 * records as text under the same ids.
 */
#include "cli/commands/namespace.h"

#include "cli/args/debug_text.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kLsExamples = R"(
  # List namespaces on active branch
  corvane namespace ls

  # List namespaces on specific branch
  corvane namespace ls --ref main

  # Limit results
  corvane namespace ls --limit 10
)";

constexpr const char* kCreateExamples = R"(
  # Create namespace on active branch
  corvane namespace create raw_data

  # Create namespace on specific branch
  corvane namespace create transformed_data --branch main

  # Create namespace if it doesn't already exist
  corvane namespace create my_namespace --if-not-exists
)";

constexpr const char* kRmExamples = R"(
  # Delete namespace from active branch
  corvane namespace rm old_namespace

  # Delete from specific branch
  corvane namespace rm old_namespace --branch main

  # Conditionally delete
  corvane namespace rm maybe_namespace --if-exists
)";

// Shared by create and rm, so that both offer the same id and help; from_arg_matches reads
// "commit_body" in both branches.
Arg commit_body() { return option("commit_body", 0, "Optional commit body to append to the commit message"); }

}  // namespace

void NamespaceArgs::augment_args(Command& cmd) {
  // "list" is a hidden alias. from_arg_matches compares with "ls" only, so the alias has to arrive
  // there under the main name or it would end as an unknown subcommand.
  Command ls = subcommand("ls", "List available namespaces", kLsExamples, {"list"});
  // Not marked as required, unlike the same positional in create and rm: a bare `corvane namespace
  // ls` is valid and applies no name filter.
  ls.arg(positional("namespace", "Filter namespaces by name"))
      .arg(option("ref", 'r', "Ref or branch name to list namespaces from [default: active branch]"))
      .arg(option("limit", 0, "Limit the number of namespaces to show").value(u64_value()));
  Command create = subcommand("create", "Create a new namespace", kCreateExamples);
  create.arg(positional("namespace", "Namespace").require())
      .arg(option("branch", 'b', "Branch to create the namespace in [default: active branch]"))
      .arg(flag("if_not_exists", 0, "Do not fail if the namespace already exists"))
      .arg(commit_body());
  Command rm = subcommand("rm", "Drop a namespace from the data catalog", kRmExamples, {"delete", "drop"});
  rm.arg(positional("namespace", "Namespace").require())
      .arg(option("branch", 'b', "Branch to delete the namespace from [default: active branch]"))
      .arg(flag("if_exists", 0, "Do not fail if the namespace does not exist"))
      .arg(commit_body());
  cmd.subcommand(std::move(ls)).subcommand(std::move(create)).subcommand(std::move(rm));
  // There is no default subcommand, which is why from_arg_matches answers a missing one with an
  // error.
  cmd.subcommand_required = true;
  cmd.help_when_empty = true;
}

Extracted<NamespaceArgs> NamespaceArgs::from_arg_matches(Matches& parent) {
  auto sub = parent.take_subcommand();
  if (!sub) return unexpected(missing_subcommand_field());
  // Both names refer into sub, which must stay alive while they are used; m is not const because
  // the take_ helpers move values out of it.
  auto& [name, m] = *sub;
  if (name == "ls") {
    // The record is filled by position, in the field order of NamespaceLsArgs. The first two
    // values have the same type, so exchanging them would compile and silently swap the name
    // filter and the ref.
    return NamespaceArgs{NamespaceLsArgs{take_optional<std::string>(m, "namespace"),
                                         take_optional<std::string>(m, "ref"),
                                         take_optional<std::uint64_t>(m, "limit")}};
  }
  if (name == "create") {
    NamespaceCreateArgs a;
    CRV_ASSIGN_OR_RETURN(a.namespace_, take_required<std::string>(m, "namespace"));
    a.branch = take_optional<std::string>(m, "branch");
    // An absent flag must still be stored as a bool, since take_required turns an empty result
    // into the missing-argument error.
    CRV_ASSIGN_OR_RETURN(a.if_not_exists, take_required<bool>(m, "if_not_exists"));
    a.commit_body = take_optional<std::string>(m, "commit_body");
    return NamespaceArgs{std::move(a)};
  }
  if (name == "rm") {
    NamespaceRmArgs a;
    CRV_ASSIGN_OR_RETURN(a.namespace_, take_required<std::string>(m, "namespace"));
    a.branch = take_optional<std::string>(m, "branch");
    CRV_ASSIGN_OR_RETURN(a.if_exists, take_required<bool>(m, "if_exists"));
    a.commit_body = take_optional<std::string>(m, "commit_body");
    return NamespaceArgs{std::move(a)};
  }
  // Reached when a subcommand is registered in augment_args without a branch above, so the two
  // have to grow together.
  return unexpected(unknown_subcommand_field(name));
}

void debug_value(std::string& out, const NamespaceLsArgs& a) {
  RecordText(out, "NamespaceLsArgs").field("namespace", a.namespace_).field("ref", a.ref).field("limit", a.limit).end();
}
void debug_value(std::string& out, const NamespaceCreateArgs& a) {
  RecordText(out, "NamespaceCreateArgs")
      .field("namespace", a.namespace_)
      .field("branch", a.branch)
      .field("if_not_exists", a.if_not_exists)
      .field("commit_body", a.commit_body)
      .end();
}
void debug_value(std::string& out, const NamespaceRmArgs& a) {
  RecordText(out, "NamespaceRmArgs")
      .field("namespace", a.namespace_)
      .field("branch", a.branch)
      .field("if_exists", a.if_exists)
      .field("commit_body", a.commit_body)
      .end();
}
void debug_value(std::string& out, const NamespaceArgs& a) {
  // Same order as the alternatives of NamespaceCommand: Ls, Create, Rm.
  static constexpr const char* kNames[] = {"Ls", "Create", "Rm"};
  RecordText(out, "NamespaceArgs").field("command", choice_text(a.command, kNames)).end();
}

}  // namespace corvane::cli
