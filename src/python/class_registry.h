// How each native Python class of the module becomes a type object.
//
// A class is described once, statically, by a ClassDefinition; its type is
// built from that description the first time anyone asks for it and is kept
// in the class's LazyClassType for the life of the process. Method blocks
// defined in other files join a class at load time through a MethodBlock.
//
// Declaring a class (one .cc file per class or family):
//
//   using TableObject = NativeObject<api::Table>;
//   const PyGetSetDef kTableProperties[] = {{"name", table_name, nullptr, "The table name.", nullptr}};
//   const ClassDefinition kTableDefinition{
//       .name = "Table", .module = "corvane.schema", .doc = "A table in the lake.",
//       .items = {.properties = kTableProperties},
//       .basicsize = sizeof(TableObject)};
//   constinit LazyClassType table_type(kTableDefinition);
//
// and handing a value to Python:
//
//   PyRef table = new_class_instance<TableObject>(table_type, std::move(record));
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstddef>
#include <new>
#include <span>
#include <utility>

#include "python/py_ref.h"

namespace corvane::python {

class LazyClassType;

/// A class attribute whose value is made once, when the type is finished
/// (enumeration members, the variant classes of ApiErrorKind). `make` gets
/// the class being finished and returns a new reference, or nullptr with
/// the Python error set.
struct ClassAttribute {
  const char* name;
  PyObject* (*make)(PyTypeObject* type);
};

/// One block of a class's items. Spans point at static arrays; none of
/// them needs a terminating entry.
struct ClassItems {
  std::span<const PyMethodDef> methods = {};
  /// Read-only properties: getter, no setter. Names are unique per class.
  std::span<const PyGetSetDef> properties = {};
  std::span<const ClassAttribute> attributes = {};
  /// Py_tp_new, Py_tp_repr, Py_tp_str, Py_nb_int, Py_tp_richcompare,
  /// Py_tp_iter, Py_tp_iternext and the like. Py_tp_dealloc, Py_tp_doc,
  /// Py_tp_methods and Py_tp_getset are set by the registry.
  std::span<const PyType_Slot> slots = {};
};

/// The nearest base of a class that is not one of ours: it allocates and
/// frees the instances.
enum class BuiltinBase { Object, Exception };

/// The static description of one native class.
struct ClassDefinition {
  /// `__name__`: "TableNotFound".
  const char* name = nullptr;
  /// The module part of the full name ("corvane.schema"); nullptr gives
  /// "builtins". Independent of the module object the class is added to.
  const char* module = nullptr;
  /// Another class of ours as the base, or nullptr for `builtin_base`.
  LazyClassType* base = nullptr;
  /// Used only when `base` is null.
  BuiltinBase builtin_base = BuiltinBase::Object;
  /// Whether Python code may name the class as a base.
  bool subclassable = false;
  /// A text signature line ("Name(a, b)\n--\n\n") and the doc, the doc
  /// alone, or "" for no doc at all.
  const char* doc = "";
  ClassItems items = {};
  /// The instance size: sizeof the class's NativeObject; 0 keeps the base's
  /// (or, for a class on a builtin base, an instance without a value).
  Py_ssize_t basicsize = 0;
};

/// A block of methods defined apart from its class; registers itself with
/// the class when the library is loaded. Declare it as a namespace-scope
/// object: `const MethodBlock kRunBlock(client_type, kRunItems);`. Blocks
/// are joined after the class's own items, in load order.
class MethodBlock {
 public:
  MethodBlock(LazyClassType& cls, const ClassItems& items) noexcept;
  MethodBlock(const MethodBlock&) = delete;
  MethodBlock& operator=(const MethodBlock&) = delete;

 private:
  friend class LazyClassType;
  const ClassItems* items_;
  const MethodBlock* next_ = nullptr;
};

/// The process-wide holder of one class's type object: empty until the type
/// is first requested, then holding it (never released) with its class
/// attributes set. Declare as `constinit LazyClassType x(definition);`.
class LazyClassType {
 public:
  constexpr explicit LazyClassType(const ClassDefinition& definition) : definition_(&definition) {}
  LazyClassType(const LazyClassType&) = delete;
  LazyClassType& operator=(const LazyClassType&) = delete;

  const ClassDefinition& definition() const { return *definition_; }

 private:
  friend class MethodBlock;
  friend PyTypeObject* try_class_type(LazyClassType& cls);

  PyTypeObject* build();
  bool fill_attributes(PyTypeObject* type);

  const ClassDefinition* definition_;
  std::atomic<PyTypeObject*> type_{nullptr};
  std::atomic<bool> ready_{false};
  // The thread that is setting the class attributes: its nested requests
  // get the type as it stands.
  std::atomic<unsigned long> filling_thread_{0};
  const MethodBlock* blocks_ = nullptr;  // set at load time only
  const MethodBlock* last_block_ = nullptr;
};

/// The class's type object, built and finished on first use; a borrowed
/// reference that lives as long as the process. On failure returns nullptr
/// with a RuntimeError set: "An error occurred while initializing class
/// <name>", its cause the error that stopped the build.
PyTypeObject* try_class_type(LazyClassType& cls);

/// As try_class_type, but a failure is reported as unraisable and stops the
/// current call with a Panic ("failed to create type object for `<name>`").
PyTypeObject* class_type(LazyClassType& cls);

/// What every instance of our classes holds after its object header `Head`
/// (PyObject, or PyBaseExceptionObject for the exception classes): the
/// routine that destroys its native value, null while it holds none. The
/// deallocation of every class finds it here, so a class with a value needs
/// no deallocation code of its own.
template <class Head>
struct ObjectPrefix {
  Head head;
  void (*release)(PyObject* self);
};

/// The instance layout of a class holding a native value of type T.
/// Instances made by the interpreter start zeroed: no value until one is
/// moved in with `emplace`.
template <class T, class Head = PyObject>
struct NativeObject {
  using Value = T;
  Head head;
  void (*release)(PyObject* self);
  alignas(T) std::byte storage[sizeof(T)];

  /// The value of `self`, or nullptr when it holds none.
  static T* value_of(PyObject* self) {
    auto* object = reinterpret_cast<NativeObject*>(self);
    return object->release != nullptr ? std::launder(reinterpret_cast<T*>(object->storage)) : nullptr;
  }
  /// Moves `value` into `self`, which holds none yet.
  static void emplace(PyObject* self, T&& value) {
    auto* object = reinterpret_cast<NativeObject*>(self);
    new (object->storage) T(std::move(value));
    object->release = &destroy;
  }

 private:
  static void destroy(PyObject* self) {
    auto* object = reinterpret_cast<NativeObject*>(self);
    object->release = nullptr;
    std::launder(reinterpret_cast<T*>(object->storage))->~T();
  }
};

namespace internal {
/// A bare instance of the class, allocated through its builtin base with no
/// arguments; nullptr with the Python error set on failure.
PyObject* new_bare_instance(LazyClassType& cls);
}  // namespace internal

/// A new Python object of `cls` holding `value`. On failure the value is
/// released and the result is empty with the Python error set. Needs the
/// interpreter lock; may Panic when the type cannot be built.
template <class Object>
PyRef new_class_instance(LazyClassType& cls, typename Object::Value value) {
  PyRef object = PyRef::steal(internal::new_bare_instance(cls));
  if (object) Object::emplace(object.get(), std::move(value));
  return object;
}

/// The native value of `object` when it is an instance of `cls` (or of a
/// subclass), else nullptr without an error set.
template <class Object>
typename Object::Value* instance_value(PyObject* object, LazyClassType& cls) {
  if (!PyObject_TypeCheck(object, class_type(cls))) return nullptr;
  return Object::value_of(object);
}

}  // namespace corvane::python
