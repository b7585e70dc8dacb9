#include "python/client/method_args.h"

#include "python/py_errors.h"
#include "python/py_ref.h"

namespace corvane::python {
namespace {

bool refuse(PyObject* kind, const char* name, const std::string& reason) {
  PyErr_Format(kind, "argument '%s': %s", name, reason.c_str());
  return false;
}

std::string cannot_convert(PyObject* value, const char* target) {
  return std::string("'") + Py_TYPE(value)->tp_name + "' object cannot be converted to '" + target + "'";
}

// Puts "argument '<name>': " before the message of a conversion's own error
// (an OverflowError, a str that has no UTF-8 form), so it still says which
// parameter it was. The class becomes the builtin one it derives from, since
// classes such as UnicodeEncodeError cannot be made from a message alone;
// any other error passes unchanged.
bool refuse_with_pending(const char* name) {
  PyObject* pending = take_pending_exception();
  if (pending == nullptr) return false;
  PyObject* kind = nullptr;
  for (PyObject* candidate : {PyExc_OverflowError, PyExc_TypeError, PyExc_ValueError}) {
    if (PyErr_GivenExceptionMatches(pending, candidate)) {
      kind = candidate;
      break;
    }
  }
  PyRef text = PyRef::steal(kind != nullptr ? PyObject_Str(pending) : nullptr);
  if (!text) {
    PyErr_Clear();
    restore_exception(pending);
    return false;
  }
  PyErr_Format(kind, "argument '%s': %U", name, text.get());
  Py_DECREF(pending);
  return false;
}

}  // namespace

bool text_arg(PyObject* value, const char* name, std::string& out) {
  if (!PyUnicode_Check(value)) return refuse(PyExc_TypeError, name, cannot_convert(value, "str"));
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  // A str with lone surrogates has no UTF-8 form to send.
  if (data == nullptr) return refuse_with_pending(name);
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool optional_text_arg(PyObject* value, const char* name, std::optional<std::string>& out) {
  if (is_absent(value)) return true;
  std::string text;
  if (!text_arg(value, name, text)) return false;
  out = std::move(text);
  return true;
}

bool bool_arg(PyObject* value, const char* name, bool& out) {
  if (!PyBool_Check(value)) return refuse(PyExc_TypeError, name, cannot_convert(value, "bool"));
  out = value == Py_True;
  return true;
}

bool optional_bool_arg(PyObject* value, const char* name, bool& out) {
  return is_absent(value) || bool_arg(value, name, out);
}

bool optional_u64_arg(PyObject* value, const char* name, std::optional<uint64_t>& out) {
  if (is_absent(value)) return true;
  // Integers only: a float or a numeric text is refused rather than rounded.
  if (!PyLong_Check(value)) {
    return refuse(PyExc_TypeError, name,
                  std::string("'") + Py_TYPE(value)->tp_name + "' object cannot be interpreted as an integer");
  }
  unsigned long long number = PyLong_AsUnsignedLongLong(value);
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return refuse_with_pending(name);
  out = static_cast<uint64_t>(number);
  return true;
}

bool optional_string_map_arg(PyObject* value, const char* name, std::optional<StringMap>& out) {
  if (is_absent(value)) return true;
  if (!PyDict_Check(value)) return refuse(PyExc_TypeError, name, cannot_convert(value, "dict"));
  StringMap map;
  PyObject* key = nullptr;
  PyObject* item = nullptr;
  Py_ssize_t pos = 0;
  while (PyDict_Next(value, &pos, &key, &item)) {
    std::string k;
    std::string v;
    if (!text_arg(key, name, k) || !text_arg(item, name, v)) return false;
    map.insert_or_assign(std::move(k), std::move(v));
  }
  out = std::move(map);
  return true;
}

}  // namespace corvane::python
