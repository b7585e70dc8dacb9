"""A scripted fake of the commander job service on grpcio.

Each method answers from a queue of scripted replies; every call is recorded
with its metadata and request bytes. A call that nobody scripted fails with
UNIMPLEMENTED and is recorded, so tests notice requests they did not expect.

Replies are raw bytes on the wire (no serializer), so a script can send
anything: a message, garbage, an OK reply without a message, an error status,
or nothing at all until the client gives up.

Used in-process (`FakeCommander`) or as a subprocess driven over stdin/stdout
by the C++ tests (`python -m fake_service.commander`, see `main`).
"""

from __future__ import annotations

import dataclasses
import json
import sys
import threading
import time
from concurrent import futures
from typing import Any

import grpc
from google.protobuf import json_format

from fake_service import protos

SERVICE = "crvn_proto.commander.service.v2.V2CommanderService"

# method -> (request type, response type, server streaming)
METHODS = {
    "GetJobs": ("GetJobsRequest", "GetJobsResponse", False),
    "GetLogs": ("GetLogsRequest", "GetLogsResponse", False),
    "GetJobContext": ("GetJobContextRequest", "GetJobContextResponse", False),
    "TableCreatePlan": ("TableCreatePlanRequest", "TableCreatePlanResponse", False),
    "TableCreatePlanApply": ("TableCreatePlanApplyRequest", "TableCreatePlanApplyResponse", False),
    "TableDataImport": ("TableDataImportRequest", "TableDataImportResponse", False),
    "ExternalTableCreate": ("ExternalTableCreateRequest", "ExternalTableCreateResponse", False),
    "CodeSnapshotRun": ("CodeSnapshotRunRequest", "CodeSnapshotRunResponse", False),
    "QueryRun": ("QueryRunRequest", "QueryRunResponse", False),
    "CancelJob": ("CancelJobRequest", "CancelJobResponse", False),
    "SubscribeLogs": ("SubscribeLogsRequest", "SubscribeLogsResponse", True),
    "GetCorvaneInfo": ("GetCorvaneInfoRequest", "GetCorvaneInfoResponse", False),
}

_CODES = {c.value[0]: c for c in grpc.StatusCode}


# ---------------------------------------------------------------- scripted replies


@dataclasses.dataclass
class Message:
    """A reply message: a protobuf message or a dict in its JSON form."""

    value: Any


@dataclasses.dataclass
class Raw:
    """Bytes sent as the reply message, whatever they are."""

    data: bytes


@dataclasses.dataclass
class Abort:
    """An error status instead of a reply."""

    code: int
    details: str = ""


@dataclasses.dataclass
class NoMessage:
    """Status OK without any message."""


@dataclasses.dataclass
class Hang:
    """Never answer; the call ends when the client gives up or the fake stops."""


@dataclasses.dataclass
class Stream:
    """A server stream: items (Message or Raw) then `end` (None: OK, Abort, Hang),
    with `interval` seconds before each item after the first."""

    items: list
    end: Any = None
    interval: float = 0.0


@dataclasses.dataclass
class Call:
    method: str
    metadata: list[tuple[str, str]]
    request: bytes
    # Seconds left of the call's deadline ("grpc-timeout") when it arrived;
    # without a deadline grpcio reports an immense number.
    time_remaining: float = 0.0

    def header(self, key: str) -> str | None:
        for k, v in self.metadata:
            if k == key:
                return v
        return None

    def decoded(self):
        pb2 = protos.commander_pb2()
        msg = getattr(pb2, METHODS[self.method][0])()
        msg.ParseFromString(self.request)
        return msg


def _encode(method: str, item: Any) -> bytes:
    if isinstance(item, Raw):
        return item.data
    value = item.value if isinstance(item, Message) else item
    if isinstance(value, dict):
        pb2 = protos.commander_pb2()
        name = METHODS[method][1]
        value = json_format.ParseDict(value, getattr(pb2, name)())
    return value.SerializeToString()


def reply_from_json(spec: dict) -> Any:
    """The JSON form used by the subprocess driver (see `main`)."""
    if "message" in spec:
        return Message(spec["message"])
    if "raw_hex" in spec:
        return Raw(bytes.fromhex(spec["raw_hex"]))
    if "abort" in spec:
        code, details = spec["abort"]
        return Abort(code, details)
    if spec.get("no_message"):
        return NoMessage()
    if spec.get("hang"):
        return Hang()
    if "stream" in spec:
        end = spec.get("end")
        if end == "hang":
            end = Hang()
        elif isinstance(end, dict):
            end = reply_from_json(end)
        return Stream([reply_from_json(i) for i in spec["stream"]], end, spec.get("interval", 0.0))
    raise ValueError(f"unknown reply spec: {spec}")


# ---------------------------------------------------------------- server


class FakeCommander:
    """The fake commander. `start()` returns the port on 127.0.0.1."""

    def __init__(self, tls: tuple[bytes, bytes] | None = None) -> None:
        """`tls`: (private key PEM, certificate PEM) to serve over TLS instead of in the clear."""
        self._tls = tls
        self._lock = threading.Lock()
        self._script: dict[str, list] = {}
        self.calls: list[Call] = []
        self.unscripted: list[Call] = []
        self._stopping = threading.Event()
        self._server: grpc.Server | None = None
        self.port = 0

    # scripting -------------------------------------------------------
    def script(self, method: str, *replies: Any) -> None:
        if method not in METHODS:
            raise KeyError(method)
        with self._lock:
            self._script.setdefault(method, []).extend(replies)

    def reset(self) -> None:
        with self._lock:
            self._script.clear()
            self.calls.clear()
            self.unscripted.clear()

    def assert_all_scripted(self) -> None:
        with self._lock:
            missing = list(self.unscripted)
        assert not missing, "unscripted calls: " + ", ".join(c.method for c in missing)

    def calls_of(self, method: str) -> list[Call]:
        with self._lock:
            return [c for c in self.calls if c.method == method]

    # lifecycle -------------------------------------------------------
    def start(self) -> int:
        protos.commander_pb2()  # generate before the first call arrives
        self._server = grpc.server(futures.ThreadPoolExecutor(max_workers=16))
        self._server.add_generic_rpc_handlers([_Handler(self)])
        if self._tls is None:
            self.port = self._server.add_insecure_port("127.0.0.1:0")
        else:
            creds = grpc.ssl_server_credentials([self._tls])
            self.port = self._server.add_secure_port("127.0.0.1:0", creds)
        self._server.start()
        return self.port

    def stop(self) -> None:
        self._stopping.set()
        if self._server is not None:
            self._server.stop(grace=None).wait()
            self._server = None

    @property
    def endpoint(self) -> str:
        scheme = "https" if self._tls else "http"
        return f"{scheme}://127.0.0.1:{self.port}"

    # serving ---------------------------------------------------------
    def _next_reply(self, method: str):
        with self._lock:
            queue = self._script.get(method) or []
            return queue.pop(0) if queue else None

    def _record(self, call: Call, scripted: bool) -> None:
        with self._lock:
            self.calls.append(call)
            if not scripted:
                self.unscripted.append(call)

    def _hang(self, context) -> None:
        done = threading.Event()
        context.add_callback(done.set)
        while not done.is_set() and not self._stopping.is_set():
            done.wait(0.05)


class _Handler(grpc.GenericRpcHandler):
    def __init__(self, fake: FakeCommander) -> None:
        self._fake = fake

    def service(self, details):
        prefix = f"/{SERVICE}/"
        if not details.method.startswith(prefix):
            return None
        method = details.method[len(prefix):]
        if method not in METHODS:
            return None
        metadata = [(k, v if isinstance(v, str) else v.decode("latin-1")) for k, v in details.invocation_metadata]
        reply = self._fake._next_reply(method)
        fake = self._fake

        def record(request: bytes, context) -> None:
            fake._record(Call(method, metadata, request, context.time_remaining()), reply is not None)

        if reply is None:
            def unscripted(request, context):
                record(request, context)
                context.abort(grpc.StatusCode.UNIMPLEMENTED, f"fake commander: no reply scripted for {method}")

            return grpc.unary_unary_rpc_method_handler(unscripted)

        if isinstance(reply, (NoMessage, Stream)):
            items = reply.items if isinstance(reply, Stream) else []
            end = reply.end if isinstance(reply, Stream) else None
            interval = reply.interval if isinstance(reply, Stream) else 0.0

            def stream(request, context):
                record(request, context)
                for i, item in enumerate(items):
                    if i > 0 and interval:
                        time.sleep(interval)
                    yield _encode(method, item)
                if isinstance(end, Abort):
                    context.abort(_CODES[end.code], end.details)
                elif isinstance(end, Hang):
                    fake._hang(context)

            return grpc.unary_stream_rpc_method_handler(stream)

        def unary(request, context):
            record(request, context)
            if isinstance(reply, Abort):
                context.abort(_CODES[reply.code], reply.details)
            if isinstance(reply, Hang):
                fake._hang(context)
                context.abort(grpc.StatusCode.UNAVAILABLE, "fake commander stopped")
            return _encode(method, reply)

        return grpc.unary_unary_rpc_method_handler(unary)


# ---------------------------------------------------------------- subprocess driver


def main() -> None:
    """Serves until stdin closes. Prints {"port": N}, then answers one JSON line
    per command line: {"op": "script", "method": M, "replies": [spec, ...]},
    {"op": "calls"} (-> {"calls": [{"method", "metadata", "request_hex", "time_remaining"}]}),
    {"op": "reset"}."""
    import argparse
    import pathlib

    parser = argparse.ArgumentParser()
    parser.add_argument("--tls-key")
    parser.add_argument("--tls-cert")
    args = parser.parse_args()
    tls = None
    if args.tls_key and args.tls_cert:
        tls = (pathlib.Path(args.tls_key).read_bytes(), pathlib.Path(args.tls_cert).read_bytes())
    fake = FakeCommander(tls)
    port = fake.start()
    print(json.dumps({"port": port}), flush=True)
    try:
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            cmd = json.loads(line)
            op = cmd.get("op")
            if op == "script":
                fake.script(cmd["method"], *[reply_from_json(r) for r in cmd["replies"]])
                out: dict = {"ok": True}
            elif op == "calls":
                with fake._lock:
                    calls = list(fake.calls)
                out = {"calls": [{"method": c.method, "metadata": c.metadata, "request_hex": c.request.hex(),
                                  "time_remaining": c.time_remaining} for c in calls]}
            elif op == "reset":
                fake.reset()
                out = {"ok": True}
            else:
                out = {"error": f"unknown op {op}"}
            print(json.dumps(out), flush=True)
    finally:
        fake.stop()


if __name__ == "__main__":
    main()
