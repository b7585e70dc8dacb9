// The table subcommands that run as jobs on the job service: planning a
// table's creation from files in object storage, applying such a plan,
// importing data into a table, and creating an external table over the
// Parquet files that search patterns match.
//
// Each body starts its job with one call and follows it with `follow_job`
// under a fixed label; the job's completion, not its other events, decides
// the result. The bodies take a narrow environment so that tests can drive
// them against a scripted job service.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "cli/app/context.h"
#include "cli/job_follow/job_follow.h"
#include "cli/output/terminal.h"
#include "cli/run/run_display.h"
#include "cli/table/table_args.h"
#include "common/result.h"
#include "common/trace.h"
#include "config/resolved_config.h"
#include "grpc/commander.h"
#include "grpc/messages.h"

namespace corvane::cli {

/// Log target of the table commands' own events.
inline constexpr std::string_view kTableJobTarget = "corvane::cli::table";

/// What a table job body uses of its invocation.
/// Standard output takes the plan of `create-plan` and the --detach notice.
struct TableJobEnvironment : CommandEnvironment {
  /// Makes a spinner line on the progress display.
  std::function<std::unique_ptr<StatusLine>()> new_line;
  /// Ctrl-C; the process's own when null.
  InterruptListener* interrupt = nullptr;
  /// Where `create-plan-apply` reads the plan without --plan.
  int stdin_fd = 0;
};

/// The result of a plan job: the plan as YAML and whether it can be applied
/// without review (it has no schema conflicts).
struct TablePlan {
  std::string plan_as_yaml;
  bool can_auto_apply = false;
};

/// Keeps the plan (or the planner's error) of a plan-done event in `slot`;
/// every other event leaves it alone, and a later plan event replaces an
/// earlier one.
void record_plan_event(Result<TablePlan>& slot, commander::pb::RunnerEvent&& event);

/// Starts a plan job with `request` and follows it as "import planning job".
/// The job's plan-done event gives the plan; a job that succeeds without one
/// fails. A failed starting call is returned as the service's status. The
/// spinner is driven but not finished.
asio::awaitable<Result<TablePlan>> table_create_plan_job(const TableJobEnvironment& env,
                                                         const commander::CommanderClient& client,
                                                         commander::pb::TableCreatePlanRequest request,
                                                         JobSpinner& spinner);

/// Starts a plan-apply job with `request` and follows it as "import job";
/// only the job's completion decides. The spinner is driven but not finished.
asio::awaitable<Status> table_create_plan_apply_job(const TableJobEnvironment& env,
                                                    const commander::CommanderClient& client,
                                                    commander::pb::TableCreatePlanApplyRequest request,
                                                    JobSpinner& spinner);

/// The plan of `create-plan-apply`: the whole --plan file, else everything on
/// `stdin_fd` unless that is a terminal. Text that is not UTF-8 fails; an
/// empty plan is returned as it is.
Result<std::string> read_plan_text(const std::optional<std::string>& plan_path, int stdin_fd);

/// `table create`: plans the table and, when the plan has no schema
/// conflicts, applies it straight away.
asio::awaitable<Status> table_create_command(TableJobEnvironment env, TableCreateArgs args);

/// `table create-plan`: plans the table and prints the plan as it came, or
/// saves it with --save-plan.
asio::awaitable<Status> table_create_plan_command(TableJobEnvironment env, TableCreatePlanArgs args);

/// `table create-plan-apply`: applies a plan read before anything is sent.
asio::awaitable<Status> table_create_plan_apply_command(TableJobEnvironment env, TableCreatePlanApplyArgs args);

/// `table import`: imports the files a search URI matches into a table, or
/// leaves the job running with --detach.
asio::awaitable<Status> table_import_command(TableJobEnvironment env, TableImportArgs args);

/// `table create-external` without --metadata-json-uri: creates an external
/// table over the files its search patterns match, or leaves the job running
/// with --detach.
asio::awaitable<Status> external_table_create_command(TableJobEnvironment env, TableCreateExternalArgs args);

/// The environment of a table job body run for the invocation `ctx`.
TableJobEnvironment table_job_environment(const CommandContext& ctx);

/// The job subcommands of `corvane table`, each run on a runtime of its own.
Status table_create(const CommandContext& ctx, TableCreateArgs args);
Status table_create_plan(const CommandContext& ctx, TableCreatePlanArgs args);
Status table_create_plan_apply(const CommandContext& ctx, TableCreatePlanApplyArgs args);
Status table_import(const CommandContext& ctx, TableImportArgs args);
/// `create-external` from search patterns; `args` has no metadata URI.
Status table_create_external_job(const CommandContext& ctx, TableCreateExternalArgs args);

}  // namespace corvane::cli
