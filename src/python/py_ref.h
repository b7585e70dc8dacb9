// PyRef: the one owner of a strong reference to a Python object.
//
// Every PyObject* the module holds is held by a PyRef, so that each early
// return drops what it took. A PyRef may only be destroyed, reset or assigned
// while the thread holds the interpreter lock.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace corvane::python {

class PyRef {
 public:
  PyRef() = default;
  /// Takes over a new reference (the result of a call that returns one);
  /// nullptr stays empty, so the caller can test for a pending error.
  static PyRef steal(PyObject* object) { return PyRef(object); }
  /// Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) {
      Py_XDECREF(object_);
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  ~PyRef() { Py_XDECREF(object_); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  /// Hands the reference to the caller (to return it to the interpreter).
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
  /// A new reference to the same object, for APIs that steal one.
  [[nodiscard]] PyObject* new_reference() const {
    Py_XINCREF(object_);
    return object_;
  }
  void reset() { Py_CLEAR(object_); }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace corvane::python
