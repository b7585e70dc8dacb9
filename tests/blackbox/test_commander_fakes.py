"""The fakes that stand in for the commander and the Flight server behave as
the C++ tests and the front ends' tests rely on."""

from __future__ import annotations

import grpc
import pyarrow as pa
import pyarrow.flight as flight
import pytest

from fake_service import commander, protos

pytest_plugins = ["fixtures_commander"]


def call(fake, method: str, request: bytes = b"", metadata=(), timeout: float = 5.0) -> bytes:
    with grpc.insecure_channel(f"127.0.0.1:{fake.port}") as channel:
        stub = channel.unary_unary(f"/{commander.SERVICE}/{method}")
        return stub(request, metadata=metadata, timeout=timeout)


def test_scripted_replies_are_served_in_order_and_calls_recorded(fake_commander):
    pb2 = protos.commander_pb2()
    fake_commander.script("QueryRun", commander.Message({"job_response_common": {"job_id": "j1"}}),
                          commander.Raw(b"\x1a\x01\xff"))
    request = pb2.QueryRunRequest(sql_query="select 1").SerializeToString()
    first = pb2.QueryRunResponse.FromString(call(fake_commander, "QueryRun", request, [("traceparent", "00-x")]))
    assert first.job_response_common.job_id == "j1"
    assert call(fake_commander, "QueryRun") == b"\x1a\x01\xff"
    calls = fake_commander.calls_of("QueryRun")
    assert [c.decoded().sql_query for c in calls] == ["select 1", ""]
    assert calls[0].header("traceparent") == "00-x"


@pytest.mark.parametrize("reply, code", [
    (commander.Abort(5, "no such job"), grpc.StatusCode.NOT_FOUND),
    (commander.Hang(), grpc.StatusCode.DEADLINE_EXCEEDED),
    (None, grpc.StatusCode.UNIMPLEMENTED),
])
def test_failures_and_unscripted_calls(fake_commander, reply, code):
    if reply is not None:
        fake_commander.script("GetJobs", reply)
    with pytest.raises(grpc.RpcError) as err:
        call(fake_commander, "GetJobs", timeout=0.5)
    assert err.value.code() == code
    assert bool(fake_commander.unscripted) == (reply is None)
    if reply is None:
        with pytest.raises(AssertionError, match="unscripted calls: GetJobs"):
            fake_commander.assert_all_scripted()
        fake_commander.reset()  # seen; the fixture's own check at teardown passes


def test_flight_fake_serves_tables_and_records_headers(flight_server_factory):
    tables = [pa.table({"n": [1, 2]}), pa.table({"n": [3]})]
    server = flight_server_factory(tables)
    client = flight.connect(f"grpc://127.0.0.1:{server.port}")
    options = flight.FlightCallOptions(headers=[(b"authorization", b"Bearer t")])
    infos = list(client.list_flights(b'{"max_rows":null}', options=options))
    rows = [client.do_get(e.ticket, options=options).read_all().column("n").to_pylist()
            for info in infos for e in info.endpoints]
    assert rows == [[1, 2], [3]]
    list(client.do_action(flight.Action("shutdown", b""), options=options))
    snapshot = server.snapshot()
    assert snapshot["criteria"] == ['{"max_rows":null}']
    assert snapshot["actions"] == ["shutdown"]
    assert all(c["headers"]["authorization"] == ["Bearer t"] for c in snapshot["calls"])


def test_one_endpoint_serves_rest_and_the_job_service():
    import json
    import urllib.request

    from fake_service import FakeService, Reply

    with FakeService() as fake:
        job_service = fake.add("commander", commander.FakeCommander())
        job_service.script("GetCorvaneInfo", commander.Message({}))
        port = int(fake.endpoint.rsplit(":", 1)[1])
        with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
            stub = channel.unary_unary(f"/{commander.SERVICE}/GetCorvaneInfo")
            assert stub(b"", timeout=5) == b""
        assert [c.method for c in job_service.calls] == ["GetCorvaneInfo"]
        fake.rest.on("GET", "/catalog/v0/branches", Reply.json({"data": []}))
        with urllib.request.urlopen(fake.endpoint + "/catalog/v0/branches", timeout=5) as reply:
            assert json.load(reply) == {"data": []}
