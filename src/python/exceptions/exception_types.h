// The exception classes of the `exceptions` submodule: the native classes
// (with constructors and stored fields) and the types made at run time from
// a name, a doc and a base.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "api/api_error.h"
#include "python/class_registry.h"
#include "python/exceptions/raise_error.h"
#include "python/state/state_records.h"

namespace corvane::python {

extern LazyClassType corvane_error_type;
extern LazyClassType corvane_http_error_type;
extern LazyClassType table_create_plan_error_type;

/// What a CorvaneHTTPError holds besides its arguments.
struct HttpErrorFields {
  uint16_t code = 0;
  std::string type;
  std::string message;
  std::optional<api::ApiErrorKind> kind;
};
using HttpErrorObject = NativeObject<HttpErrorFields, PyBaseExceptionObject>;

/// The two plan-status exceptions: (message, state), with the message alone
/// as the exception's arguments.
extern LazyClassType table_create_plan_status_error_type;
extern LazyClassType table_create_plan_apply_status_error_type;

/// A pending TableCreatePlanStatusError / TableCreatePlanApplyStatusError
/// carrying `message` and a new state object holding `state`.
PendingError plan_status_error(std::string message, TableCreatePlanState state);
PendingError plan_apply_status_error(std::string message, TableCreatePlanApplyState state);

/// The exception types made at run time, in the order the `exceptions`
/// submodule lists them.
enum class CreatedException : uint8_t {
  BadRequestError,
  InvalidDataError,
  InvalidRefError,
  NotABranchRefError,
  NotATagRefError,
  NotAWriteBranchRefError,
  SameRefError,
  UnauthorizedError,
  CreateBranchForbiddenError,
  CreateNamespaceForbiddenError,
  CreateTagForbiddenError,
  DeleteBranchForbiddenError,
  DeleteNamespaceForbiddenError,
  DeleteTableForbiddenError,
  DeleteTagForbiddenError,
  ForbiddenError,
  MergeForbiddenError,
  RenameBranchForbiddenError,
  RenameTagForbiddenError,
  RevertTableForbiddenError,
  ApiMethodError,
  BranchNotFoundError,
  NamespaceNotFoundError,
  NotFoundError,
  RefNotFoundError,
  ResourceNotFoundError,
  TableNotFoundError,
  TagNotFoundError,
  ApiRouteError,
  MethodNotAllowedError,
  BranchExistsError,
  BranchHeadChangedError,
  ConflictError,
  MergeConflictError,
  NamespaceExistsError,
  NamespaceIsNotEmptyError,
  NamespaceUnresolvedError,
  RevertDestinationTableExistsError,
  RevertIdenticalTableError,
  TableExistsError,
  TagExistsError,
  UpdateConflictError,
  TooManyRequestsError,
  BadGatewayError,
  GatewayTimeoutError,
  InternalError,
  ServiceUnavailableError,
  CorvaneJobError,
  CorvaneQueryError,
  InvalidPlanError,
  NoResultsFoundError,
};
inline constexpr size_t kCreatedExceptionCount = 51;

/// The type, made on first use (its base first) and kept for the life of
/// the process. A failure to make it is a Panic ("Failed to initialize new
/// exception type."). Needs the interpreter lock.
PyTypeObject* created_exception_type(CreatedException which);

}  // namespace corvane::python
