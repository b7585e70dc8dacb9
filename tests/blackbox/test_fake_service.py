"""The fake service itself: scripting, recording, canned catalog, standalone run."""

import gzip
import http.client
import json
import os
import pathlib
import signal
import subprocess
import sys

import pytest

from fake_service import UNMATCHED_STATUS, CannedCatalog, Reply

TESTS = pathlib.Path(__file__).resolve().parents[1]


def call(fake, method, target, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", fake.rest.port, timeout=10)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, dict(resp.getheaders()), resp.read()
    finally:
        conn.close()


def test_records_requests_and_answers_scripts_in_order(fake_service):
    rest = fake_service.rest
    rest.on("DELETE", "/catalog/v0/tags/release%2F1", Reply.data({"name": "release/1", "hash": "h"}),
            Reply.error("TAG_NOT_FOUND", context={"tag_name": "release/1"}, status=404))
    for expected in (200, 404, 404):  # the last scripted reply repeats
        status, _, _ = call(fake_service, "DELETE", "/catalog/v0/tags/release%2F1?", b"{}",
                            {"authorization": "Bearer k", "content-type": "application/json"})
        assert status == expected
    first = rest.requests[0]
    assert (first.method, first.path, first.query, first.body) == ("DELETE", "/catalog/v0/tags/release%2F1", "", b"{}")
    assert first.header("Authorization") == "Bearer k"
    rest.assert_all_matched()


def test_unmatched_requests_fail_loudly(fake_service):
    status, _, body = call(fake_service, "GET", "/catalog/v0/nothing")
    assert status == UNMATCHED_STATUS
    assert b"GET /catalog/v0/nothing" in body
    with pytest.raises(AssertionError, match="unscripted requests"):
        fake_service.rest.assert_all_matched()
    with pytest.raises(AssertionError, match="unscripted requests"):
        fake_service.assert_all_scripted()
    fake_service.rest.reset()  # seen; the fixture's own check at teardown passes


def test_queue_answers_once_then_routes_take_over(fake_service):
    rest = fake_service.rest
    CannedCatalog().install(rest)
    rest.enqueue(Reply.json({"queued": True}, status=503))
    auth = {"authorization": "Bearer k"}
    assert call(fake_service, "GET", "/catalog/v0/branches?", headers=auth)[0] == 503
    status, _, body = call(fake_service, "GET", "/catalog/v0/branches?", headers=auth)
    assert status == 200
    assert [b["name"] for b in json.loads(body)["data"]] == ["main", "dev"]


@pytest.mark.parametrize("reply", [Reply.close(), Reply.garbage(b"not http\r\n\r\n")], ids=["close", "garbage"])
def test_broken_replies_break_the_exchange(fake_service, reply):
    fake_service.rest.enqueue(reply)
    with pytest.raises((http.client.HTTPException, ConnectionError)):
        call(fake_service, "GET", "/catalog/v0/branches?")
    assert fake_service.rest.last().path == "/catalog/v0/branches"


def test_gzip_replies(fake_service):
    fake_service.rest.on("GET", "/z", Reply.json({"data": 1}, gzip=True))
    _, headers, body = call(fake_service, "GET", "/z")
    assert headers["content-encoding"] == "gzip"
    assert json.loads(gzip.decompress(body)) == {"data": 1}


def test_canned_catalog_pages_and_writes(fake_service):
    rest = fake_service.rest
    CannedCatalog(api_key="k").install(rest)
    auth = {"authorization": "Bearer k"}
    assert call(fake_service, "GET", "/catalog/v0/tags?")[0] == 401

    status, _, body = call(fake_service, "GET", "/catalog/v0/refs/main/commits?max_records=2", headers=auth)
    page = json.loads(body)
    assert status == 200 and len(page["data"]) == 2 and page["metadata"]["pagination_token"] == "2"
    status, _, body = call(fake_service, "GET", "/catalog/v0/refs/main/commits?pagination_token=2", headers=auth)
    assert len(json.loads(body)["data"]) == 1 and json.loads(body)["metadata"]["pagination_token"] is None

    status, _, body = call(fake_service, "POST", "/catalog/v0/branches/dev/namespaces",
                           b'{"namespace_name":"a/b"}', auth)
    assert status == 200 and json.loads(body)["ref"]["name"] == "dev"
    status, _, body = call(fake_service, "DELETE", "/catalog/v0/branches/dev/namespaces/a%2Fb", b"{}", auth)
    assert status == 200 and json.loads(body)["ref"]["type"] == "BRANCH"
    status, _, body = call(fake_service, "GET", "/catalog/v0/refs/v1.0/tables/nope?", headers=auth)
    assert status == 404 and json.loads(body)["error"]["type"] == "TABLE_NOT_FOUND"


@pytest.mark.parametrize("form,stop", [("module", "stdin"), ("module", "SIGTERM"), ("module", "SIGINT"),
                                       ("directory", "stdin")])
def test_standalone_run_prints_ports_and_serves(form, stop):
    if form == "module":  # python -m fake_service, from tests/
        args, cwd, env = [sys.executable, "-m", "fake_service"], TESTS, dict(os.environ, PYTHONPATH=str(TESTS))
    else:  # python tests/fake_service, from the repository's root
        args, cwd, env = [sys.executable, str(TESTS / "fake_service")], TESTS.parent, dict(os.environ)
        env.pop("PYTHONPATH", None)
    if stop == "stdin":
        args.append("--until-stdin-closes")
    proc = subprocess.Popen(args, cwd=cwd, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(proc.stdout.readline())
        conn = http.client.HTTPConnection("127.0.0.1", ports["rest"], timeout=10)
        auth = {"authorization": "Bearer any", "content-type": "application/json"}

        def exchange(method, target, body=None):
            conn.request(method, target, body=body, headers=auth)
            resp = conn.getresponse()
            return resp.status, json.loads(resp.read())

        status, reply = exchange("GET", "/catalog/v0/branches/main")
        assert status == 200 and reply["data"]["name"] == "main"
        # The writes of a tour change what later reads see.
        assert exchange("POST", "/catalog/v0/branches", b'{"branch_name":"tour","from_ref":"main"}')[0] == 200
        status, reply = exchange("POST", "/catalog/v0/branches/tour/namespaces", b'{"namespace_name":"staging"}')
        assert status == 200 and reply["ref"]["name"] == "tour"
        status, reply = exchange("POST", "/catalog/v0/refs/tour/merge/main", b"{}")
        assert status == 200 and reply["ref"]["name"] == "main"
        status, reply = exchange("GET", "/catalog/v0/refs/main/namespaces?")
        assert [n["name"] for n in reply["data"]] == ["analytics", "default", "staging"]
        conn.close()
    finally:
        if stop == "stdin":
            proc.stdin.close()
        else:
            proc.send_signal(getattr(signal, stop))
        assert proc.wait(timeout=30) == 0
        if stop != "stdin":
            proc.stdin.close()


@pytest.mark.parametrize("method,target,body,status,code", [
    # Taking another ref's name must not drop that ref.
    ("PATCH", "/catalog/v0/branches/dev", b'{"branch_name":"main"}', 409, "BRANCH_EXISTS"),
    ("PATCH", "/catalog/v0/branches/dev", b'{"branch_name":"v1.0"}', 409, "BRANCH_EXISTS"),
    ("PATCH", "/catalog/v0/tags/v1.0", b'{"tag_name":"main"}', 409, "TAG_EXISTS"),
    ("PATCH", "/catalog/v0/branches/dev", b'{"branch_name":"dev"}', 200, None),
    # Bodies of the wrong shape are refused in the service's own envelope.
    ("POST", "/catalog/v0/branches", b'["x"]', 400, "BAD_REQUEST"),
    ("POST", "/catalog/v0/branches/dev/namespaces", b'"x"', 400, "BAD_REQUEST"),
    ("POST", "/catalog/v0/refs/dev/merge/main", b'[]', 400, "BAD_REQUEST"),
], ids=["branch onto branch", "branch onto tag", "tag onto branch", "same name", "array body",
        "string body", "merge with array body"])
def test_canned_catalog_refuses_conflicting_writes(fake_service, method, target, body, status, code):
    CannedCatalog().install(fake_service.rest)
    auth = {"authorization": "Bearer k", "content-type": "application/json"}
    got, _, reply = call(fake_service, method, target, body, auth)
    assert got == status
    if code is not None:
        assert json.loads(reply)["error"]["type"] == code
    refs = []
    for listing in ("branches", "tags"):
        _, _, page = call(fake_service, "GET", f"/catalog/v0/{listing}?", headers=auth)
        refs += [r["name"] for r in json.loads(page)["data"]]
    assert sorted(refs) == ["dev", "main", "v1.0"]

