#include "python/module_setup.h"

namespace corvane::python {

// The schema classes are added here as they are written.
int add_schema_classes(PyObject* schema) {
  (void)schema;
  return 0;
}

}  // namespace corvane::python
