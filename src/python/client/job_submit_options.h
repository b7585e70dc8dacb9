// The common part of every job a Client starts: who asks, with which job
// arguments and at which priority.
#pragma once

#include <cstdint>
#include <optional>

#include "common/result.h"
#include "config/resolved_config.h"
#include "grpc/messages.h"
#include "python/client/method_args.h"
#include "python/exceptions/raise_error.h"

namespace corvane::python {

/// The client version every job request of the module names.
inline constexpr std::string_view kJobClientVersion = "0.2.0";

/// The JobRequestCommon of a job: this module's version, the host name, the
/// profile's args with `args` inserted over them, and the priority when
/// given. A priority outside 1 to 10 is a ValueError and builds nothing.
/// Needs no interpreter lock.
Result<commander::pb::JobRequestCommon, PendingError> job_submit_options(const config::ResolvedConfig& profile,
                                                                         std::optional<uint32_t> priority,
                                                                         StringMap args);

}  // namespace corvane::python
