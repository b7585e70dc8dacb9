"""The fake service itself: scripting, recording, canned catalog, standalone run."""

import gzip
import http.client
import json
import os
import pathlib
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


def test_standalone_run_prints_ports_and_serves():
    env = dict(os.environ, PYTHONPATH=str(TESTS))
    proc = subprocess.Popen([sys.executable, "-m", "fake_service", "--until-stdin-closes"], cwd=TESTS, env=env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        ports = json.loads(proc.stdout.readline())
        conn = http.client.HTTPConnection("127.0.0.1", ports["rest"], timeout=10)
        conn.request("GET", "/catalog/v0/branches/main", headers={"authorization": "Bearer any"})
        resp = conn.getresponse()
        assert resp.status == 200 and json.loads(resp.read())["data"]["name"] == "main"
        conn.close()
    finally:
        proc.stdin.close()
        assert proc.wait(timeout=30) == 0
