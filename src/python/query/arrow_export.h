// Handing Arrow data to pyarrow through the Arrow PyCapsule interface, so
// that the buffers are shared rather than copied.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <arrow/record_batch.h>
#include <arrow/table.h>

#include <memory>

#include "python/py_ref.h"

namespace corvane::python {

/// `pyarrow.table(x)` over an object whose `__arrow_c_stream__` exports
/// `table`. Imports pyarrow at call time; its errors are raised as they are.
/// Needs the interpreter lock. Empty with the Python error set on failure.
PyRef table_to_pyarrow(std::shared_ptr<arrow::Table> table);

/// `pyarrow.record_batch(x)` over an object whose `__arrow_c_array__`
/// exports `batch`. As table_to_pyarrow otherwise.
PyRef batch_to_pyarrow(std::shared_ptr<arrow::RecordBatch> batch);

}  // namespace corvane::python
