"""FakeService: the servers that stand in for the hosted service in tests.

Each part of the service is one server object with ``start()``, ``stop()`` and
``port``; ``FakeService`` owns them, starts them on 127.0.0.1 with free ports
and stops them in reverse order. The REST API is always there (``rest``);
other parts (the job service, Arrow Flight, the runner) register themselves
with ``add(name, server)`` and are then reachable as attributes.
"""

from __future__ import annotations

from typing import Any, Optional

from .rest import FakeRest


class FakeService:
    def __init__(self) -> None:
        self._servers: dict[str, Any] = {}
        self._started = False
        self.add("rest", FakeRest())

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
        """The API endpoint to configure clients with ("http://127.0.0.1:<port>")."""
        return self.rest.url

    def ports(self) -> dict[str, int]:
        return {name: server.port for name, server in self._servers.items()}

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
        self._started = True
        return self

    def stop(self) -> None:
        for server in reversed(list(self._servers.values())):
            server.stop()
        self._started = False

    def __enter__(self) -> "FakeService":
        return self.start()

    def __exit__(self, *exc: Optional[BaseException]) -> None:
        self.stop()
