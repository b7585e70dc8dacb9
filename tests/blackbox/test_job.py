"""`corvane job` end to end against the scripted fake commander."""

from __future__ import annotations

import json
import os
import subprocess

import pytest

from fake_service.commander import Abort, Message

# `fake_commander`: a fresh fake per test that checks every call was scripted.
pytest_plugins = ["fixtures_commander"]


@pytest.fixture
def fake(fake_commander):
    return fake_commander


def run(corvane_bin, fake, tmp_path, *args, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CORVANE_")}
    env.update(HOME=str(tmp_path), CORVANE_API_KEY="test-key", CORVANE_API_ENDPOINT=fake.endpoint, NO_COLOR="1",
               TZ="UTC")
    env.update(extra)
    return subprocess.run([str(corvane_bin), *args], capture_output=True, text=True, timeout=60, env=env)


def job(job_id: str, **fields) -> dict:
    info = {"id": job_id, "human_readable_status": "Complete", "user": "alice", "status": 3, "kind_type": 1,
            "created_at": "2024-05-01T12:00:00Z", "started_at": "2024-05-01T12:00:00Z",
            "finished_at": "2024-05-01T12:00:02.500Z", "runner": "r1"}
    info.update(fields)
    return info


def page(jobs, token=""):
    return Message({"jobs": jobs, "pagination_token": token})


def error_report(done) -> str:
    at = done.stderr.find("Error: ")
    return done.stderr[at:] if at >= 0 else ""


def test_ls_pages_and_prints_one_table(corvane_bin, fake, tmp_path):
    fake.script("GetJobs", page([job("j-1")], "next"), page([job("j-22", kind_type=2, user="bob")]))
    done = run(corvane_bin, fake, tmp_path, "job", "ls", "--max-count", "5", "--utc", "--kind", "query",
               "--kind", "run", "--status", "fail", "--user", "bob", "--created-after", "2024-01-15T10:30:00Z")
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "ID    KIND   USER   STATUS    CREATED               FINISHED              DURATION\n"
        "j-1   Run    alice  Complete  2024-05-01T12:00:00Z  2024-05-01T12:00:02Z  2s 500ms\n"
        "j-22  Query  bob    Complete  2024-05-01T12:00:00Z  2024-05-01T12:00:02Z  2s 500ms\n"
    )
    first, second = [c.decoded() for c in fake.calls_of("GetJobs")]
    assert (first.limit, first.pagination_token) == (5, "")
    assert (second.limit, second.pagination_token) == (4, "next")
    for sent in (first, second):
        assert list(sent.kinds) == [2, 1]
        assert list(sent.statuses) == [5]
        assert list(sent.users) == ["bob"]
        assert sent.all_users
        assert sent.created_after.seconds == 1705314600
        assert not sent.HasField("created_before")
    # The command's own time-out: 30 seconds.
    assert 25 < fake.calls_of("GetJobs")[0].time_remaining <= 30.5


def test_ls_json_and_empty_listing(corvane_bin, fake, tmp_path):
    fake.script("GetJobs", page([job("j-1", error_message="")]), page([]))
    done = run(corvane_bin, fake, tmp_path, "--output", "json", "job", "ls")
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("]\n") and "\n" not in done.stdout[:-1]
    listed = json.loads(done.stdout)
    assert [j["id"] for j in listed] == ["j-1"]
    assert listed[0]["kind"] == "Run" and listed[0]["error_message"] == ""

    done = run(corvane_bin, fake, tmp_path, "job", "ls")
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert "No jobs found!" in done.stderr
    assert not fake.calls_of("GetJobs")[1].decoded().all_users


def test_ls_failing_midway_prints_no_table(corvane_bin, fake, tmp_path):
    fake.script("GetJobs", page([job("j-1")], "next"), Abort(14, "service down"))
    done = run(corvane_bin, fake, tmp_path, "job", "ls")
    assert done.returncode == 1
    assert done.stdout == ""
    assert error_report(done) == 'Error: status: Unavailable, message: "service down"\n'


def test_ls_refuses_a_bad_date_before_sending(corvane_bin, fake, tmp_path):
    done = run(corvane_bin, fake, tmp_path, "job", "ls", "--created-after", "someday")
    assert done.returncode == 1
    assert error_report(done).startswith("Error: invalid date format: ")
    assert fake.calls_of("GetJobs") == []


def test_get_shows_details_in_local_time(corvane_bin, fake, tmp_path):
    fake.script("GetJobs", page([job("j-1", error_message="it broke", status=5, human_readable_status="x")]))
    done = run(corvane_bin, fake, tmp_path, "--client-timeout", "5", "job", "get", "j-1", TZ="Europe/Berlin")
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "Job ID:    j-1\n"
        "Status:    Fail\n"
        "Kind:      Run\n"
        "User:      alice\n"
        "Runner:    r1\n"
        "Error:     it broke\n"
        "Created:   2024-05-01T14:00:00+02:00\n"
        "Finished:  2024-05-01T14:00:02+02:00\n"
    )
    call = fake.calls_of("GetJobs")[0]
    assert list(call.decoded().job_ids) == ["j-1"] and call.decoded().all_users
    assert call.time_remaining <= 5.5


def test_get_of_an_unknown_job(corvane_bin, fake, tmp_path):
    fake.script("GetJobs", page([]))
    done = run(corvane_bin, fake, tmp_path, "job", "get", "nope")
    assert done.returncode == 1
    assert error_report(done) == "Error: job not found: nope\n"


def test_logs_chooses_entries_by_flag(corvane_bin, fake, tmp_path):
    events = [
        {"runtime_user_log": {"type": 1, "level": 4, "emit_timestamp_ns": "1500000000", "msg": "booting"}},
        {"task_start": {}},
        {"runtime_user_log": {"type": 2, "level": 1, "emit_timestamp_ns": "0", "msg": "line one\nline two"}},
    ]
    fake.script("GetLogs", *[Message({"events": events}) for _ in range(3)])
    done = run(corvane_bin, fake, tmp_path, "job", "logs", "j-1")
    assert done.returncode == 0, done.stderr
    assert done.stdout == (
        "TIMESTAMP                  LEVEL  TYPE  MESSAGE\n"
        "1970-01-01T00:00:00+00:00  ERROR  USER  line one\\nline two\n"
    )
    done = run(corvane_bin, fake, tmp_path, "job", "logs", "--system", "j-1")
    assert done.stdout.splitlines()[1:] == ["1970-01-01T00:00:01.500+00:00  INFO   SYSTEM  booting"]
    done = run(corvane_bin, fake, tmp_path, "--output", "json", "job", "logs", "--all", "j-1")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == [
        {"timestamp": "1970-01-01T00:00:01.500Z", "level": "LOG_LEVEL_INFO", "log_type": "LOG_TYPE_SYSTEM",
         "message": "booting"},
        {"timestamp": "1970-01-01T00:00:00Z", "level": "LOG_LEVEL_ERROR", "log_type": "LOG_TYPE_USER",
         "message": "line one\nline two"},
    ]
    assert all(c.decoded().job_id == "j-1" for c in fake.calls_of("GetLogs"))


def test_stop_cancels_and_reports_refusals(corvane_bin, fake, tmp_path):
    fake.script("CancelJob", Message({"status": 1}), Message({"status": 2, "message": "already finished"}),
                Abort(5, "no such job"))
    done = run(corvane_bin, fake, tmp_path, "job", "stop", "j-1")
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert "job cancelled" in done.stderr and "j-1" in done.stderr
    assert fake.calls_of("CancelJob")[0].decoded().target.job_id == "j-1"

    done = run(corvane_bin, fake, tmp_path, "job", "stop", "j-1")
    assert done.returncode == 1
    assert error_report(done) == "Error: failed to cancel job: already finished\n"

    done = run(corvane_bin, fake, tmp_path, "job", "stop", "j-1")
    assert done.returncode == 1
    assert error_report(done) == "Error: NotFound: no such job\n"
