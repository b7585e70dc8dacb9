#include "cli/commands/checkout_init.h"

#include "cli/args/debug_text.h"
#include "cli/args/examples_help.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kCheckoutExamples = R"(
  # Checkout existing branch
  corvane checkout main

  # Checkout user branch
  corvane checkout username.dev_branch

  # Create and checkout new branch from main
  corvane checkout -b username.new_feature --from-ref main

  # Create and checkout from active branch
  corvane checkout -b username.new_feature
)";

constexpr const char* kInitExamples = R"(
  # Initialize a new project in the current directory
  corvane init

  # Initialize in a specific directory
  corvane init my_project

  # Initialize with a custom project name
  corvane init --name my_pipeline
)";

}  // namespace

void CheckoutArgs::augment_args(Command& cmd) {
  cmd.arg(positional("branch_name", "Branch name").require())
      .arg(short_flag("create", 'b', "Create the branch before switching (fails if it already exists)"))
      .arg(option("from_ref", 0,
                  "Ref from which to create when using -b. If not specified, the default is the currently active "
                  "branch"));
  cmd.after_long_help = examples_help(kCheckoutExamples);
}

Extracted<CheckoutArgs> CheckoutArgs::from_arg_matches(Matches& m) {
  CheckoutArgs a;
  CRV_ASSIGN_OR_RETURN(a.branch_name, take_required<std::string>(m, "branch_name"));
  CRV_ASSIGN_OR_RETURN(a.create, take_required<bool>(m, "create"));
  a.from_ref = take_optional<std::string>(m, "from_ref");
  return a;
}

void InitArgs::augment_args(Command& cmd) {
  cmd.arg(positional("path", "Directory to initialize. Defaults to the current directory").value(path_value()))
      .arg(option("name", 0, "Project name. Defaults to the directory name"));
  cmd.after_long_help = examples_help(kInitExamples);
}

Extracted<InitArgs> InitArgs::from_arg_matches(Matches& m) {
  InitArgs a;
  a.path = take_optional<std::string>(m, "path");
  a.name = take_optional<std::string>(m, "name");
  return a;
}

void debug_value(std::string& out, const CheckoutArgs& a) {
  RecordText(out, "CheckoutArgs")
      .field("branch_name", a.branch_name)
      .field("create", a.create)
      .field("from_ref", a.from_ref)
      .end();
}

void debug_value(std::string& out, const InitArgs& a) {
  RecordText(out, "InitArgs").field("path", a.path).field("name", a.name).end();
}

}  // namespace corvane::cli
