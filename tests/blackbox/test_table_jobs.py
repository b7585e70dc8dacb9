"""The table job subcommands end to end against the fake commander: create,
create-plan, create-plan-apply, import and create-external from patterns."""

from __future__ import annotations

import subprocess

import pytest

from fake_service.commander import Abort, Hang, Message, Stream
from fixtures_commander import interrupt_when_followed, program_env
from test_query import commander, error_report, event  # noqa: F401  (commander is a fixture)

JOB = "tj-1"
SUCCESS = event(job_completion={"success": {"msg": "ok"}})
FAILURE = event(job_completion={"failure": {"error_message": "boom", "error_code": 1}})
DETACHED = (f"\nJob {JOB} is now running in detached mode.\n\n"
            "Tip: use \"corvane job <command>\" to list and inspect running jobs.\n")


def plan_done(**fields) -> Message:
    return event(table_create_plan_done_event=fields)


def started(job: str = JOB) -> Message:
    return Message({"job_response_common": {"job_id": job}})


@pytest.fixture
def service(commander, tmp_path):
    commander.reset()

    class Service:
        fake = commander
        home = tmp_path

        def env(self, **extra) -> dict:
            return program_env(tmp_path, commander.endpoint, **extra)

    yield Service()
    commander.assert_all_scripted()


def run(corvane_bin, service, *args, stdin=subprocess.DEVNULL, input=None, timeout=60):
    if input is not None:
        stdin = None
    return subprocess.run([str(corvane_bin), *args], capture_output=True, text=True, timeout=timeout,
                          env=service.env(), stdin=stdin, input=input)


def test_import_follows_the_job(corvane_bin, service):
    service.fake.script("TableDataImport", started())
    service.fake.script("SubscribeLogs", Stream([SUCCESS]))
    done = run(corvane_bin, service, "table", "import", "orders", "--search-uri", "S3://bucket/a b/",
               "--best-effort", "-n", "", "--priority", "4")
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert "data imported successfully" in done.stderr
    request = service.fake.calls_of("TableDataImport")[0].decoded()
    assert request.table_name == "orders"
    assert request.search_string == "s3://bucket/a%20b/"
    assert request.best_effort and not request.continue_on_error and not request.import_duplicate_files
    assert request.HasField("namespace") and request.namespace == ""
    assert not request.HasField("branch_name")
    assert request.job_request_common.priority == 4
    assert service.fake.calls_of("SubscribeLogs")[0].decoded().job_id == JOB


@pytest.mark.parametrize("output", [[], ["--output", "json"]])
def test_import_detach_prints_the_job_on_stdout(corvane_bin, service, output):
    service.fake.script("TableDataImport", started())
    done = run(corvane_bin, service, *output, "table", "import", "t", "--search-uri", "s3://b/", "-d")
    assert done.returncode == 0, done.stderr
    assert done.stdout == DETACHED
    assert not service.fake.calls_of("SubscribeLogs")


@pytest.mark.parametrize("reply, events, want", [
    (Abort(14, "down"), None, "Error: Unavailable: down\n"),
    (started(), [FAILURE], "Error: job failed: boom (RuntimeTaskUserError)\n"),
    (started(), [], "Error: empty outcome\n"),
])
def test_import_failures(corvane_bin, service, reply, events, want):
    service.fake.script("TableDataImport", reply)
    if events is not None:
        service.fake.script("SubscribeLogs", Stream(events))
    done = run(corvane_bin, service, "table", "import", "t", "--search-uri", "s3://b/")
    assert done.returncode == 1
    assert error_report(done) == want


def test_import_ctrl_c_cancels_the_job(corvane_bin, service):
    service.fake.script("TableDataImport", started())
    service.fake.script("SubscribeLogs", Stream([], Hang()))
    service.fake.script("CancelJob", Message({"status": 1}))
    code, out, err = interrupt_when_followed(
        service.fake, [str(corvane_bin), "table", "import", "t", "--search-uri", "s3://b/"], env=service.env(),
        stdin=subprocess.DEVNULL)
    assert code == 1
    assert err.endswith("Error: job cancelled\n")
    assert service.fake.calls_of("CancelJob")[0].decoded().target.job_id == JOB


def test_create_external_from_patterns(corvane_bin, service):
    service.fake.script("ExternalTableCreate", started())
    service.fake.script("SubscribeLogs", Stream([SUCCESS]))
    done = run(corvane_bin, service, "table", "create-external", "ext", "--search-pattern", "s3://b/*.parquet",
               "--search-pattern", "s3://b/x/**", "--overwrite", "-b", "dev")
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    request = service.fake.calls_of("ExternalTableCreate")[0].decoded()
    assert list(request.search_patterns.patterns) == ["s3://b/*.parquet", "s3://b/x/**"]
    assert request.overwrite and request.branch_name == "dev"


def test_create_external_detach_and_refusal(corvane_bin, service):
    service.fake.script("ExternalTableCreate", started(), Abort(7, "no access"))
    done = run(corvane_bin, service, "table", "create-external", "ext", "--search-pattern", "s3://b/*", "-d")
    assert done.returncode == 0, done.stderr
    assert done.stdout == DETACHED
    done = run(corvane_bin, service, "table", "create-external", "ext", "--search-pattern", "s3://b/*")
    assert done.returncode == 1
    assert error_report(done) == "Error: PermissionDenied: no access\n"


def test_create_plan_prints_or_saves_the_plan(corvane_bin, service, tmp_path):
    service.fake.script("TableCreatePlan", started(), started())
    service.fake.script("SubscribeLogs", Stream([plan_done(plan_as_yaml="table: t"), SUCCESS]),
                        Stream([plan_done(plan_as_yaml="table: t\n"), SUCCESS]))
    done = run(corvane_bin, service, "table", "create-plan", "t", "--search-uri", "s3://b/", "--partitioned-by",
               "day")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "table: t"
    request = service.fake.calls_of("TableCreatePlan")[0].decoded()
    assert request.table_partitioned_by == "day" and not request.HasField("branch_name")

    saved = tmp_path / "plan.yaml"
    done = run(corvane_bin, service, "table", "create-plan", "t", "--search-uri", "s3://b/", "--save-plan",
               str(saved))
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    assert saved.read_text() == "table: t\n"
    assert "plan saved" in done.stderr


def test_create_applies_a_plan_without_conflicts(corvane_bin, service):
    service.fake.script("TableCreatePlan", started("p-1"))
    service.fake.script("TableCreatePlanApply", started("a-1"))
    service.fake.script("SubscribeLogs", Stream([plan_done(plan_as_yaml="p: 1\n", can_auto_apply=True), SUCCESS]),
                        Stream([SUCCESS]))
    done = run(corvane_bin, service, "table", "create", "t", "--search-uri", "s3://b/", "--priority", "2")
    assert done.returncode == 0, done.stderr
    assert done.stdout == ""
    apply = service.fake.calls_of("TableCreatePlanApply")[0].decoded()
    assert apply.plan_as_yaml == "p: 1\n"
    assert apply.job_request_common.priority == 2


def test_create_stops_at_schema_conflicts(corvane_bin, service):
    service.fake.script("TableCreatePlan", started())
    service.fake.script("SubscribeLogs", Stream([plan_done(plan_as_yaml="p", can_auto_apply=False), SUCCESS]))
    done = run(corvane_bin, service, "table", "create", "t", "--search-uri", "s3://b/")
    assert done.returncode == 1
    assert error_report(done) == ("Error: plan has schema conflicts and cannot be auto-applied; use "
                                  "`table create-plan` and `table create-plan-apply` instead\n")
    assert not service.fake.calls_of("TableCreatePlanApply")


def test_create_plan_apply_reads_the_file_or_the_pipe(corvane_bin, service, tmp_path):
    plan = tmp_path / "plan.yaml"
    plan.write_text("from: file\n")
    service.fake.script("TableCreatePlanApply", started(), started())
    service.fake.script("SubscribeLogs", Stream([SUCCESS]), Stream([SUCCESS]))
    done = run(corvane_bin, service, "table", "create-plan-apply", "--plan", str(plan), input="from: pipe\n")
    assert done.returncode == 0, done.stderr
    done = run(corvane_bin, service, "table", "create-plan-apply", input="from: pipe\n")
    assert done.returncode == 0, done.stderr
    sent = [c.decoded().plan_as_yaml for c in service.fake.calls_of("TableCreatePlanApply")]
    assert sent == ["from: file\n", "from: pipe\n"]


def test_create_plan_apply_refuses_a_plan_that_is_not_utf8(corvane_bin, service, tmp_path):
    plan = tmp_path / "plan.yaml"
    plan.write_bytes(b"a: \xff\n")
    done = run(corvane_bin, service, "table", "create-plan-apply", "--plan", str(plan))
    assert done.returncode == 1
    assert error_report(done) == "Error: stream did not contain valid UTF-8\n"
    assert not service.fake.calls_of("TableCreatePlanApply")
