// `corvane query`: runs one SQL text as a job and prints its result rows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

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

/// The URL of an announced Flight endpoint: unchanged when it begins with
/// "http://" or "https://" (lower case), else "https://" put in front.
std::string flight_endpoint_url(std::string_view endpoint);

}  // namespace corvane::cli
