// The Client's query methods: a query or a table scan into a pyarrow.Table,
// into an iterator of row dicts, or into a result file.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <stop_token>
#include <utility>

#include "common/log.h"
#include "python/client/catalog_call.h"
#include "python/client/method_args.h"
#include "python/query/arrow_export.h"
#include "python/query/iter/row_iterator.h"
#include "python/query/query_args.h"
#include "python/query/query_execution.h"
#include "python/query/result_collection.h"
#include "python/query/result_files.h"
#include "python/query/scan_sql.h"
#include "python/runtime.h"

namespace corvane::python {
namespace {

// The keyword-only parameters every query method ends with, as passed.
struct QueryOptionSlots {
  PyObject* ref = Py_None;
  PyObject* max_rows = Py_None;
  PyObject* cache = Py_None;
  PyObject* namespace_ = Py_None;
  PyObject* args = Py_None;
  PyObject* priority = Py_None;
  PyObject* client_timeout = Py_None;
};

// Converts the options in signature order; `max_rows` is skipped for scan,
// which has no such parameter.
bool convert_options(const QueryOptionSlots& slots, bool with_max_rows, QueryInputs& out) {
  std::optional<StringMap> args;
  if (!optional_ref_text_arg(slots.ref, "ref", out.ref) ||
      (with_max_rows && !optional_u64_arg(slots.max_rows, "max_rows", out.max_rows)) ||
      !optional_text_arg(slots.cache, "cache", out.cache) ||
      !optional_namespace_name_arg(slots.namespace_, "namespace", out.namespace_) ||
      !optional_string_map_arg(slots.args, "args", args) ||
      !optional_u32_arg(slots.priority, "priority", out.priority) ||
      !optional_u64_arg(slots.client_timeout, "client_timeout", out.client_timeout)) {
    return false;
  }
  if (args) out.args = std::move(*args);
  return true;
}

// Parses "(<positional...>, *, [file_format,] ref, max_rows, cache, namespace,
// args, priority, client_timeout)" into the given positional slots and `options`.
template <size_t N, class... Leading>
bool parse_query_signature(PyObject* args, PyObject* kwargs, const char* format, const char* const (&names)[N],
                           QueryOptionSlots& o, Leading*... leading) {
  return parse_signature(args, kwargs, format, names, leading..., &o.ref, &o.max_rows, &o.cache, &o.namespace_,
                         &o.args, &o.priority, &o.client_timeout);
}

PyObject* raise_pending(const PendingError& error) { return error.raise(); }

PyObject* table_or_raise(TableResult table) {
  if (!table) return raise_pending(table.error());
  return table_to_pyarrow(std::move(table).value()).release();
}

// `run` over `inputs` on the runtime, stopped by Ctrl-C: the job cancelled,
// the transfer dropped, the signal handler's exception raised.
template <class Run>
auto block_on_query(QueryInputs& inputs, Run run) {
  return block_on_runtime_interruptible([&](std::stop_token stop) {
    inputs.stop = std::move(stop);
    return run(std::move(inputs));
  });
}

PyObject* query_table(const ClientState& state, QueryInputs& inputs) {
  return table_or_raise(block_on_query(inputs, [&](QueryInputs in) { return query_to_table(state, std::move(in)); }));
}

// Parses and converts "(query, *, ref, max_rows, cache, namespace, args,
// priority, client_timeout)", the signature of query and query_to_generator.
bool query_call_inputs(PyObject* args, PyObject* kwargs, const char* format, QueryInputs& inputs) {
  static const char* const kNames[] = {"query", "ref",      "max_rows",       "cache", "namespace",
                                       "args",  "priority", "client_timeout", nullptr};
  PyObject* sql = nullptr;
  QueryOptionSlots options;
  return parse_query_signature(args, kwargs, format, kNames, options, &sql) && text_arg(sql, "query", inputs.sql) &&
         convert_options(options, true, inputs);
}

PyObject* query(PyObject* self, PyObject* args, PyObject* kwargs) {
  return client_method(self, [&](const ClientState& state) -> PyObject* {
    QueryInputs inputs;
    if (!query_call_inputs(args, kwargs, "O|$OOOOOOO:query", inputs)) return nullptr;
    return query_table(state, inputs);
  });
}

PyObject* scan(PyObject* self, PyObject* args, PyObject* kwargs) {
  return client_method(self, [&](const ClientState& state) -> PyObject* {
    static const char* const kNames[] = {"table", "ref",       "columns",  "filters",        "limit", "cache",
                                         "namespace", "args", "priority", "client_timeout", nullptr};
    PyObject* table = nullptr;
    PyObject* columns = Py_None;
    PyObject* filters = Py_None;
    PyObject* limit = Py_None;
    QueryOptionSlots o;
    if (!parse_signature(args, kwargs, "O|$OOOOOOOOO:scan", kNames, &table, &o.ref, &columns, &filters, &limit,
                         &o.cache, &o.namespace_, &o.args, &o.priority, &o.client_timeout)) {
      return nullptr;
    }
    ScanSpec spec;
    QueryInputs inputs;
    if (!text_arg(table, "table", spec.table) || !optional_ref_text_arg(o.ref, "ref", inputs.ref)) return nullptr;
    if (!optional_text_list_arg(columns, "columns", spec.columns) ||
        !optional_text_arg(filters, "filters", spec.filter) || !optional_u64_arg(limit, "limit", spec.limit)) {
      return nullptr;
    }
    o.ref = Py_None;  // converted above, in signature order
    if (!convert_options(o, false, inputs)) return nullptr;
    spec.namespace_ = inputs.namespace_;
    auto sql = build_scan_sql(spec);
    if (!sql) {
      PyErr_SetString(PyExc_ValueError, sql.error().c_str());
      return nullptr;
    }
    log::emit(log::Level::Debug, kQueryLogTarget, "built SQL query", {{"sql", *sql}});
    inputs.sql = std::move(sql).value();
    return query_table(state, inputs);
  });
}

PyObject* query_to_generator(PyObject* self, PyObject* args, PyObject* kwargs) {
  return client_method(self, [&](const ClientState& state) -> PyObject* {
    QueryInputs inputs;
    if (!query_call_inputs(args, kwargs, "O|$OOOOOOO:query_to_generator", inputs)) return nullptr;
    auto output = block_on_query(inputs, [&](QueryInputs in) { return execute_query(state, std::move(in)); });
    if (!output) return raise_pending(output.error());
    return new_row_iterator(std::move(output->stream)).release();
  });
}

// The path as the caller gave it, as a pathlib.Path.
PyObject* pathlib_path(PyObject* given) {
  PyRef pathlib = PyRef::steal(PyImport_ImportModule("pathlib"));
  if (!pathlib) return nullptr;
  return PyObject_CallMethod(pathlib.get(), "Path", "O", given);
}

PyObject* write_file(const ClientState& state, ResultFileKind kind, PyObject* path_given, std::filesystem::path path,
                     QueryInputs inputs) {
  // The value the call returns is made first: making it runs Python code,
  // where a signal's handler (or the interrupt deferred below) would raise,
  // after the new file has replaced the old one, as if it had not.
  PyRef returned = PyRef::steal(pathlib_path(path_given));
  if (!returned) return nullptr;
  // Ctrl-C cancels the job, or stops the write however large the result,
  // and the file that was at the path stays as it was.
  std::stop_source stop;
  inputs.stop = stop.get_token();
  auto written = block_on_runtime(write_query_to_file(kind, state, std::move(path), std::move(inputs), stop.get_token()),
                                  &stop);
  // Stopped in time, the write leaves the old file and the call raises
  // KeyboardInterrupt; too late to stop, the new file has replaced the old
  // one, the call says so and the interrupt comes right after it.
  if (!report_despite_interrupt(stop, written.has_value())) return nullptr;
  if (!written) return raise_pending(written.error());
  return returned.release();
}

template <ResultFileKind Kind>
PyObject* query_to_file(PyObject* self, PyObject* args, PyObject* kwargs, const char* format) {
  return client_method(self, [&](const ClientState& state) -> PyObject* {
    static const char* const kNames[] = {"path", "query",    "ref",      "max_rows",       "cache",
                                         "namespace", "args", "priority", "client_timeout", nullptr};
    PyObject* path_given = nullptr;
    PyObject* sql = nullptr;
    QueryOptionSlots options;
    std::filesystem::path path;
    QueryInputs inputs;
    if (!parse_query_signature(args, kwargs, format, kNames, options, &path_given, &sql) ||
        !path_arg(path_given, "path", path) || !text_arg(sql, "query", inputs.sql) ||
        !convert_options(options, true, inputs)) {
      return nullptr;
    }
    return write_file(state, Kind, path_given, std::move(path), std::move(inputs));
  });
}

PyObject* query_to_csv_file(PyObject* self, PyObject* args, PyObject* kwargs) {
  return query_to_file<ResultFileKind::Csv>(self, args, kwargs, "OO|$OOOOOOO:query_to_csv_file");
}

PyObject* query_to_parquet_file(PyObject* self, PyObject* args, PyObject* kwargs) {
  return query_to_file<ResultFileKind::Parquet>(self, args, kwargs, "OO|$OOOOOOO:query_to_parquet_file");
}

PyObject* query_to_json_file(PyObject* self, PyObject* args, PyObject* kwargs) {
  return client_method(self, [&](const ClientState& state) -> PyObject* {
    static const char* const kNames[] = {"path",      "query", "file_format", "ref",            "max_rows", "cache",
                                         "namespace", "args",  "priority",    "client_timeout", nullptr};
    PyObject* path_given = nullptr;
    PyObject* sql = nullptr;
    PyObject* format = nullptr;
    QueryOptionSlots o;
    if (!parse_query_signature(args, kwargs, "OO|$OOOOOOOO:query_to_json_file", kNames, o, &path_given, &sql,
                               &format)) {
      return nullptr;
    }
    std::filesystem::path path;
    QueryInputs inputs;
    std::string file_format = "json";
    if (!path_arg(path_given, "path", path) || !text_arg(sql, "query", inputs.sql) ||
        (format != nullptr && !text_arg(format, "file_format", file_format)) ||
        !convert_options(o, true, inputs)) {
      return nullptr;
    }
    // Decided before the query runs: a wrong format starts no job.
    ResultFileKind kind;
    if (file_format == "json") {
      kind = ResultFileKind::JsonArray;
    } else if (file_format == "jsonl") {
      kind = ResultFileKind::JsonLines;
    } else {
      PyErr_Format(PyExc_ValueError, "file_format must be 'json' or 'jsonl', got '%s'", file_format.c_str());
      return nullptr;
    }
    return write_file(state, kind, path_given, std::move(path), std::move(inputs));
  });
}

#define CRV_QUERY_OPTIONS "ref=None, max_rows=None, cache=None, namespace=None, args=None, priority=None, client_timeout=None"

const PyMethodDef kMethods[] = {
    {"query", method<query>(), kMethodFlags,
     "query($self, query, *, " CRV_QUERY_OPTIONS ")\n--\n\n"
     "Run a SQL query and return its result as a pyarrow.Table.\n\n"
     "ref: branch, tag or Ref to query; max_rows: most rows to return; cache: 'on' or 'off';\n"
     "namespace: default namespace; args: job arguments; priority: 1 to 10;\n"
     "client_timeout: seconds to wait for the query (default 1800)."},
    {"scan", method<scan>(), kMethodFlags,
     "scan($self, table, *, ref=None, columns=None, filters=None, limit=None, cache=None, namespace=None, "
     "args=None, priority=None, client_timeout=None)\n--\n\n"
     "Read a table, or some of its columns and rows, into a pyarrow.Table.\n\n"
     "columns: column names (a name may be qualified, 'a.b'); filters: one SQL condition;\n"
     "limit: most rows. The other arguments are those of query()."},
    {"query_to_generator", method<query_to_generator>(), kMethodFlags,
     "query_to_generator($self, query, *, " CRV_QUERY_OPTIONS ")\n--\n\n"
     "Run a SQL query and iterate over its rows, each a dict of column name to value.\n\n"
     "The result is fetched one batch at a time as iteration proceeds."},
    {"query_to_csv_file", method<query_to_csv_file>(), kMethodFlags,
     "query_to_csv_file($self, path, query, *, " CRV_QUERY_OPTIONS ")\n--\n\n"
     "Run a SQL query and write its result to a CSV file; returns the path.\n\n"
     "An existing file is replaced only once the whole result has been written."},
    {"query_to_json_file", method<query_to_json_file>(), kMethodFlags,
     "query_to_json_file($self, path, query, *, file_format=\"json\", " CRV_QUERY_OPTIONS ")\n--\n\n"
     "Run a SQL query and write its result as JSON ('json': one array of row\n"
     "objects) or JSON Lines ('jsonl'); returns the path."},
    {"query_to_parquet_file", method<query_to_parquet_file>(), kMethodFlags,
     "query_to_parquet_file($self, path, query, *, " CRV_QUERY_OPTIONS ")\n--\n\n"
     "Run a SQL query and write its result to a Parquet file; returns the path."},
};

#undef CRV_QUERY_OPTIONS

const ClassItems kItems{.methods = kMethods};
const MethodBlock kQueryMethods(client_type, kItems);

}  // namespace
}  // namespace corvane::python
