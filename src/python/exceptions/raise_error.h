// Turning failures into Python exceptions.
//
// A failure is kept as a PendingError (the class and plain argument values)
// until it is handed to Python; only then is the type object fetched and
// are the arguments made into Python objects. So errors can be made while
// the interpreter lock is released, and raised after it is taken back.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/api_error.h"
#include "api/catalog_client.h"
#include "common/error.h"
#include "common/result.h"
#include "grpc/outcome.h"

namespace corvane::python {

/// A Python exception not raised yet. Copyable; holds no Python object.
class PendingError {
 public:
  /// `raise` sets the exception as the interpreter's pending error; it runs
  /// with the interpreter lock held.
  explicit PendingError(std::function<void()> raise) : raise_(std::move(raise)) {}

  /// Sets the exception as the pending Python error; needs the lock. Returns
  /// nullptr, so that a native method can `return error.raise();`.
  std::nullptr_t raise() const;

  /// Python's own TypeError and ValueError, for argument errors.
  static PendingError type_error(std::string message);
  static PendingError value_error(std::string message);
  /// `CorvaneError(message)`.
  static PendingError corvane_error(std::string message);
  /// `CorvaneJobError(message)`, for failures of run and table jobs.
  static PendingError job_error(std::string message);
  /// `CorvaneQueryError(message)`, for failures of queries.
  static PendingError query_error(std::string message);

 private:
  std::function<void()> raise_;
};

/// Which class a failure becomes when nothing more specific decides: the
/// caller's family of operation.
enum class FailureFamily {
  General,  ///< CorvaneError: client creation, job inspection, anything else
  Job,      ///< CorvaneJobError: run and table jobs
  Query,    ///< CorvaneQueryError: queries
};

/// The exception for a failed REST call: "error building request" and
/// "transport error: ..." as CorvaneError, a reply's error as
/// api_error_to_exception says.
PendingError client_error_to_pyerr(api::RestError error);

/// The HTTP exception for a reply's error: its class by the typed kind of an
/// error response, else by the HTTP status; arguments (code, type, message,
/// kind).
PendingError api_error_to_exception(api::ApiError error);

/// The `job_status` and `error` texts of a finished job's state: ("SUCCESS",
/// none) or the outcome's status name and display text.
std::pair<std::string, std::optional<std::string>> job_outcome_status(
    const Result<void, commander::JobOutcomeError>& outcome);

/// Checks an "on"/"off" argument: none, "on" and "off" pass; anything else is
/// a ValueError "<name> must be 'on' or 'off'".
Result<std::optional<std::string>, PendingError> validate_on_off(std::string_view name,
                                                                 std::optional<std::string> value);

/// The exception for any failure of the core: an ApiError detail goes
/// through api_error_to_exception; an unbuilt request gives CorvaneError
/// "error building request"; a transport failure "transport error: " and
/// the HTTP client's text; anything else the family's class with the error's
/// full text.
PendingError pending_error(const Error& error, FailureFamily family = FailureFamily::General);

/// Raises `error` as pending_error says; needs the lock. Returns nullptr.
std::nullptr_t raise_error(const Error& error, FailureFamily family = FailureFamily::General);

}  // namespace corvane::python
