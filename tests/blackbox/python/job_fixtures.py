"""What the run and table job tests share: a Client on the scripted job
service, runner events, and the ways a followed job can end."""

from __future__ import annotations

import pytest

from client_fixtures import client_for
from fake_service.commander import Abort, Hang, Message, Stream

JOB = "job-r"


def event(**kind) -> Message:
    return Message({"runner_event": kind})


SUCCESS = event(job_completion={"success": {"msg": "ok"}})

# How a followed job ends: (name, events after the start, end of the stream,
# job_status, error). Every driver reports these in its state the same way.
OUTCOMES = [
    ("success", [SUCCESS], None, "SUCCESS", None),
    ("failure with a known code", [event(job_completion={"failure": {"error_message": "boom", "error_code": 1}})],
     None, "FAILED", "job failed: boom (RuntimeTaskUserError)"),
    ("failure with an unknown code", [event(job_completion={"failure": {"error_message": "boom", "error_code": 7}})],
     None, "FAILED", "job failed: boom (Unspecified)"),
    ("cancelled", [event(job_completion={"cancellation": {"reason": "by hand"}})], None, "CANCELLED",
     "job cancelled"),
    ("rejected", [event(job_completion={"rejected": {"reason": "no quota"}})], None, "REJECTED",
     "job rejected: no quota"),
    ("server time-out", [event(job_completion={"timeout": {"msg": "late"}})], None, "TIMEOUT",
     "job hit server timeout"),
    ("heartbeat lost", [event(job_completion={"heartbeat_failure": {}})], None, "HEARTBEAT_FAILURE",
     "internal server error"),
    ("no outcome", [event(job_completion={})], None, "UNKNOWN", "empty outcome"),
    # Nobody said how the job ended: not a success, and no exception either.
    ("stream ends early", [event(task_start={"task_id": "t"})], None, "FAILED",
     "job failed: stream ended without completion (Unspecified)"),
    # Nothing after the completion is read, not even the stream's failure.
    ("events after the completion", [SUCCESS, event(task_start={"task_id": "late"})], Abort(14, "gone"),
     "SUCCESS", None),
]
OUTCOME_IDS = [o[0] for o in OUTCOMES]

UNAVAILABLE = "code: 'The service is currently unavailable', message: \"gone\""

# How following a job fails: (name, end of the stream, CancelJob reply or None, CorvaneJobError text).
FOLLOW_FAILURES = [
    ("stream fails", Abort(14, "gone"), None, UNAVAILABLE),
    ("client time-out, cancelled", Hang(), Message({"status": 1}), "client timed out"),
    # The deadline as the service reports it counts the same.
    ("deadline status", Abort(4, "late"), Message({"status": 1}), "client timed out"),
    ("cancelled status", Abort(1, "stop"), Message({"status": 1}), "client timed out"),
    ("client time-out, cancel refused", Hang(), Message({"status": 2, "message": "busy"}),
     "failed to cancel job: failed to cancel job: busy"),
    ("client time-out, cancel call fails", Hang(), Abort(14, "gone"),
     "failed to cancel job: transport error: " + UNAVAILABLE),
]
FOLLOW_FAILURE_IDS = [f[0] for f in FOLLOW_FAILURES]


@pytest.fixture
def jobs(job_service, clean_env, monkeypatch):
    """The fake job service and Clients pointed at it."""

    class Jobs:
        commander = job_service.commander
        rest = job_service.rest

        def client(self, **kwargs):
            kwargs.setdefault("client_timeout", 5)
            return client_for(job_service, monkeypatch, **kwargs)

        def script(self, method, reply, events=None, end=None):
            """The reply of the job-starting call `method` and, unless
            `events` is None, the job's event stream."""
            self.commander.script(method, reply)
            if events is not None:
                self.commander.script("SubscribeLogs", Stream(list(events), end))

        def sent(self, method):
            return self.commander.calls_of(method)[-1].decoded()

        def methods_called(self):
            return [c.method for c in self.commander.calls]

    return Jobs()


def started(job_id: str = JOB, **echo) -> Message:
    """A job-starting reply naming the job, with the echoed fields."""
    return Message({"job_response_common": {"job_id": job_id}, **echo})
