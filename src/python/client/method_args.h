// Conversion of the Client methods' arguments, one parameter at a time.
//
// Each converter takes the argument as Python passed it and the parameter's
// name, and either stores the converted value or sets the Python error,
// worded "argument '<name>': <reason>", and returns false. A method converts
// its parameters in signature order and stops at the first refusal, so
// nothing is sent when any argument is wrong. `None` counts as absent for
// every optional parameter. All of them need the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "python/arguments.h"

namespace corvane::python {

using StringMap = std::map<std::string, std::string>;

/// How a converter's ValueError is worded. A TypeError always names the
/// parameter; a ValueError whose text already quotes the refused value (an
/// unknown job kind or state) may be raised as the converter wrote it.
enum class ValueErrorText { ForParameter, AsWritten };

/// Sets the Python error for a converter's refusal; returns false.
bool refuse_converted(const ArgumentError& error, const char* name,
                      ValueErrorText value_text = ValueErrorText::ForParameter);

/// Stores a converter's value, or sets its error as refuse_converted does.
template <class T>
bool take_converted(Converted<T> converted, const char* name, T& out,
                    ValueErrorText value_text = ValueErrorText::ForParameter) {
  if (!converted) return refuse_converted(converted.error(), name, value_text);
  out = std::move(converted).value();
  return true;
}

/// A `str`, taken unchanged (an empty text passes).
bool text_arg(PyObject* value, const char* name, std::string& out);
bool optional_text_arg(PyObject* value, const char* name, std::optional<std::string>& out);

/// A Python `bool`; no other truth value is accepted.
bool bool_arg(PyObject* value, const char* name, bool& out);
/// As bool_arg; None keeps `out` (the parameter's default).
bool optional_bool_arg(PyObject* value, const char* name, bool& out);
/// As bool_arg when passed; not passed keeps `out` (the parameter's default),
/// and None is no bool and is refused.
bool given_bool_arg(PyObject* value, const char* name, bool& out);

/// A non-negative int that fits in 64 bits. A negative or too large value
/// raises OverflowError, any other type TypeError.
bool optional_u64_arg(PyObject* value, const char* name, std::optional<uint64_t>& out);

/// A dict of texts to texts, held ordered by key.
bool optional_string_map_arg(PyObject* value, const char* name, std::optional<StringMap>& out);

// Record-or-text arguments: a text, or the module's object standing for it.

/// Text, or a Branch (its name).
bool branch_name_arg(PyObject* value, const char* name, std::string& out);
/// Text, or a Tag (its name).
bool tag_name_arg(PyObject* value, const char* name, std::string& out);
/// Text, or any Ref (Branch, Tag, DetachedRef): its name, "@" and its hash.
bool ref_text_arg(PyObject* value, const char* name, std::string& out);
bool optional_ref_text_arg(PyObject* value, const char* name, std::optional<std::string>& out);
/// Text, or a Namespace (its name).
bool namespace_name_arg(PyObject* value, const char* name, std::string& out);
bool optional_namespace_name_arg(PyObject* value, const char* name, std::optional<std::string>& out);
/// Text, or a Table (its own name, never qualified by its namespace).
bool table_name_arg(PyObject* value, const char* name, std::string& out);
/// Text unchanged, or what the object's `isoformat()` returns.
bool optional_datetime_text_arg(PyObject* value, const char* name, std::optional<std::string>& out);

/// Whether `value` stands for an absent optional argument.
inline bool is_absent(PyObject* value) { return value == nullptr || value == Py_None; }

}  // namespace corvane::python
