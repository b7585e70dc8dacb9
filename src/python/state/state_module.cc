#include "python/module_setup.h"

namespace corvane::python {

// The state classes are added here as they are written.
int add_state_classes(PyObject* state) {
  (void)state;
  return 0;
}

}  // namespace corvane::python
