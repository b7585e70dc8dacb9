"""Client.info against the scripted job service."""

from __future__ import annotations

import time

import pytest

from client_fixtures import API_KEY, clean_env, client_for, job_service  # noqa: F401
from fake_service import commander

internal = pytest.importorskip("corvane._internal")
CorvaneError = internal.exceptions.CorvaneError

FULL = {
    "user": "ignored", "clientVersion": "1.2.3", "serverVersion": "9",
    "userInfo": {"id": "u-1", "username": "ada", "firstName": "Ada", "lastName": ""},
    "organizationInfo": {"id": "o-1", "name": "Analytical \"Engines\"", "slug": "ae",
                         "defaultParameterSecretKey": "key-1"},
    "runners": [{"hostname": "runner-a", "publicKey": "secret-ish"}, {"hostname": "runner-b"}],
}


def test_info_reads_the_account(job_service, clean_env, monkeypatch):
    job_service.commander.script("GetCorvaneInfo", commander.Message(FULL))
    info = client_for(job_service, monkeypatch).info()
    assert info.client_version == "1.2.3"
    assert (info.user.id, info.user.username, info.user.full_name) == ("u-1", "ada", "Ada ")
    org = info.organization
    assert (org.id, org.slug, org.default_parameter_secret_key, org.default_parameter_secret_public_key) == (
        "o-1", "ae", "key-1", None)
    assert [r.hostname for r in info.runners] == ["runner-a", "runner-b"]
    assert not hasattr(info.runners[0], "public_key")
    assert repr(info) == 'InfoState(user="ada", organization="Analytical \\"Engines\\"")'
    call = job_service.commander.calls_of("GetCorvaneInfo")[0]
    assert call.header("authorization") == f"Bearer {API_KEY}"
    assert call.header("traceparent") is None


def test_an_empty_reply_has_no_user_or_organisation(job_service, clean_env, monkeypatch):
    job_service.commander.script("GetCorvaneInfo", commander.Message({}))
    info = client_for(job_service, monkeypatch).info()
    assert (info.user, info.organization, info.runners) == (None, None, [])
    assert repr(info) == 'InfoState(user="", organization="")'


@pytest.mark.parametrize("client_timeout, call_timeout, low, high", [
    (None, None, 20, 31),      # the Client's own time-out (30 s)
    (None, 5, 3, 6),           # this call only
    (0, None, 10**6, None),    # 0: no limit at all, not an expired deadline
    (7, 0, 10**6, None),
])
def test_time_outs(job_service, clean_env, monkeypatch, client_timeout, call_timeout, low, high):
    job_service.commander.script("GetCorvaneInfo", commander.Message({}))
    kwargs = {} if client_timeout is None else {"client_timeout": client_timeout}
    client = client_for(job_service, monkeypatch, **kwargs)
    client.info() if call_timeout is None else client.info(client_timeout=call_timeout)
    remaining = job_service.commander.calls_of("GetCorvaneInfo")[0].time_remaining
    assert remaining >= low and (high is None or remaining <= high)


@pytest.mark.parametrize("reply, message", [
    (commander.Abort(7, "no access"),
     "code: 'The caller does not have permission to execute the specified operation', message: \"no access\""),
    (commander.Abort(14), "code: 'The service is currently unavailable'"),
    (commander.NoMessage(), "code: 'Internal error', message: \"Missing response message.\""),
    (commander.Raw(b"\xff\xff\xff"), "code: 'Internal error', message: "),
])
def test_failures_raise_the_status_text(job_service, clean_env, monkeypatch, reply, message):
    job_service.commander.script("GetCorvaneInfo", reply)
    with pytest.raises(CorvaneError) as caught:
        client_for(job_service, monkeypatch).info()
    assert type(caught.value) is CorvaneError
    assert str(caught.value).startswith(message)


def test_a_silent_service_ends_at_the_time_out(job_service, clean_env, monkeypatch):
    job_service.commander.script("GetCorvaneInfo", commander.Hang())
    client = client_for(job_service, monkeypatch)
    started = time.monotonic()
    with pytest.raises(CorvaneError) as caught:
        client.info(client_timeout=1)
    assert time.monotonic() - started < 10
    assert str(caught.value).startswith("code: 'Deadline expired before operation could complete'")


@pytest.mark.parametrize("value, error", [(-1, OverflowError), ("5", TypeError), (2**64, OverflowError)])
def test_a_wrong_time_out_is_refused_before_calling(job_service, clean_env, monkeypatch, value, error):
    with pytest.raises(error) as caught:
        client_for(job_service, monkeypatch).info(client_timeout=value)
    assert str(caught.value).startswith("argument 'client_timeout': ")
    assert job_service.commander.calls == []
