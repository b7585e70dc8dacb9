"""A local fake of the hosted service for black-box tests (127.0.0.1 only).

    from fake_service import FakeService, Reply

    with FakeService() as fake:
        fake.rest.on("GET", "/catalog/v0/branches/main", Reply.data({"name": "main", "hash": "h"}))
        ...  # point the client at fake.endpoint
        assert fake.rest.last().header("authorization") == "Bearer key"
        fake.rest.assert_all_matched()

Standalone, with a canned catalog: ``python -m fake_service`` (run from tests/).
"""

from .catalog import CannedCatalog
from .rest import UNMATCHED_STATUS, FakeRest, RecordedRequest, Reply
from .service import FakeService

__all__ = ["CannedCatalog", "FakeRest", "FakeService", "RecordedRequest", "Reply", "UNMATCHED_STATUS"]
