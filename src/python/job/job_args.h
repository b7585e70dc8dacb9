// Conversion of the job methods' arguments, in the manner of the other
// Client methods (python/client/method_args.h): each converter stores the
// value or sets the Python error and returns false.
//
// A TypeError is worded "argument '<name>': <reason>"; a ValueError for a
// kind, state or time zone the module does not know says only what was
// wrong, since its text already quotes the value.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <vector>

#include "api/job.h"
#include "common/instant.h"

namespace corvane::python {

/// One job: a job id, or a Job (its id).
bool job_arg(PyObject* value, const char* name, std::string& out);

/// Several jobs: a job id, or a sequence of ids or of Jobs (their ids).
bool job_ids_arg(PyObject* value, const char* name, std::vector<std::string>& out);
/// As job_ids_arg; None leaves `out` empty.
bool optional_job_ids_arg(PyObject* value, const char* name, std::vector<std::string>& out);

/// Users to filter by: a user name, or a sequence of names or of Jobs, whose
/// users are taken (not their ids). None leaves `out` empty.
bool optional_job_users_arg(PyObject* value, const char* name, std::vector<std::string>& out);

/// A JobKind or a text naming one, or a sequence of either. None leaves
/// `out` empty.
bool optional_job_kinds_arg(PyObject* value, const char* name, std::vector<api::JobKind>& out);
/// As optional_job_kinds_arg, for JobState.
bool optional_job_states_arg(PyObject* value, const char* name, std::vector<api::JobState>& out);

/// A `datetime.datetime` whose tzinfo equals `datetime.timezone.utc`, as the
/// instant it names. None leaves `out` empty.
bool optional_utc_datetime_arg(PyObject* value, const char* name, std::optional<Instant>& out);

}  // namespace corvane::python
