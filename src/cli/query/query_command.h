// `corvane query`: runs one SQL text as a job and prints its result rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "cli/app/context.h"
#include "cli/job_follow/job_follow.h"
#include "cli/query/query_args.h"
#include "cli/results/query_render.h"
#include "common/result.h"
#include "common/trace.h"
#include "config/resolved_config.h"
#include "flight/result_batch_stream.h"
#include "grpc/messages.h"

namespace corvane::cli {

/// The SQL text of a query: the inline SQL or the whole content of --file;
/// exactly one of them must be given. A file that cannot be read fails with
/// the system's error; one that is empty or not UTF-8 fails too, before
/// anything is sent.
Result<std::string> settle_sql_text(const std::optional<std::string>& sql,
                                    const std::optional<std::filesystem::path>& file);

/// The result's row limit: --max-rows when above 0 and --all-rows is not set,
/// else none.
std::optional<uint64_t> query_row_limit(uint64_t max_rows, bool all_rows);

/// What the query command uses of its invocation.
struct QueryEnvironment : CommandEnvironment {
  ResultFormat format = ResultFormat::Table;
  /// Makes the command's spinner line.
  std::function<std::unique_ptr<JobSpinner>()> new_spinner;
  /// Ctrl-C; the process's own when null.
  InterruptListener* interrupt = nullptr;
};

/// Runs the query as a job, follows it, fetches its result and prints it.
/// Every failure is returned with the text the user sees.
asio::awaitable<Status> run_query(QueryEnvironment env, QueryArgs args);

/// `corvane query`: runs `run_query` on a runtime of its own.
Status query_command(const CommandContext& ctx, QueryArgs args);

/// Reaches the result of a finished query job: from its runner over the peer
/// transfer when the reply names a result artifact (on a transfer endpoint of
/// its own that lives as long as the returned stream; reaching the runner and
/// the head of its reply may take `timeout`, else 1800 seconds), otherwise
/// over Arrow Flight at the last announced Flight server.
asio::awaitable<Result<flight::ResultBatchStream>> fetch_query_results(
    const commander::pb::QueryRunResponse& reply,
    const std::optional<commander::pb::FlightServerStartEvent>& flight_event, std::optional<uint64_t> row_limit,
    const TraceId& trace_id, std::optional<std::chrono::nanoseconds> timeout = std::nullopt);

/// Prints a result stream batch by batch. The schema block is written first,
/// from the schema the transport announced (the first batch's when it
/// announced none), so it precedes even an error of the first fetch.
asio::awaitable<Status> print_query_result(Stream& out, flight::ResultBatchStream& stream,
                                           ResultPrintOptions options);

}  // namespace corvane::cli
