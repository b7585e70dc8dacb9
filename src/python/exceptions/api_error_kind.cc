#include "python/exceptions/api_error_kind.h"

namespace corvane::python {
namespace {

using KindObject = NativeObject<api::ApiErrorKind>;

const ClassDefinition kDefinition{
    .name = "ApiErrorKind",
    .module = "corvane.exceptions",
    .subclassable = true,
    .doc = "A typed API error kind, deserialized from the `type` and `context` fields\nof an error response.",
    .basicsize = sizeof(KindObject),
};

}  // namespace

constinit LazyClassType api_error_kind_type(kDefinition);

PyRef api_error_kind_into_py(api::ApiErrorKind kind) {
  (void)kind;
  PyErr_SetString(PyExc_NotImplementedError, "ApiErrorKind variant classes");
  return {};
}

const api::ApiErrorKind* api_error_kind_value(PyObject* object) {
  return instance_value<KindObject>(object, api_error_kind_type);
}

}  // namespace corvane::python
