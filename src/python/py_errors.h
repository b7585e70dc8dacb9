// Small helpers over the interpreter's error indicator, the same on every
// interpreter version the module builds against.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace corvane::python {

/// Takes the pending exception off the indicator (normalised), or nullptr.
PyObject* take_pending_exception();

/// Puts `exception` back as the pending exception; steals the reference.
void restore_exception(PyObject* exception);

/// Replaces the pending error with a RuntimeError carrying `message`, whose
/// `__cause__` is the error that was pending.
void raise_runtime_error_from_pending(const std::string& message);

}  // namespace corvane::python
