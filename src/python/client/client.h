// The Python class `Client`: the entry point of every operation on the
// service.
#pragma once

#include "python/class_registry.h"

namespace corvane::python {

extern LazyClassType client_type;

}  // namespace corvane::python
