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
#include <string>

#include "common/error.h"

namespace corvane::api {
class ApiError;
}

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

/// The exception for a failed REST call: by the typed kind of an error
/// response, else by the HTTP status.
PendingError client_error_to_pyerr(api::ApiError error);

/// The exception for any failure of the core: an ApiError detail goes
/// through client_error_to_pyerr; an unbuilt request gives CorvaneError
/// "error building request"; a transport failure "transport error: " and
/// the HTTP client's text; anything else the family's class with the error's
/// full text.
PendingError pending_error(const Error& error, FailureFamily family = FailureFamily::General);

/// Raises `error` as pending_error says; needs the lock. Returns nullptr.
std::nullptr_t raise_error(const Error& error, FailureFamily family = FailureFamily::General);

}  // namespace corvane::python
