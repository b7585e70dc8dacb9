"""The converters of the client methods' arguments."""

import datetime

import pytest

from corvane._internal import schema
from records import job, make, table

K = schema.JobKind
S = schema.JobState


class Text(str):
    pass


class IsoLike:
    def __init__(self, result):
        self.result = result

    def isoformat(self):
        if isinstance(self.result, Exception):
            raise self.result
        return self.result


ACCEPTED = [
    ("table_name", "trips", "trips"),
    ("table_name", Text("sub"), "sub"),
    ("table_name", table(), "trips"),
    ("namespace_name", make("Namespace", name="sales"), "sales"),
    ("namespace_name", "ns", "ns"),
    ("job_id", job(), "j-1"),
    ("job_id", "j-9", "j-9"),
    ("datetime_text", "not a date", "not a date"),
    ("datetime_text", datetime.date(2024, 1, 2), "2024-01-02"),
    ("datetime_text", datetime.datetime(2024, 1, 2, 3, 4, 5), "2024-01-02T03:04:05"),
    ("datetime_text", datetime.datetime(2024, 1, 2, tzinfo=datetime.timezone.utc), "2024-01-02T00:00:00+00:00"),
    ("datetime_text", IsoLike("whenever"), "whenever"),
    ("job_ids", "j", ["j"]),
    ("job_ids", ("a", "b"), ["a", "b"]),
    ("job_ids", [], []),
    ("job_ids", [job(), job(id="j-2")], ["j-1", "j-2"]),
    ("job_kinds", K.RUN, [K.RUN]),
    ("job_kinds", "TABLE_DATA_IMPORT", [K.TABLE_IMPORT]),
    ("job_kinds", "Table_Import", [K.TABLE_IMPORT]),
    ("job_kinds", "code-snapshot-run", [K.RUN]),
    ("job_kinds", ["query", Text("Unknown")], [K.QUERY, K.UNSPECIFIED]),
    ("job_kinds", (K.QUERY, K.RUN), [K.QUERY, K.RUN]),
    ("job_kinds", [], []),
    ("job_states", "Not Started", [S.NOT_STARTED]),
    ("job_states", "NOT_STARTED", [S.NOT_STARTED]),
    ("job_states", [S.FAIL], [S.FAIL]),
]


@pytest.mark.parametrize("converter, argument, expected", ACCEPTED)
def test_accepted_forms(fx, converter, argument, expected):
    result = fx.convert(converter, argument)
    assert result == expected
    if converter in ("job_kinds", "job_states"):
        assert all(a is b for a, b in zip(result, expected))


@pytest.mark.parametrize("member", list(K.__dict__[n] for n in vars(K) if n.isupper()))
def test_every_kind_by_name_and_by_display_text(fx, member):
    name = repr(member).split(".")[1]
    assert fx.convert("job_kinds", name)[0] is member
    assert fx.convert("job_kinds", str(member))[0] is member


@pytest.mark.parametrize("member", list(S.__dict__[n] for n in vars(S) if n.isupper()))
def test_every_state_by_name_and_by_display_text(fx, member):
    name = repr(member).split(".")[1]
    assert fx.convert("job_states", name)[0] is member
    assert fx.convert("job_states", str(member))[0] is member


KINDS_REFUSAL = "expected str, JobKind, list[str], or list[JobKind]"
STATES_REFUSAL = "expected str, JobState, list[str], or list[JobState]"
IDS_REFUSAL = "expected str, list[str], or list[Job]"

REFUSED = [
    ("table_name", 1, TypeError, "expected str or Table"),
    ("table_name", make("Namespace", name="n"), TypeError, "expected str or Table"),
    ("table_name", "\ud800", TypeError, "expected str or Table"),
    ("namespace_name", table(), TypeError, "expected str or Namespace"),
    ("namespace_name", None, TypeError, "expected str or Namespace"),
    ("job_id", ["j"], TypeError, "expected str or Job"),
    ("datetime_text", 20240102, TypeError, "expected str or datetime"),
    ("datetime_text", IsoLike(5), TypeError, "expected str or datetime"),
    ("datetime_text", IsoLike(RuntimeError("x")), TypeError, "expected str or datetime"),
    ("job_ids", {"a", "b"}, TypeError, IDS_REFUSAL),
    ("job_ids", {"a": 1}, TypeError, IDS_REFUSAL),
    ("job_ids", iter(["a"]), TypeError, IDS_REFUSAL),
    ("job_ids", (x for x in ["a"]), TypeError, IDS_REFUSAL),
    ("job_ids", ["a", job()], TypeError, IDS_REFUSAL),
    ("job_ids", b"ab", TypeError, IDS_REFUSAL),
    ("job_kinds", "tabledataimport", ValueError, "invalid job kind: tabledataimport"),
    ("job_kinds", " run", ValueError, "invalid job kind:  run"),
    ("job_kinds", "run ", ValueError, "invalid job kind: run "),
    ("job_kinds", [K.RUN, "query"], TypeError, KINDS_REFUSAL),
    ("job_kinds", S.RUNNING, TypeError, KINDS_REFUSAL),
    ("job_kinds", 1, TypeError, KINDS_REFUSAL),
    ("job_kinds", {"run"}, TypeError, KINDS_REFUSAL),
    ("job_states", "notstarted", ValueError, "invalid job state: notstarted"),
    ("job_states", ["running", "nope", "bad"], ValueError, "invalid job state: nope"),
    ("job_states", [S.RUNNING, K.RUN], TypeError, STATES_REFUSAL),
]


@pytest.mark.parametrize("converter, argument, error, message", REFUSED)
def test_refused_forms(fx, converter, argument, error, message):
    with pytest.raises(error) as raised:
        fx.convert(converter, argument)
    assert type(raised.value) is error
    assert str(raised.value) == message
    assert raised.value.__cause__ is None and raised.value.__context__ is None
