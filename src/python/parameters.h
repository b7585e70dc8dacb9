// Reading the arguments of the module's own constructors (the exception and
// ApiErrorKind classes), with the binding layer's errors that name the
// parameter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

namespace corvane::python {

/// The text of a `str` argument; otherwise none, with a TypeError naming
/// `parameter` set (or the encoding error of a str that is no valid text).
std::optional<std::string> text_parameter(PyObject* argument, const char* parameter);

}  // namespace corvane::python
