"""The fake of the service's REST API: records every request, answers from a script.

A reply is chosen in this order:
1. the replies scripted with ``on(method, path, ...)`` for that exact method and
   raw path (the path as sent, percent escapes included, without the query);
2. the one-shot replies of ``enqueue(...)``, in order, whatever the path;
3. handlers registered with ``route(method, pattern, handler)`` (the canned
   catalog uses these);
4. otherwise the request is answered 599 and recorded as unmatched, so a test
   that forgot to script a reply fails on ``assert_all_matched``.
"""

from __future__ import annotations

import dataclasses
import gzip
import http.server
import json
import re
import sys
import threading
import urllib.parse
from typing import Any, Callable, Optional, Union

UNMATCHED_STATUS = 599


@dataclasses.dataclass
class RecordedRequest:
    method: str
    target: str  # as sent: path and query
    path: str  # raw, escapes kept, up to "?"
    query: Optional[str]  # raw, after "?"; None when the target has no "?"
    headers: list[tuple[str, str]]  # names lower-cased, in order
    body: bytes
    matched: bool = True

    def header(self, name: str) -> Optional[str]:
        name = name.lower()
        for key, value in self.headers:
            if key == name:
                return value
        return None

    def json(self) -> Any:
        return json.loads(self.body)

    def query_pairs(self) -> list[tuple[str, str]]:
        """The decoded query pairs in order, blank values kept."""
        if not self.query:
            return []
        return urllib.parse.parse_qsl(self.query, keep_blank_values=True)


@dataclasses.dataclass
class Reply:
    status: int = 200
    body: bytes = b""
    headers: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    # "reply", "close" (drop the connection unanswered), "stall" (never answer
    # until the fake stops) or "garbage" (write ``body`` raw, then close).
    action: str = "reply"
    gzip: bool = False

    @classmethod
    def json(cls, payload: Any, status: int = 200, **kwargs) -> "Reply":
        body = json.dumps(payload, separators=(",", ":")).encode()
        return cls(status, body, [("content-type", "application/json")], **kwargs)

    @classmethod
    def data(cls, data: Any, *, token: Optional[str] = None, ref: Any = None, status: int = 200) -> "Reply":
        """A data envelope: the payload, its metadata and the optional ref."""
        envelope: dict[str, Any] = {"data": data, "metadata": {"pagination_token": token}}
        if ref is not None:
            envelope["ref"] = ref
        return cls.json(envelope, status)

    @classmethod
    def error(cls, code: str, message: Optional[str] = None, context: Any = None, status: int = 400) -> "Reply":
        """An error envelope with the given upper-case code."""
        error: dict[str, Any] = {"type": code}
        if message is not None:
            error["message"] = message
        if context is not None:
            error["context"] = context
        return cls.json({"error": error}, status)

    @classmethod
    def close(cls) -> "Reply":
        return cls(action="close")

    @classmethod
    def stall(cls) -> "Reply":
        return cls(action="stall")

    @classmethod
    def garbage(cls, raw: bytes) -> "Reply":
        return cls(body=raw, action="garbage")


Handler = Callable[..., Reply]
ReplySource = Union[Reply, Callable[[RecordedRequest], Reply]]


class _Route:
    def __init__(self, method: str, pattern: str, handler: Handler):
        self.method = method
        # "{name}" matches one raw path segment; handlers get it decoded.
        regex = re.sub(r"\\\{(\w+)\\\}", r"(?P<\1>[^/]+)", re.escape(pattern))
        self.regex = re.compile("^" + regex + "$")
        self.handler = handler


class _QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up (a time-out, a test that stopped reading) is
        # not news; anything else still prints its traceback.
        if isinstance(sys.exc_info()[1], ConnectionError):
            return
        super().handle_error(request, client_address)


class FakeRest:
    """A REST server on 127.0.0.1 with a free port, for one test or one session."""

    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._scripts: dict[tuple[str, str], list[ReplySource]] = {}
        self._queue: list[ReplySource] = []
        self._routes: list[_Route] = []
        self.requests: list[RecordedRequest] = []
        self._server: Optional[http.server.ThreadingHTTPServer] = None
        self._thread: Optional[threading.Thread] = None

    # ------------------------------------------------------------ lifecycle
    def start(self) -> "FakeRest":
        fake = self
        self._stopping.clear()  # a fake started again stalls again

        class RequestHandler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, format, *args):  # noqa: A002 - quiet by design
                pass

            def _serve(self):
                fake._answer(self)

            do_GET = do_POST = do_PATCH = do_DELETE = do_PUT = do_HEAD = _serve

        server = _QuietServer(("127.0.0.1", 0), RequestHandler)
        server.daemon_threads = True
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="fake-rest", daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stopping.set()  # releases stalled handlers
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._server = None
        if self._thread is not None:
            self._thread.join()
            self._thread = None

    @property
    def port(self) -> int:
        assert self._server is not None, "start() the fake first"
        return self._server.server_address[1]

    @property
    def url(self) -> str:
        return f"http://127.0.0.1:{self.port}"

    # ------------------------------------------------------------ scripting
    def on(self, method: str, path: str, *replies: ReplySource) -> None:
        """Scripts replies for one method and raw path; the last one repeats."""
        assert replies, "script at least one reply"
        with self._lock:
            self._scripts.setdefault((method.upper(), path), []).extend(replies)

    def enqueue(self, *replies: ReplySource) -> None:
        """One-shot replies for the next requests, whatever their path."""
        with self._lock:
            self._queue.extend(replies)

    def route(self, method: str, pattern: str, handler: Handler) -> None:
        """Registers ``handler(request, **segments)`` for a path pattern such as
        "/catalog/v0/branches/{branch}"; segments are percent-decoded."""
        with self._lock:
            self._routes.append(_Route(method.upper(), pattern, handler))

    def reset(self) -> None:
        """Forgets scripts, queue and recorded requests; routes stay."""
        with self._lock:
            self._scripts.clear()
            self._queue.clear()
            self.requests.clear()

    # ------------------------------------------------------------ inspection
    @property
    def unmatched(self) -> list[RecordedRequest]:
        with self._lock:
            return [r for r in self.requests if not r.matched]

    def assert_all_matched(self) -> None:
        missing = self.unmatched
        assert not missing, "unscripted requests: " + ", ".join(f"{r.method} {r.target}" for r in missing)

    def last(self) -> RecordedRequest:
        with self._lock:
            assert self.requests, "no request was received"
            return self.requests[-1]

    # ------------------------------------------------------------ serving
    def _choose(self, request: RecordedRequest) -> Optional[Reply]:
        with self._lock:
            script = self._scripts.get((request.method, request.path))
            if script:
                chosen = script.pop(0) if len(script) > 1 else script[0]
            elif self._queue:
                chosen = self._queue.pop(0)
            else:
                chosen = None
                for route in self._routes:
                    match = route.regex.match(request.path) if route.method == request.method else None
                    if match:
                        segments = {k: urllib.parse.unquote(v) for k, v in match.groupdict().items()}
                        handler = route.handler
                        chosen = lambda req, h=handler, s=segments: h(req, **s)  # noqa: E731
                        break
        if chosen is None:
            return None
        return chosen(request) if callable(chosen) else chosen

    def _answer(self, h: http.server.BaseHTTPRequestHandler) -> None:
        target = h.path
        path, sep, query = target.partition("?")
        length = int(h.headers.get("content-length") or 0)
        body = h.rfile.read(length) if length else b""
        request = RecordedRequest(
            method=h.command,
            target=target,
            path=path,
            query=query if sep else None,
            headers=[(k.lower(), v) for k, v in h.headers.items()],
            body=body,
        )
        with self._lock:
            self.requests.append(request)
        try:
            reply = self._choose(request)
        except Exception as exc:  # a broken handler must fail the test, not hang it
            reply = Reply(500, f"fake handler failed: {exc!r}".encode(), [("content-type", "text/plain")])
        if reply is None:
            request.matched = False
            reply = Reply(
                UNMATCHED_STATUS,
                f"no reply scripted for {request.method} {target}".encode(),
                [("content-type", "text/plain")],
            )
        self._write(h, reply)

    def _write(self, h: http.server.BaseHTTPRequestHandler, reply: Reply) -> None:
        if reply.action == "close":
            h.close_connection = True
            return
        if reply.action == "stall":
            self._stopping.wait()
            h.close_connection = True
            return
        if reply.action == "garbage":
            h.wfile.write(reply.body)
            h.wfile.flush()
            h.close_connection = True
            return
        body = gzip.compress(reply.body, mtime=0) if reply.gzip else reply.body
        h.send_response(reply.status)
        for key, value in reply.headers:
            h.send_header(key, value)
        if reply.gzip:
            h.send_header("content-encoding", "gzip")
        h.send_header("content-length", str(len(body)))
        h.end_headers()
        if h.command != "HEAD":
            h.wfile.write(body)
