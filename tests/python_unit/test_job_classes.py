"""Jobs, job contexts and log lines of the schema submodule."""

import datetime
import sys
import warnings

import pytest

from corvane._internal import schema
from records import job, make

UTC = datetime.timezone.utc


def test_job_properties_and_repr():
    j = job(created_at=[1700000000, 123456789], error_message="boom")
    assert (j.id, j.user, j.runner, j.human_readable_status) == ("j-1", "ann", "r1", "running")
    assert j.kind is schema.JobKind.QUERY and j.status is schema.JobState.RUNNING
    assert j.status != 2
    assert j.created_at == datetime.datetime(2023, 11, 14, 22, 13, 20, 123456, tzinfo=UTC)
    assert (j.started_at, j.finished_at, j.error_message) == (None, None, "boom")
    assert repr(j) == 'Job(id="j-1", kind=Query, status=Running, user="ann")'


@pytest.mark.parametrize("kind, status, shown", [
    (0, 1, 'Job(id="j-1", kind=Unspecified, status=Not Started, user="ann")'),
    (9, 7, 'Job(id="j-1", kind=Unspecified, status=Unspecified, user="ann")'),
    (8, 6, 'Job(id="j-1", kind=ExternalTableCreate, status=Other, user="ann")'),
])
def test_job_repr_words(kind, status, shown):
    j = job(kind=kind, status=status)
    assert repr(j) == shown
    if kind > 8:
        assert j.kind is schema.JobKind.UNSPECIFIED and str(j.kind) == "Unknown"


def test_leap_second_keeps_its_59th_second_and_warns(monkeypatch):
    j = job(started_at=[1483228799, 1_500_000_000])  # 2016-12-31T23:59:60.5Z
    with pytest.warns(UserWarning, match="ignored leap-second"):
        started = j.started_at
    assert started == datetime.datetime(2016, 12, 31, 23, 59, 59, 500000, tzinfo=UTC)
    # A warning that cannot be issued is reported, and does not fail the read.
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reported.append(report.exc_type))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert j.started_at == started
    assert reported == [UserWarning]


def test_log_event():
    e = make("JobLogEvent", level=4, stream=2, message='say "hi"')
    assert e.level is schema.JobLogLevel.INFO and e.stream is schema.JobLogStream.STDERR
    assert e.message == 'say "hi"'
    assert repr(e) == 'JobLogEvent(level=Info, message="say \\"hi\\"")'
    assert str(e.level) == "JobLogLevel.INFO"


def test_job_context():
    ctx = make("JobContext", id="j-1", ref="main", tx_ref="tx-branch",
               logs=[{"level": 1, "message": "bad"}, {"level": 5, "stream": 1, "message": "fine"}],
               dag_nodes=[{"id": "m1", "name": "model_one"}],
               dag_edges=[{"destination_model": "m1"}, {"source_model": "m1", "destination_model": "m2"}],
               snapshot_dict={"a.py": "x = 1", "b.sql": "select 1"}, sql_query="select 1")
    assert (ctx.id, ctx.ref, ctx.tx_ref, ctx.project_id, ctx.error_message) == ("j-1", "main", "tx-branch", None, None)
    assert [(e.level, e.message) for e in ctx.logs] == [(schema.JobLogLevel.ERROR, "bad"),
                                                        (schema.JobLogLevel.TRACE, "fine")]
    assert [(n.id, n.name) for n in ctx.dag_nodes] == [("m1", "model_one")]
    assert [(e.source_model, e.destination_model) for e in ctx.dag_edges] == [(None, "m1"), ("m1", "m2")]
    assert ctx.snapshot_dict == {"a.py": "x = 1", "b.sql": "select 1"}
    assert ctx.snapshot_dict is not ctx.snapshot_dict
    assert repr(ctx).startswith("<corvane.schema.JobContext object at ")


def test_log_lines_that_are_not_user_lines_are_refused():
    with pytest.raises(ValueError, match="invalid LogLevel: UNSPECIFIED"):
        make("JobLogEvent", level=0)
