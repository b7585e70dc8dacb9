"""One port for the whole fake service, as the real service has one endpoint.

The program talks REST (HTTP/1.1) and gRPC (HTTP/2) to the same API endpoint.
The fake's parts are separate servers, so this front door accepts each
connection, peeks at its first bytes and relays it to the part that speaks
that protocol: the HTTP/2 connection preface goes to the job service, anything
else to the REST API.
"""

from __future__ import annotations

import socket
import threading
from typing import Callable, Optional

HTTP2_PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"


class FrontDoor:
    def __init__(self, route: Callable[[bool], Optional[int]]) -> None:
        """`route(is_http2)` names the local port to relay to, or None to refuse."""
        self._route = route
        self._sock: Optional[socket.socket] = None
        self._thread: Optional[threading.Thread] = None
        self._conns: set[socket.socket] = set()
        self._lock = threading.Lock()
        self.port = 0

    def start(self) -> int:
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", 0))
        sock.listen(64)
        self._sock = sock
        self.port = sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept, name="front-door", daemon=True)
        self._thread.start()
        return self.port

    def stop(self) -> None:
        if self._sock is None:
            return
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._sock.close()
        self._sock = None
        with self._lock:
            conns = list(self._conns)
        for c in conns:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()
        if self._thread is not None:
            self._thread.join(timeout=5)

    def _accept(self) -> None:
        while self._sock is not None:
            try:
                client, _ = self._sock.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _track(self, *socks: socket.socket) -> None:
        with self._lock:
            self._conns.update(socks)

    def _untrack(self, *socks: socket.socket) -> None:
        with self._lock:
            self._conns.difference_update(socks)

    def _relay(self, client: socket.socket) -> None:
        self._track(client)
        upstream: Optional[socket.socket] = None
        try:
            head = b""
            # Read just enough to tell the protocols apart (a client may send
            # its first bytes in pieces).
            while len(head) < len(HTTP2_PREFACE) and HTTP2_PREFACE.startswith(head):
                chunk = client.recv(len(HTTP2_PREFACE) - len(head))
                if not chunk:
                    break
                head += chunk
            port = self._route(head == HTTP2_PREFACE)
            if port is None or not head:
                return
            upstream = socket.create_connection(("127.0.0.1", port))
            self._track(upstream)
            upstream.sendall(head)
            back = threading.Thread(target=_pump, args=(upstream, client), daemon=True)
            back.start()
            _pump(client, upstream)
            back.join()
        except OSError:
            pass
        finally:
            for s in (client, upstream):
                if s is not None:
                    self._untrack(s)
                    s.close()


def _pump(src: socket.socket, dst: socket.socket) -> None:
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    finally:
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass
