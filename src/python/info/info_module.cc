#include "python/module_setup.h"

namespace corvane::python {

// The information classes are added here as they are written.
int add_info_classes(PyObject* internal_module) {
  (void)internal_module;
  return 0;
}

}  // namespace corvane::python
