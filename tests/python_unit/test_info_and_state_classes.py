"""The information classes of `_internal` and the state submodule's classes."""

import datetime

import pytest

import corvane._internal as internal
from corvane._internal import schema, state
from records import make

ORG = {"id": "o1", "name": "Acme", "slug": "acme"}
USER = {"id": "u1", "username": "ann", "first_name": "Ann", "last_name": "Lee"}


def test_info_state():
    info = make("InfoState", client_version="0.2.0", organization=ORG, user=USER,
                runners=[{"hostname": "r1"}, {"hostname": "r2"}])
    assert info.client_version == "0.2.0"
    assert [r.hostname for r in info.runners] == ["r1", "r2"]
    assert repr(info.runners[0]) == 'RunnerNodeInfo(hostname="r1")'
    assert info.user is not info.user and info.user.username == "ann"
    assert repr(info) == 'InfoState(user="ann", organization="Acme")'
    org = info.organization
    assert (org.slug, org.default_parameter_secret_key, org.default_parameter_secret_public_key) == ("acme", None, None)
    assert repr(org) == 'OrganizationInfo(id="o1", name="Acme")'
    assert type(info).__module__ == "corvane" and type(info).__doc__ is None
    assert internal.InfoState is type(info)


def test_info_state_without_user_organisation_or_runners():
    info = make("InfoState", client_version="0.2.0")
    assert (info.user, info.organization, info.runners) == (None, None, [])
    assert repr(info) == 'InfoState(user="", organization="")'


@pytest.mark.parametrize("first, last, full", [("Ann", "Lee", "Ann Lee"), ("", "Lee", " Lee"), (" A ", "", " A  ")])
def test_user_full_name_is_not_trimmed(first, last, full):
    user = make("UserInfo", **{**USER, "first_name": first, "last_name": last})
    assert user.full_name == full
    assert repr(user) == f'UserInfo(username="ann", name="{full}")'


# ---------------------------------------------------------------- states

def test_run_state():
    s = make("RunState", job_id="abc", job_status="SUCCESS", started_at_ns=1_000_000_000,
             ended_at_ns=3_500_000_000, tasks_started={"t1": [1700000000, 0]},
             user_logs=[{"level": 2, "message": "careful"}],
             ctx={"ref": "main", "namespace": "ns", "dry_run": True, "preview": "head"})
    assert (s.duration_ns, s.duration) == (2_500_000_000, 2.5)
    assert repr(s) == str(s) == 'RunState(job_id=Some("abc"), status=Some("SUCCESS"), error=None)'
    assert s.tasks_started == {"t1": datetime.datetime(2023, 11, 14, 22, 13, 20, tzinfo=datetime.timezone.utc)}
    assert s.tasks_stopped == {}
    assert [e.level for e in s.user_logs] == [schema.JobLogLevel.WARN]
    ctx = s.ctx
    assert ctx is not s.ctx
    assert (ctx.ref, ctx.namespace, ctx.dry_run, ctx.debug, ctx.preview) == ("main", "ns", True, False, "head")
    assert repr(ctx) == 'RunExecutionContext(ref="main", namespace="ns")'


def test_run_that_has_not_ended():
    s = make("RunState", job_id='a"b', started_at_ns=5)
    assert (s.ended_at_ns, s.duration, s.duration_ns, s.error) == (None, None, None, None)
    assert repr(s) == 'RunState(job_id=Some("a\\"b"), status=None, error=None)'


def test_run_duration_wraps_instead_of_failing():
    s = make("RunState", started_at_ns=-(2**63), ended_at_ns=2**63 - 1)
    assert s.duration_ns == -1


def test_table_plan_states():
    plan = make("TableCreatePlanState", job_id="p", job_status="SUCCESS", can_auto_apply=True, plan="a: 1\n",
                files_to_be_imported=["s3://b/1.parquet"],
                ctx={"branch_name": "main", "table_name": "t", "table_replace": True, "namespace": "ns",
                     "search_string": "s3://b/*"})
    assert repr(plan) == 'TableCreatePlanState(job_id=Some("p"), status=Some("SUCCESS"), can_auto_apply=true)'
    assert (plan.plan, plan.files_to_be_imported, plan.error) == ("a: 1\n", ["s3://b/1.parquet"], None)
    ctx = plan.ctx
    assert (ctx.table_replace, ctx.table_partitioned_by, ctx.search_string) == (True, None, "s3://b/*")
    assert repr(ctx).startswith("<corvane.state.TableCreatePlanContext object at ")
    applied = make("TableCreatePlanApplyState", job_id="q", error="nope")
    assert repr(applied) == 'TableCreatePlanApplyState(job_id=Some("q"), status=None)'
    assert applied.error == "nope"


def test_import_and_external_table_states():
    imported = make("TableDataImportState", job_id="i", job_status="FAILED", error="e",
                    ctx={"table_name": "t", "best_effort": True, "transformation_query": "select 1"})
    assert repr(imported) == 'TableDataImportState(job_id=Some("i"), status=Some("FAILED"))'
    ctx = imported.ctx
    assert (ctx.table_name, ctx.best_effort, ctx.continue_on_error, ctx.transformation_query) == (
        "t", True, False, "select 1")
    assert repr(ctx).startswith("<corvane.state.TableDataImportContext object at ")
    external = make("ExternalTableCreateState", ctx={"branch_name": "b", "table_name": "x", "namespace": "n"})
    assert repr(external) == "ExternalTableCreateState(job_id=None, status=None)"
    assert (external.ctx.branch_name, external.ctx.namespace) == ("b", "n")


def test_state_classes_and_docs():
    assert state.RunState.__module__ == "corvane.state"
    assert state.RunState.duration.__doc__ == "Duration in seconds, or None if the run hasn't ended."
    assert state.TableCreatePlanState.__doc__.startswith("The result of a `Client.plan_table_creation` call.\n\n")
    assert state.TableCreatePlanState.__doc__.endswith("modified_plan = yaml.dump(plan)\n```")
    for cls in (state.RunState, state.TableDataImportContext):
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
