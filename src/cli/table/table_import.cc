// `table import` and `table create-external` from search patterns: one job
// each, followed to its end or left running with --detach; and the blocking
// entry points of every table job subcommand.
#include "cli/table/table_jobs.h"

// gcc 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines a large frame's allocator; the pairing is correct.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "cli/app/runtime.h"
#include "cli/job_follow/job_request.h"
#include "cli/table/table_jobs_internal.h"
#include "common/log.h"
#include "grpc/status.h"

namespace corvane::cli {
namespace {

namespace pb = commander::pb;
using internal::started_job_id;
using internal::table_job_branch;
using internal::traced_request;

pb::TableDataImportRequest import_request(const TableImportArgs& args, const config::ResolvedConfig& profile) {
  pb::TableDataImportRequest request;
  auto common = job_request_common_values(profile, args.arg, args.priority);
  fill_job_request_common(common, *request.mutable_job_request_common());
  if (auto branch = table_job_branch(args.branch, profile)) request.set_branch_name(*branch);
  request.set_table_name(args.table_name);
  if (args.namespace_) request.set_namespace_(*args.namespace_);
  request.set_search_string(args.search_uri.serialization);
  request.set_import_duplicate_files(args.import_duplicate_files);
  request.set_best_effort(args.best_effort);
  request.set_continue_on_error(args.continue_on_error);
  return request;
}

pb::ExternalTableCreateRequest external_table_request(const TableCreateExternalArgs& args,
                                                      const config::ResolvedConfig& profile) {
  pb::ExternalTableCreateRequest request;
  auto common = job_request_common_values(profile, args.arg, args.priority);
  fill_job_request_common(common, *request.mutable_job_request_common());
  if (auto branch = table_job_branch(args.branch, profile)) request.set_branch_name(*branch);
  request.set_table_name(args.table_name);
  if (args.namespace_) request.set_namespace_(*args.namespace_);
  // The patterns go as typed; the service reads them. The list is sent even
  // when empty.
  auto& patterns = *request.mutable_search_patterns();
  for (const auto& pattern : args.search_pattern) patterns.add_patterns(pattern);
  request.set_overwrite(args.overwrite);
  return request;
}

}  // namespace

asio::awaitable<Status> table_import_command(TableJobEnvironment env, TableImportArgs args) {
  auto client = connect_job_commander(*env.config, env.client_timeout);
  if (!client) co_return std::move(client).error();
  auto request = traced_request(env, import_request(args, *env.config));

  auto line = env.new_line();
  line->set_message("Importing data...");
  auto reply = co_await client->table_data_import(std::move(request));
  if (!reply) {
    line->finish_with_status(status_word::kFailed);
    co_return rpc::short_status_error(reply.error());
  }
  // Without a job there is nothing to say on the line; it stays as drawn.
  auto job_id = started_job_id(reply->message);
  if (!job_id) co_return std::move(job_id).error();

  if (args.detach) {
    line->finish_with_status(status_word::kStarted);
    co_return env.out->write(detached_job_notice(*job_id));
  }

  // Named, not temporaries: gcc 12 can destroy a temporary of a co_await
  // expression twice.
  FollowedJob job{std::move(job_id).value(), "job", *client, env.trace_id, env.client_timeout};
  RunnerEventConsumer ignore = [](pb::RunnerEvent&&) {};
  Status followed = co_await follow_job(std::move(job), *line, std::move(ignore), env.interrupt);
  line->finish_with_status(followed ? status_word::kDone : status_word::kFailed);
  if (!followed) co_return followed;
  log::emit(log::Level::Info, kTableJobTarget, "data imported successfully");
  co_return Status{};
}

asio::awaitable<Status> external_table_create_command(TableJobEnvironment env, TableCreateExternalArgs args) {
  // A metadata URI is registered over the catalog; the table command never
  // routes one here.
  if (args.metadata_json_uri) internal_failure("external table job entered with a metadata JSON URI");
  auto client = connect_job_commander(*env.config, env.client_timeout);
  if (!client) co_return std::move(client).error();
  auto request = traced_request(env, external_table_request(args, *env.config));

  // This line never gets a word of its own: it is cleared, or left as last drawn.
  auto line = env.new_line();
  line->set_message("Creating external table...");
  auto reply = co_await client->external_table_create(std::move(request));
  if (!reply) {
    line->clear();
    co_return rpc::short_status_error(reply.error());
  }
  auto job_id = started_job_id(reply->message);
  if (!job_id) co_return std::move(job_id).error();

  if (args.detach) {
    line->clear();
    co_return env.out->write(detached_job_notice(*job_id));
  }

  FollowedJob job{std::move(job_id).value(), "job", *client, env.trace_id, env.client_timeout};
  RunnerEventConsumer ignore = [](pb::RunnerEvent&&) {};
  co_return co_await follow_job(std::move(job), *line, std::move(ignore), env.interrupt);
}

TableJobEnvironment table_job_environment(const CommandContext& ctx) {
  TableJobEnvironment env;
  env.config = &ctx.config;
  env.client_timeout = ctx.client_timeout;
  env.trace_id = ctx.trace_id;
  env.out = ctx.io.out.get();
  env.new_line = [&ctx]() -> std::unique_ptr<StatusLine> {
    return std::make_unique<RunSpinnerLine>(new_spinner(ctx));
  };
  env.stdin_fd = STDIN_FILENO;
  return env;
}

Status table_create(const CommandContext& ctx, TableCreateArgs args) {
  return block_on_command([&]() { return table_create_command(table_job_environment(ctx), std::move(args)); });
}

Status table_create_plan(const CommandContext& ctx, TableCreatePlanArgs args) {
  return block_on_command([&]() { return table_create_plan_command(table_job_environment(ctx), std::move(args)); });
}

Status table_create_plan_apply(const CommandContext& ctx, TableCreatePlanApplyArgs args) {
  return block_on_command(
      [&]() { return table_create_plan_apply_command(table_job_environment(ctx), std::move(args)); });
}

Status table_import(const CommandContext& ctx, TableImportArgs args) {
  return block_on_command([&]() { return table_import_command(table_job_environment(ctx), std::move(args)); });
}

Status table_create_external_job(const CommandContext& ctx, TableCreateExternalArgs args) {
  return block_on_command(
      [&]() { return external_table_create_command(table_job_environment(ctx), std::move(args)); });
}

}  // namespace corvane::cli
