// Adding classes and values to the module objects during the import of
// `_internal`, and the one hook per family of classes that the module
// set-up calls.
//
// Each family adds its classes to its module object in a file of its own,
// in the order its module's `__all__` must list them:
//
//   int add_schema_classes(PyObject* schema) {
//     for (LazyClassType* cls : {&branch_type, &detached_ref_type, ...})
//       if (add_class(schema, *cls) < 0) return -1;
//     return 0;
//   }
//
// Every function here needs the interpreter lock and returns 0, or -1 with
// the Python error set.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/class_registry.h"

namespace corvane::python {

/// Sets `module.<name>` to `value` (a new reference is taken) and appends
/// `name` to the module's `__all__`, creating the list on first use.
int add_to_module(PyObject* module, const char* name, PyObject* value);

/// Adds the class under its class name; its type is built here when it does
/// not exist yet (a failure is try_class_type's RuntimeError).
int add_class(PyObject* module, LazyClassType& cls);

/// Adds a type made at run time under its own `__name__`.
int add_type(PyObject* module, PyTypeObject* type);

// ---- hooks, one per family; each is defined beside its classes ----

/// The `schema` submodule's classes: Branch, DetachedRef, Ref, RefType, Tag,
/// Actor, Commit, Namespace, PartitionField, Table, TableField, TableKind,
/// Job, JobKind, JobState, DAGEdge, DAGNode, JobContext, JobLogEvent,
/// JobLogLevel, JobLogStream. Defined in src/python/schema.
int add_schema_classes(PyObject* schema);

/// The `state` submodule's nine classes, alphabetically. Defined in
/// src/python/state.
int add_state_classes(PyObject* state);

/// InfoState, OrganizationInfo, RunnerNodeInfo, UserInfo, added to
/// `_internal` itself. Defined in src/python/info.
int add_info_classes(PyObject* internal_module);

/// The `exceptions` submodule's classes. Defined in src/python/exceptions.
int add_exception_classes(PyObject* exceptions);

}  // namespace corvane::python
