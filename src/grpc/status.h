// The outcome of one remote call as the front ends see it: a gRPC status code
// and message, without any gRPC type in the way.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace corvane::rpc {

/// gRPC status codes, numbered as on the wire.
enum class StatusCode : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

/// The name of a code as people read it ("Internal", "Unavailable"); the bare
/// number for a code outside the table.
std::string code_name(StatusCode code);

/// A non-OK status returned instead of a reply; callers wrap it into their own
/// errors or end with one of the two errors below.
struct RpcStatus {
  StatusCode code = StatusCode::Unknown;
  std::string message;

  /// "status: Internal, message: \"Missing response message.\"".
  std::string to_string() const;
};

/// The status as an error with the given code, worded as `to_string()`:
/// "status: Internal, message: \"...\"". How single calls report a failure.
Error labelled_status_error(const RpcStatus& status, std::string_view error_code);

/// The status as an error with code `kGrpcErrorCode`, worded briefly:
/// "Internal: ...". How a followed job reports the stream that ended it.
Error short_status_error(const RpcStatus& status);

/// Request or response metadata: lower-case keys with their text values, in order.
using Metadata = std::vector<std::pair<std::string, std::string>>;

/// Whether gRPC will carry `value` as a text metadata value: printable ASCII
/// only (it rejects a tab or a byte above 0x7E, and aborts if asked to send one).
bool is_valid_metadata_value(std::string_view value);

}  // namespace corvane::rpc
