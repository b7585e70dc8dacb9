/*
 * Defines the options of `corvane run`, converts the parsed matches into a RunArgs record and
 * writes that record as debug text. Each option is registered in augment_args under an id that
 * from_arg_matches uses again with the value type of its parser, so the two lists must stay in
 * step. A required value that is absent ends the extraction with a usage error. For the debug
 * text, parameters are first reduced to their keys so that their values never reach the output.
 */
#include "cli/commands/run.h"

#include "cli/args/debug_text.h"
#include "cli/args/examples_help.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kExamples = R"(
  # Run pipeline in current directory
  corvane run

  # Dry run without materializing models
  corvane run --dry-run

  # Run with strict mode and preview
  corvane run --strict --preview head

  # Run on specific branch with parameters
  corvane run --ref main --param env=prod

  # Run in background
  corvane run --detach
)";

// Stands in for a KeyValue in debug text. It has no member for the value, so the value cannot be
// printed by accident.
struct RedactedPair {
  std::string key;
};

// Declared in the same namespace as RedactedPair, so argument-dependent lookup can find it from a
// template. The pair env=prod becomes KeyValue(, the quoted key env, then , <redacted>).
void debug_value(std::string& out, const RedactedPair& p) {
  out += "KeyValue(" + debug_quote(p.key) + ", <redacted>)";
}

}  // namespace

void RunArgs::augment_args(Command& cmd) {
  cmd.arg(option("project_dir", 'p', "Path to the root Corvane project directory").value(path_value()).default_to("."))
      .arg(option("ref", 'r', "Ref or branch name from which to run the job [default: active branch]"))
      .arg(option("namespace", 'n',
                  "Namespace to run the job in. If not set, the job will be run in the default namespace for the "
                  "project"))
      .arg(flag("no_cache", 0, "Disable caching"))
      .arg(option("preview", 0, "Set the preview mode").value(enum_value<PreviewMode>()).default_to("off"))
      .arg(flag("strict", 0, "Exit upon encountering runtime warnings (e.g., invalid column output)"))
      .arg(flag("no_transaction", 0, "Disable transactional execution"))
      .arg(flag("dry_run", 0, "Dry run the job without materializing any models"))
      .arg(option("param", 0, "Set a parameter for the job. Format: key=value. Can be used multiple times")
               .value(key_value_value())
               .repeat())
      .arg(flag("detach", 'd', "Run the job in the background instead of streaming logs"))
      .arg(option("arg", 'a', "Extra arguments as key=value pairs (repeatable)").value(key_value_value()).repeat())
      .arg(option("priority", 0, "Set the job priority (1-10, where 10 is highest priority)")
               .value(priority_value()));
  // run has no subcommands, so the examples are set directly on the command.
  cmd.after_long_help = examples_help(kExamples);
}

Extracted<RunArgs> RunArgs::from_arg_matches(Matches& m) {
  RunArgs a;
  a.project_dir = take_optional<std::string>(m, "project_dir");
  a.ref = take_optional<std::string>(m, "ref");
  a.namespace_ = take_optional<std::string>(m, "namespace");
  CRV_ASSIGN_OR_RETURN(a.no_cache, take_required<bool>(m, "no_cache"));
  // Omitting --preview still gives a value, because default_to("off") supplies the keyword; it
  // must remain a valid PreviewMode keyword.
  CRV_ASSIGN_OR_RETURN(a.preview, take_required_enum<PreviewMode>(m, "preview"));
  CRV_ASSIGN_OR_RETURN(a.strict, take_required<bool>(m, "strict"));
  CRV_ASSIGN_OR_RETURN(a.no_transaction, take_required<bool>(m, "no_transaction"));
  CRV_ASSIGN_OR_RETURN(a.dry_run, take_required<bool>(m, "dry_run"));
  // param and arg are both repeatable lists of already split pairs, but under separate ids, so
  // they are not mixed.
  a.param = take_list<KeyValue>(m, "param");
  CRV_ASSIGN_OR_RETURN(a.detach, take_required<bool>(m, "detach"));
  a.arg = take_list<KeyValue>(m, "arg");
  a.priority = take_optional<Priority>(m, "priority");
  return a;
}

void debug_value(std::string& out, const RunArgs& a) {
  std::vector<RedactedPair> params;
  // Copies keys only, in the order given; repeated keys stay as separate entries.
  for (const auto& p : a.param) params.push_back({p.key});
  RecordText(out, "RunArgs")
      .field("project_dir", a.project_dir)
      .field("ref", a.ref)
      .field("namespace", a.namespace_)
      .field("no_cache", a.no_cache)
      .field("preview", a.preview)
      .field("strict", a.strict)
      .field("no_transaction", a.no_transaction)
      .field("dry_run", a.dry_run)
      .field("param", params)
      .field("detach", a.detach)
      .field("arg", a.arg)
      .field("priority", a.priority)
      .end();
}

}  // namespace corvane::cli
