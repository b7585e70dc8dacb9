// `corvane run`: packs the pipeline project of a directory, runs it as a job
// and follows the job to its end with the run's progress display, or leaves
// it running with --detach.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "cli/app/context.h"
#include "cli/args/value_parsers.h"
#include "cli/job_follow/job_follow.h"
#include "cli/run/run_args.h"
#include "cli/run/run_display.h"
#include "common/result.h"
#include "common/trace.h"
#include "config/resolved_config.h"
#include "grpc/messages.h"
#include "project/parameter_edit.h"
#include "project/project.h"

namespace corvane::cli {

/// Fetches the organisation's key for secret parameter values; asked at most
/// once per run, and only when a secret value is given.
using OrgKeySource = std::function<asio::awaitable<Result<project::OrgPublicKey>>()>;

/// The parameters a run sends, in name order: each `--param` override (the
/// first of a name counts; a secret one is encrypted for the project), else
/// the project file's default; an optional parameter with neither is left
/// out. An override for a name the project file does not declare, a value of
/// the wrong type and a required parameter without a value are errors.
asio::awaitable<Result<std::vector<commander::pb::Parameter>>> resolve_parameters(
    const project::ProjectFile& project, const std::vector<args::KeyValue>& overrides, OrgKeySource org_key);

/// What the run command uses of its invocation.
struct RunEnvironment : CommandEnvironment {
  /// --output json: print the run result at the end.
  bool json_output = false;
  /// Standard error.
  Stream* err = nullptr;
  /// The display every spinner line of the run lives in.
  ProgressDisplay* progress = nullptr;
  /// Makes a spinner line: the run's own, then one per task.
  std::function<std::unique_ptr<StatusLine>()> new_line;
  /// Ctrl-C; the process's own when null.
  InterruptListener* interrupt = nullptr;
  /// The directory a relative --project-dir starts from; the process's
  /// working directory when absent.
  std::optional<std::filesystem::path> working_dir;
  /// The web application's address; a job's page is under "/jobs/".
  std::string app_url;
  /// The current time in UTC.
  std::function<Instant()> now = utc_now;
};

/// Packs the project, starts the job and, unless detached, follows it,
/// finishing with a status word per task and for the run. Nothing is sent
/// before the project is packed (but the organisation key's request, for a
/// secret value). Every failure is returned with the text the user sees.
asio::awaitable<Status> run_pipeline(RunEnvironment env, RunArgs args);

/// `corvane run`: runs `run_pipeline` on a runtime of its own.
Status run_command(const CommandContext& ctx, RunArgs args);

}  // namespace corvane::cli
