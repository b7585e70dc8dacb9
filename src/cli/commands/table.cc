/*
 * Declares the nine subcommands of `corvane table` and turns the parsed one into its own record
 * inside TableArgs. Small helper functions build the arguments that several subcommands share, so
 * their ids, short letters and parsers stay alike. augment_args registers the definitions; after
 * parsing, from_arg_matches selects a branch by subcommand name and takes the values out by id. An
 * id or parser type changed on one side must be changed on the other, and a new subcommand needs a
 * definition, a branch, a record and a debug name.
 */
#include "cli/commands/table.h"

#include "cli/args/debug_text.h"

namespace corvane::cli {

using namespace args;

namespace {

constexpr const char* kLsExamples = R"(
  # List tables on active branch
  corvane table ls

  # List tables in specific namespace
  corvane table ls --namespace raw_data

  # List tables from specific branch
  corvane table ls --ref main

  # Limit results
  corvane table ls --limit 20
)";

constexpr const char* kGetExamples = R"(
  # Get table info from active branch
  corvane table get customers

  # Get table info from specific branch
  corvane table get customers --ref main

  # Get table info with namespace prefix
  corvane table get raw_data.customers
)";

constexpr const char* kRmExamples = R"(
  # Delete table from active branch
  corvane table rm old_table

  # Delete from specific branch
  corvane table rm old_table --branch main

  # Conditionally delete
  corvane table rm maybe_table --if-exists
)";

constexpr const char* kCreateExamples = R"(
  # Create table from S3 data
  corvane table create customers --search-uri s3://mybucket/customers/*.parquet --namespace raw_data

  # Create table with partitioning
  corvane table create orders --search-uri s3://mybucket/orders/*.parquet --partitioned-by date_column

  # Create table on specific branch
  corvane table create products --search-uri s3://mybucket/products/*.parquet --branch main

  # Replace existing table
  corvane table create customers --search-uri s3://mybucket/customers/*.parquet --replace
)";

constexpr const char* kCreatePlanExamples = R"(
  # Create plan and save to file
  corvane table create-plan customers --search-uri s3://mybucket/customers/*.parquet --save-plan plan.json

  # Create plan without saving
  corvane table create-plan products --search-uri s3://mybucket/products/*.parquet
)";

constexpr const char* kCreatePlanApplyExamples = R"(
  # Apply previously created plan
  corvane table create-plan-apply --plan plan.json
)";

constexpr const char* kCreateExternalExamples = R"(
  # Create external table from Iceberg metadata
  corvane table create-external events --metadata-json-uri s3://bucket/metadata.json --namespace raw_data

  # Create external table from parquet files
  corvane table create-external events --search-pattern "s3://bucket/data/*.parquet" --namespace raw_data

  # Create external table with multiple search patterns
  corvane table create-external events --search-pattern "s3://bucket/2024/*.parquet" --search-pattern "s3://bucket/2025/*.parquet" --namespace raw_data

  # Create and overwrite existing table
  corvane table create-external events --search-pattern "s3://bucket/data/*.parquet" --overwrite
)";

constexpr const char* kImportExamples = R"(
  # Import data to existing table
  corvane table import customers --search-uri s3://bucket/customers/new_data/*.parquet

  # Import with continue on error flag
  corvane table import events --search-uri s3://bucket/events/*.parquet --continue-on-error

  # Import in best-effort mode (ignore new columns)
  corvane table import products --search-uri s3://bucket/products/*.parquet --best-effort

  # Import in background
  corvane table import logs --search-uri s3://bucket/logs/*.parquet --detach
)";

constexpr const char* kRevertExamples = R"(
  # Revert table from another branch
  corvane table revert customers --source-ref main

  # Revert table to specific branch
  corvane table revert customers --source-ref main --into-branch username.dev_branch

  # Revert and replace if exists
  corvane table revert customers --source-ref v1.0 --replace

  # Revert with commit message
  corvane table revert customers --source-ref main --commit-body "Reverted due to data issue"
)";

// Default help for priority(). create-external passes its own longer text, so a change to the
// range has to be made there too.
constexpr const char* kPriorityHelp = "Set the job priority (1-10, where 10 is highest priority)";

// The positional of every subcommand that works on one named table; ls and create-plan-apply do
// not use it. It is required, so extraction reads it with take_required.
Arg table_name(std::string help) { return positional("table_name", std::move(help)).require(); }
// The help texts passed in name the active branch as default, but no default_to is set: the field
// stays empty and the command has to resolve it.
Arg branch(std::string help) { return option("branch", 'b', std::move(help)); }
Arg namespace_for_table() { return option("namespace", 'n', "Namespace for the table"); }
// The url_value() parser means the value is stored as a Url, so it must be taken as Url and not as
// std::string.
Arg search_uri(std::string help) { return option("search_uri", 0, std::move(help)).value(url_value()).require(); }
// Not repeatable: whatever names the columns arrives as one text and is not split here.
Arg partitioned_by() { return option("partitioned_by", 0, "Partition the table by the given columns"); }
// Claims the short letter r, which ls and get use for --ref. A subcommand that adds this flag
// therefore cannot also offer -r for a ref.
Arg replace_flag() { return flag("replace", 'r', "Replace the existing table, if it exists"); }
// Repeatable, with each occurrence parsed into one KeyValue; `-a x=1 -a y=2` gives two entries,
// read back with take_list.
Arg job_args(std::string help = "Extra arguments as key=value pairs (repeatable)") {
  return option("arg", 'a', std::move(help)).value(key_value_value()).repeat();
}
// Has no default, so an untyped priority leaves the record's field empty and does not pick a
// number.
Arg priority(std::string help = kPriorityHelp) { return option("priority", 0, std::move(help)).value(priority_value()); }
// Used by rm and revert.
Arg commit_body() { return option("commit_body", 0, "Optional commit body to append to the commit message"); }

constexpr const char* kParquetUri = "S3 URI pattern for parquet files to import (e.g. s3://bucket/path/*)";
// Shared by create, create-plan and create-external, the subcommands that make a new table or a
// plan for one.
constexpr const char* kCreateBranch = "Branch to create the table in [default: active branch]";

}  // namespace

// Builds each subcommand as a local Command and hands them all to cmd at the end. Short letters
// need to be unique only within one subcommand: -r is --ref in ls but --replace in create.
void TableArgs::augment_args(Command& cmd) {
  // The alias "list", like "delete" and "drop" for rm, has no branch of its own in
  // from_arg_matches, which relies on receiving the main name.
  Command ls = subcommand("ls", "List all available tables", kLsExamples, {"list"});
  // The name filter is an option here, not a positional as in `corvane namespace ls`. Filters are
  // passed on as typed, with no check that they are valid patterns.
  ls.arg(option("name", 0, "Filter tables by name (exact match or regex)"))
      .arg(option("namespace", 'n', "Filter by namespace (exact match or regex)"))
      .arg(option("ref", 'r', "Ref or branch name to list tables from [default: active branch]"))
      .arg(option("limit", 0, "Limit the number of tables to show").value(u64_value()));

  Command get = subcommand("get", "Get information about a table", kGetExamples);
  get.arg(table_name("Table name"))
      .arg(option("ref", 'r', "Ref or branch name to get the table from [default: active branch]"));

  Command rm = subcommand("rm", "Drop a table from the data catalog (does not free up storage)", kRmExamples,
                          {"delete", "drop"});
  rm.arg(table_name("Table name"))
      .arg(branch("Branch to delete the table from [default: active branch]"))
      .arg(flag("if_exists", 0, "Do not fail if the table does not exist"))
      .arg(commit_body());

  Command create = subcommand("create", "Create a new table", kCreateExamples);
  create.arg(table_name("Name of the table to create"))
      .arg(branch(kCreateBranch))
      .arg(namespace_for_table())
      .arg(search_uri(kParquetUri))
      .arg(partitioned_by())
      .arg(replace_flag())
      .arg(job_args())
      .arg(priority());

  // Takes the arguments of create except the priority, and adds --save-plan. An argument added to
  // create usually has to be considered here as well, since the plan describes the same kind of
  // table.
  Command create_plan = subcommand("create-plan", "Create a plan for a new table", kCreatePlanExamples);
  create_plan.arg(table_name("Name of the table to create"))
      .arg(branch(kCreateBranch))
      .arg(namespace_for_table())
      .arg(search_uri(kParquetUri))
      .arg(partitioned_by())
      .arg(replace_flag())
      .arg(option("save_plan", 'p', "A filename to write the plan to").value(path_value()))
      .arg(job_args());

  // No table name or URI is asked for, because the plan carries the description. --plan is
  // optional: its absence is kept in the record and means reading the plan from standard input.
  Command apply = subcommand("create-plan-apply", "Apply a table create plan manually", kCreatePlanApplyExamples);
  apply.arg(option("plan", 0, "Path to a plan YAML file; reads from stdin if not provided"))
      .arg(job_args())
      .arg(priority());

  Command external = subcommand("create-external",
                                "Create an external read-only Iceberg table from existing data without any copies",
                                kCreateExternalExamples);
  // Two sources are possible: one metadata file, or any number of search patterns. conflicts()
  // rules out giving both, while neither is marked as required. The "only for parquet mode" notes
  // on detach, arg and priority are help text and are not enforced by this definition.
  external.arg(table_name("Name of the external table to create"))
      .arg(branch(kCreateBranch))
      .arg(namespace_for_table())
      .arg(option("metadata_json_uri", 0, "URI to Iceberg metadata.json file (e.g., s3://bucket/metadata.json)"))
      .arg(option("search_pattern", 0,
                  "Search pattern for parquet files (e.g., s3://bucket/2025/*.parquet). Can be specified multiple "
                  "times")
               .repeat()
               .conflicts("metadata_json_uri"))
      .arg(flag("overwrite", 0, "Overwrite the table if it already exists"))
      .arg(flag("detach", 'd', "Run the job in the background (only for parquet mode)"))
      .arg(job_args("Extra arguments as key=value pairs, repeatable (only for parquet mode)"))
      .arg(priority("Set the job priority (1-10, where 10 is highest priority) (only for parquet mode)"));

  // All the behavior switches are plain flags that default to off and can be combined; no
  // conflicts are declared between them.
  Command import = subcommand(
      "import", "Import data to an existing table. Use `corvane table create` to create the table first",
      kImportExamples);
  import.arg(table_name("Name of table where data will be imported into"))
      .arg(branch("Branch to import into [default: active branch]"))
      .arg(namespace_for_table())
      .arg(search_uri("Uri search string e.g s3://bucket/path/a/*"))
      .arg(flag("continue_on_error", 0, "Don't fail the command even if 1/N files fails to import"))
      .arg(flag("import_duplicate_files", 0,
                "Force importing of files without checking what was already imported. This will likely result in "
                "duplicate rows being imported"))
      .arg(flag("best_effort", 0,
                "Set to ignore new columns. if an import file  has column aa, bb, and parquet has col aa, bb, cc, "
                "columns aa and bb will be imported"))
      .arg(flag("detach", 'd', "Run the job in the background"))
      .arg(job_args())
      .arg(priority());

  Command revert = subcommand("revert", "Revert a table to a previous state from a source ref", kRevertExamples);
  // source_ref is an option but still required, since a revert has no meaningful default source.
  // The target uses its own id, into_branch with -i, and not the shared branch() helper, so the
  // two refs are hard to confuse. replace is declared without a short letter, unlike
  // replace_flag().
  revert.arg(table_name("Table name"))
      .arg(option("source_ref", 's', "The ref (branch or tag) to revert the table from").require())
      .arg(option("into_branch", 'i', "Branch to revert the table into [default: active branch]"))
      .arg(flag("replace", 0, "Replace the destination table if it exists"))
      .arg(commit_body())
      .arg(option("commit_property", 0, "Commit properties as key=value pairs (can be used multiple times)")
               .value(key_value_value())
               .repeat());

  // The list holds pointers because the elements of an initializer list are const: a list of
  // Command objects would have to be copied, while pointers let each local be moved. The locals
  // must not be used after this loop. A subcommand left out of the list is never registered, even
  // if it is fully built above.
  for (auto* c : {&ls, &get, &rm, &create, &create_plan, &apply, &external, &import, &revert}) {
    cmd.subcommand(std::move(*c));
  }
  // No subcommand is chosen by default; from_arg_matches reports a missing one as a usage error.
  cmd.subcommand_required = true;
  cmd.help_when_empty = true;
}

// Each branch fills a fresh record and moves it into TableArgs. A failed CRV_ASSIGN_OR_RETURN
// leaves at once with the usage error and drops the partly filled record. Values are taken out of
// the matches, so each id should be read once per branch.
Extracted<TableArgs> TableArgs::from_arg_matches(Matches& parent) {
  auto sub = parent.take_subcommand();
  if (!sub) return unexpected(missing_subcommand_field());
  // name and m are references into sub, so they are valid only while sub exists.
  auto& [name, m] = *sub;
  if (name == "ls") {
    TableLsArgs a;
    a.name = take_optional<std::string>(m, "name");
    a.namespace_ = take_optional<std::string>(m, "namespace");
    a.ref = take_optional<std::string>(m, "ref");
    // The type must match the u64_value() parser; an untyped limit stays empty and is not turned
    // into 0.
    a.limit = take_optional<std::uint64_t>(m, "limit");
    return TableArgs{std::move(a)};
  }
  if (name == "get") {
    TableGetArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    a.ref = take_optional<std::string>(m, "ref");
    return TableArgs{std::move(a)};
  }
  if (name == "rm") {
    TableRmArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    a.branch = take_optional<std::string>(m, "branch");
    // Read as required although the user may omit the flag: the stored bool is false in that case,
    // and only a missing entry is an error.
    CRV_ASSIGN_OR_RETURN(a.if_exists, take_required<bool>(m, "if_exists"));
    a.commit_body = take_optional<std::string>(m, "commit_body");
    return TableArgs{std::move(a)};
  }
  if (name == "create") {
    TableCreateArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    a.branch = take_optional<std::string>(m, "branch");
    a.namespace_ = take_optional<std::string>(m, "namespace");
    // Already parsed by url_value(), so a text that is no URL is meant to fail during parsing and
    // not here.
    CRV_ASSIGN_OR_RETURN(a.search_uri, take_required<Url>(m, "search_uri"));
    a.partitioned_by = take_optional<std::string>(m, "partitioned_by");
    CRV_ASSIGN_OR_RETURN(a.replace, take_required<bool>(m, "replace"));
    a.arg = take_list<KeyValue>(m, "arg");
    a.priority = take_optional<Priority>(m, "priority");
    return TableArgs{std::move(a)};
  }
  // The hyphenated command name must match the one given to subcommand() exactly; argument ids use
  // underscores instead.
  if (name == "create-plan") {
    TableCreatePlanArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    a.branch = take_optional<std::string>(m, "branch");
    a.namespace_ = take_optional<std::string>(m, "namespace");
    CRV_ASSIGN_OR_RETURN(a.search_uri, take_required<Url>(m, "search_uri"));
    a.partitioned_by = take_optional<std::string>(m, "partitioned_by");
    CRV_ASSIGN_OR_RETURN(a.replace, take_required<bool>(m, "replace"));
    // Empty when no file was named, which is how the command can tell "plan only" from "plan and
    // save".
    a.save_plan = take_optional<std::string>(m, "save_plan");
    a.arg = take_list<KeyValue>(m, "arg");
    return TableArgs{std::move(a)};
  }
  if (name == "create-plan-apply") {
    // The one branch without a required value: it cannot fail, and all its fields may be empty.
    TableCreatePlanApplyArgs a;
    a.plan = take_optional<std::string>(m, "plan");
    a.arg = take_list<KeyValue>(m, "arg");
    a.priority = take_optional<Priority>(m, "priority");
    return TableArgs{std::move(a)};
  }
  if (name == "create-external") {
    TableCreateExternalArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    a.branch = take_optional<std::string>(m, "branch");
    a.namespace_ = take_optional<std::string>(m, "namespace");
    // Kept as plain text, not as a Url, because the option has no url_value() parser.
    a.metadata_json_uri = take_optional<std::string>(m, "metadata_json_uri");
    // Holds the patterns in command-line order. An empty list together with a metadata URI means
    // the Iceberg metadata form; a filled list means the parquet form.
    a.search_pattern = take_list<std::string>(m, "search_pattern");
    CRV_ASSIGN_OR_RETURN(a.overwrite, take_required<bool>(m, "overwrite"));
    CRV_ASSIGN_OR_RETURN(a.detach, take_required<bool>(m, "detach"));
    a.arg = take_list<KeyValue>(m, "arg");
    a.priority = take_optional<Priority>(m, "priority");
    return TableArgs{std::move(a)};
  }
  if (name == "import") {
    TableImportArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    a.branch = take_optional<std::string>(m, "branch");
    a.namespace_ = take_optional<std::string>(m, "namespace");
    CRV_ASSIGN_OR_RETURN(a.search_uri, take_required<Url>(m, "search_uri"));
    // The four flags are independent and are passed on without being checked against each other.
    CRV_ASSIGN_OR_RETURN(a.continue_on_error, take_required<bool>(m, "continue_on_error"));
    CRV_ASSIGN_OR_RETURN(a.import_duplicate_files, take_required<bool>(m, "import_duplicate_files"));
    CRV_ASSIGN_OR_RETURN(a.best_effort, take_required<bool>(m, "best_effort"));
    CRV_ASSIGN_OR_RETURN(a.detach, take_required<bool>(m, "detach"));
    a.arg = take_list<KeyValue>(m, "arg");
    a.priority = take_optional<Priority>(m, "priority");
    return TableArgs{std::move(a)};
  }
  if (name == "revert") {
    TableRevertArgs a;
    CRV_ASSIGN_OR_RETURN(a.table_name, take_required<std::string>(m, "table_name"));
    // Checked after the table name, so when both are absent the error names table_name.
    CRV_ASSIGN_OR_RETURN(a.source_ref, take_required<std::string>(m, "source_ref"));
    a.into_branch = take_optional<std::string>(m, "into_branch");
    CRV_ASSIGN_OR_RETURN(a.replace, take_required<bool>(m, "replace"));
    a.commit_body = take_optional<std::string>(m, "commit_body");
    // One KeyValue per --commit-property, split by the parser; `corvane commit --property` keeps
    // its filters as unsplit text instead.
    a.commit_property = take_list<KeyValue>(m, "commit_property");
    return TableArgs{std::move(a)};
  }
  // Catches a name that was registered in augment_args but has no branch above.
  return unexpected(unknown_subcommand_field(name));
}

// This and the following overloads write fields under the argument ids, so the member namespace_
// appears as "namespace". Each field is listed by hand: a member added to a record stays out of
// the debug text until it is added here too.
void debug_value(std::string& out, const TableLsArgs& a) {
  RecordText(out, "TableLsArgs")
      .field("name", a.name)
      .field("namespace", a.namespace_)
      .field("ref", a.ref)
      .field("limit", a.limit)
      .end();
}
void debug_value(std::string& out, const TableGetArgs& a) {
  RecordText(out, "TableGetArgs").field("table_name", a.table_name).field("ref", a.ref).end();
}
void debug_value(std::string& out, const TableRmArgs& a) {
  RecordText(out, "TableRmArgs")
      .field("table_name", a.table_name)
      .field("branch", a.branch)
      .field("if_exists", a.if_exists)
      .field("commit_body", a.commit_body)
      .end();
}
void debug_value(std::string& out, const TableCreateArgs& a) {
  RecordText(out, "TableCreateArgs")
      .field("table_name", a.table_name)
      .field("branch", a.branch)
      .field("namespace", a.namespace_)
      .field("search_uri", a.search_uri)
      .field("partitioned_by", a.partitioned_by)
      .field("replace", a.replace)
      .field("arg", a.arg)
      .field("priority", a.priority)
      .end();
}
// Mirrors the create record, with save_plan in place of priority.
void debug_value(std::string& out, const TableCreatePlanArgs& a) {
  RecordText(out, "TableCreatePlanArgs")
      .field("table_name", a.table_name)
      .field("branch", a.branch)
      .field("namespace", a.namespace_)
      .field("search_uri", a.search_uri)
      .field("partitioned_by", a.partitioned_by)
      .field("replace", a.replace)
      .field("save_plan", a.save_plan)
      .field("arg", a.arg)
      .end();
}
void debug_value(std::string& out, const TableCreatePlanApplyArgs& a) {
  RecordText(out, "TableCreatePlanApplyArgs").field("plan", a.plan).field("arg", a.arg).field("priority", a.priority).end();
}
void debug_value(std::string& out, const TableCreateExternalArgs& a) {
  RecordText(out, "TableCreateExternalArgs")
      .field("table_name", a.table_name)
      .field("branch", a.branch)
      .field("namespace", a.namespace_)
      .field("metadata_json_uri", a.metadata_json_uri)
      .field("search_pattern", a.search_pattern)
      .field("overwrite", a.overwrite)
      .field("detach", a.detach)
      .field("arg", a.arg)
      .field("priority", a.priority)
      .end();
}
void debug_value(std::string& out, const TableImportArgs& a) {
  RecordText(out, "TableImportArgs")
      .field("table_name", a.table_name)
      .field("branch", a.branch)
      .field("namespace", a.namespace_)
      .field("search_uri", a.search_uri)
      .field("continue_on_error", a.continue_on_error)
      .field("import_duplicate_files", a.import_duplicate_files)
      .field("best_effort", a.best_effort)
      .field("detach", a.detach)
      .field("arg", a.arg)
      .field("priority", a.priority)
      .end();
}
void debug_value(std::string& out, const TableRevertArgs& a) {
  RecordText(out, "TableRevertArgs")
      .field("table_name", a.table_name)
      .field("source_ref", a.source_ref)
      .field("into_branch", a.into_branch)
      .field("replace", a.replace)
      .field("commit_body", a.commit_body)
      .field("commit_property", a.commit_property)
      .end();
}
void debug_value(std::string& out, const TableArgs& a) {
  // The names must be in the order of the alternatives held by a.command, with one entry for each.
  // An entry inserted at the wrong place would label records with the name of another subcommand.
  static constexpr const char* kNames[] = {"Ls",   "Get", "Rm", "Create", "CreatePlan", "CreatePlanApply",
                                           "CreateExternal", "Import", "Revert"};
  RecordText(out, "TableArgs").field("command", choice_text(a.command, kNames)).end();
}

}  // namespace corvane::cli
