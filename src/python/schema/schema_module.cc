#include "python/module_setup.h"
#include "python/record_classes.h"

namespace corvane::python {

// References first, then the catalog records, then the job classes: the
// order `schema.__all__` lists them in.
int add_schema_classes(PyObject* schema) {
  for (LazyClassType* cls : {&branch_type, &detached_ref_type, &ref_type, &ref_type_type, &tag_type, &actor_type,
                             &commit_type, &namespace_type, &partition_field_type, &table_type, &table_field_type,
                             &table_kind_type, &job_type, &job_kind_type, &job_state_type, &dag_edge_type,
                             &dag_node_type, &job_context_type, &job_log_event_type, &job_log_level_type,
                             &job_log_stream_type}) {
    if (add_class(schema, *cls) < 0) return -1;
  }
  return 0;
}

}  // namespace corvane::python
