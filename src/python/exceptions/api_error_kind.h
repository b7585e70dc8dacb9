// ApiErrorKind as Python sees it: a base class and one final class per
// variant, each object holding one core ApiErrorKind value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "api/api_error.h"
#include "python/class_registry.h"
#include "python/py_ref.h"

namespace corvane::python {

extern LazyClassType api_error_kind_type;

/// A new object of the value's variant class holding `kind`; empty with the
/// Python error set when it cannot be allocated.
PyRef api_error_kind_into_py(api::ApiErrorKind kind);

/// The value held by an instance of any variant class, or nullptr (no error
/// set) when `object` is not one.
const api::ApiErrorKind* api_error_kind_value(PyObject* object);

}  // namespace corvane::python
