"""FakeService: the servers that stand in for the hosted service in tests.

Each part of the service is one server object with ``start()``, ``stop()`` and
``port``; ``FakeService`` owns them, starts them on 127.0.0.1 with free ports
and stops them in reverse order. The REST API is always there (``rest``);
other parts (the job service, Arrow Flight, the runner) register themselves
with ``add(name, server)`` and are then reachable as attributes.
"""

from __future__ import annotations

from typing import Any, Optional

from .front_door import FrontDoor
from .rest import FakeRest


class FakeService:
    def __init__(self) -> None:
        self._servers: dict[str, Any] = {}
        self._started = False
        self.add("rest", FakeRest())
        # Started after every part and stopped before them (see start/stop).
        self._front = FrontDoor(self._route)

    def add(self, name: str, server: Any) -> Any:
        """Adds a server part; it is started now if the service already runs."""
        assert name not in self._servers, f"{name} is already part of the fake service"
        self._servers[name] = server
        if self._started:
            server.start()
        return server

    def __getattr__(self, name: str) -> Any:
        servers = self.__dict__.get("_servers", {})
        if name in servers:
            return servers[name]
        raise AttributeError(name)

    @property
    def rest(self) -> FakeRest:
        return self._servers["rest"]

    @property
    def endpoint(self) -> str:
        """The API endpoint to configure clients with ("http://127.0.0.1:<port>"):
        one port that serves the REST API and, once added, the job service."""
        return f"http://127.0.0.1:{self._front.port}"

    def _route(self, is_http2: bool) -> Optional[int]:
        if is_http2:
            commander = self._servers.get("commander")
            return commander.port if commander is not None else None
        return self.rest.port

    def assert_all_scripted(self) -> None:
        """Fails when any part received a request that no test scripted."""
        self.rest.assert_all_matched()
        for server in self._servers.values():
            check = getattr(server, "assert_all_scripted", None)
            if check is not None:
                check()

    def ports(self) -> dict[str, int]:
        ports = {name: server.port for name, server in self._servers.items()}
        ports["endpoint"] = self._front.port
        return ports

    def start(self) -> "FakeService":
        started = []
        try:
            for server in self._servers.values():
                server.start()
                started.append(server)
        except BaseException:
            for server in reversed(started):
                server.stop()
            raise
        self._front.start()
        self._started = True
        return self

    def stop(self) -> None:
        self._front.stop()
        for server in reversed(list(self._servers.values())):
            server.stop()
        self._started = False

    def __enter__(self) -> "FakeService":
        return self.start()

    def __exit__(self, *exc: Optional[BaseException]) -> None:
        self.stop()
