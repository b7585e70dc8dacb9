// Converters of the query methods' own parameters, in the style of
// client/method_args.h: store the value, or set "argument '<name>': ..." and
// return false.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::python {

/// A non-negative int below 2^32; OverflowError outside, TypeError for any
/// other type.
bool optional_u32_arg(PyObject* value, const char* name, std::optional<uint32_t>& out);

/// A sequence of str; a str itself is refused (it would be taken letter by letter).
bool optional_text_list_arg(PyObject* value, const char* name, std::optional<std::vector<std::string>>& out);

/// A str or an os.PathLike, as a file-system path.
bool path_arg(PyObject* value, const char* name, std::filesystem::path& out);

}  // namespace corvane::python
