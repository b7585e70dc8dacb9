"""Builders of record objects through the fixture module, one per class."""

import json

from conftest import fixtures


def make(class_name, /, **fields):
    return fixtures.make(class_name, json.dumps(fields))


def ref(kind="BRANCH", name="main", hash="0123456789abcdef"):
    return make("Ref", type=kind, name=name, hash=hash)


def table(**extra):
    fields = {
        "id": "9c12d441-03fe-4693-9a96-a0705ddf69c1", "name": "trips", "namespace": "ns",
        "last_updated_ms": 1700000000123,
        "fields": [{"id": 1, "name": "a", "required": True, "type": "long"},
                   {"id": 2, "name": "b", "required": False, "type": "string"}],
        "metadata_location": "s3://m",
    }
    fields.update(extra)
    return make("Table", **fields)


def commit(**extra):
    fields = {
        "ref": {"type": "BRANCH", "name": "main", "hash": "0123456789abcdef"},
        "message": "Add trips\n\nLoaded from the bucket.",
        "authors": [{"name": "Ann", "email": "ann@example.com"}, {"name": "Cy"}],
        "authored_date": "2024-01-02T03:04:05+02:00",
        "committer": {"name": "Bob"}, "committed_date": "2024-01-02T03:04:05.5Z",
        "parent_ref": {"type": "BRANCH", "name": "dev", "hash": "p1"}, "parent_hashes": ["p1"],
    }
    fields.update(extra)
    return make("Commit", **fields)


def job(**extra):
    fields = {"id": "j-1", "status": 2, "kind": 2, "user": "ann", "runner": "r1",
              "human_readable_status": "running"}
    fields.update(extra)
    return make("Job", **fields)
