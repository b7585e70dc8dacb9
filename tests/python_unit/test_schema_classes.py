"""The schema submodule's reference, catalog and enumeration classes."""

import datetime
import uuid
import weakref

import pytest

from corvane._internal import schema
from records import commit, job, make, ref, table


# ---------------------------------------------------------------- classes

@pytest.mark.parametrize("cls", [schema.Branch, schema.Table, schema.TableKind, schema.Job])
def test_final_classes_refuse_subclassing(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_ref_may_be_subclassed_but_no_class_can_be_called():
    type("MyRef", (schema.Ref,), {})
    for cls in (schema.Ref, schema.Branch, schema.Table, schema.JobKind, schema.Commit):
        with pytest.raises(TypeError):
            cls()


def test_records_have_no_instance_dict_and_no_weak_references():
    t = table()
    with pytest.raises(AttributeError):
        t.extra = 1
    with pytest.raises(AttributeError):
        t.name = "other"
    with pytest.raises(TypeError):
        weakref.ref(t)


def test_class_module_and_docs():
    assert schema.Table.__module__ == "corvane.schema"
    assert schema.Table.__doc__ == "A table in the lake."
    assert schema.Table.name.__doc__ == "The table name."
    assert issubclass(schema.Branch, schema.Ref)


# ---------------------------------------------------------------- references

@pytest.mark.parametrize("kind, cls, name, text, shown", [
    ("BRANCH", schema.Branch, "main", "main@h1", 'Branch(name="main", hash="h1")'),
    ("TAG", schema.Tag, "v1", "v1@h1", 'Tag(name="v1", hash="h1")'),
    ("DETACHED", schema.DetachedRef, "", "@h1", 'DetachedRef(name="", hash="h1")'),
])
def test_reference_class_follows_its_type(kind, cls, name, text, shown):
    r = ref(kind, name, "h1")
    assert type(r) is cls
    assert (r.name, r.hash) == (name, "h1")
    assert r.type is getattr(schema.RefType, kind)
    assert str(r) == text
    assert repr(r) == shown


def test_repr_quotes_and_escapes_texts():
    r = ref("TAG", 'a"b\\c\td\ne\r\x00\x1b\x7fé\'', "h")
    assert repr(r) == 'Tag(name="a\\"b\\\\c\\td\\ne\\r\\0\\u{1b}\\u{7f}é\'", hash="h")'


def test_ref_read_back_by_its_type(fx):
    assert fx.ref_from_py(ref("BRANCH", "main", "h")) == ("BRANCH", "main", "h")
    assert fx.ref_from_py(ref("TAG", "v1", "h")) == ("TAG", "v1", "h")
    assert fx.ref_from_py(make("Branch", name="dev", hash="h2")) == ("BRANCH", "dev", "h2")
    with pytest.raises(TypeError, match="cannot be converted to 'Ref'"):
        fx.ref_from_py("main")


# ---------------------------------------------------------------- enumerations

def test_members_are_singletons_shared_with_properties():
    assert table().kind is schema.TableKind.Table
    assert table(kind={"EXTERNAL_TABLE": None}).kind is schema.TableKind.ExternalTable
    assert job().status is schema.JobState.RUNNING
    assert ref("TAG").type is schema.RefType.TAG


@pytest.mark.parametrize("member, value, shown, text", [
    (schema.RefType.BRANCH, 0, "RefType.BRANCH", "BRANCH"),
    (schema.RefType.DETACHED, 2, "RefType.DETACHED", "DETACHED"),
    (schema.TableKind.Table, 0, "TableKind.Table", "TableKind.Table"),
    (schema.TableKind.ExternalTable, 1, "TableKind.ExternalTable", "TableKind.ExternalTable"),
    (schema.JobKind.UNSPECIFIED, 0, "JobKind.UNSPECIFIED", "Unknown"),
    (schema.JobKind.EXTERNAL_TABLE_CREATE, 8, "JobKind.EXTERNAL_TABLE_CREATE", "ExternalTableCreate"),
    (schema.JobState.NOT_STARTED, 1, "JobState.NOT_STARTED", "Not Started"),
    (schema.JobState.ABORT, 4, "JobState.ABORT", "Abort"),
    (schema.JobLogLevel.DEBUG, 2, "JobLogLevel.DEBUG", "JobLogLevel.DEBUG"),
    (schema.JobLogLevel.INFO, 3, "JobLogLevel.INFO", "JobLogLevel.INFO"),
    (schema.JobLogStream.STDERR, 1, "JobLogStream.STDERR", "JobLogStream.STDERR"),
])
def test_member_int_repr_and_str(member, value, shown, text):
    assert int(member) == value
    assert repr(member) == shown
    assert str(member) == text


def test_member_comparisons():
    k = schema.TableKind
    assert k.Table == k.Table and k.Table != k.ExternalTable
    assert k.Table == 0 and k.ExternalTable == 1 and k.ExternalTable != 0
    assert k.Table != "TABLE"
    # Only TableKind compares with numbers; members of other classes never match.
    assert schema.RefType.BRANCH != 0
    assert schema.JobLogStream.STDOUT != 0
    assert schema.JobState.UNSPECIFIED != schema.JobKind.UNSPECIFIED
    for a, b in [(k.Table, k.ExternalTable), (schema.JobLogStream.STDOUT, schema.JobLogStream.STDERR)]:
        with pytest.raises(TypeError):
            a < b  # noqa: B015
    with pytest.raises(TypeError):
        hash(k.Table)
    with pytest.raises(TypeError):
        {schema.RefType.TAG}


def test_member_order_of_class_attributes():
    names = [n for n in vars(schema.JobLogLevel) if n.isupper()]
    assert names == ["ERROR", "WARN", "DEBUG", "INFO", "TRACE"]


# ---------------------------------------------------------------- tables

def test_table_properties():
    t = table(kind={"EXTERNAL_TABLE": None}, records=18446744073709551615, snapshots=3,
              partitions=[{"name": "d", "transform": "day"}], current_snapshot_id=-1,
              properties={"b": "1", "a": "2", "B": "3"})
    assert t.id == uuid.UUID("9c12d441-03fe-4693-9a96-a0705ddf69c1")
    assert (t.name, t.namespace, t.fqn, t.metadata_location) == ("trips", "ns", "ns.trips", "s3://m")
    assert (t.records, t.size, t.snapshots) == (18446744073709551615, None, 3)
    assert (t.current_snapshot_id, t.current_schema_id) == (-1, None)
    assert list(t.properties) == ["B", "a", "b"]
    assert t.last_updated_at == datetime.datetime(2023, 11, 14, 22, 13, 20, 123000, tzinfo=datetime.timezone.utc)
    assert t.last_updated_at.tzinfo is datetime.timezone.utc
    assert (t.is_managed(), t.is_external()) == (False, True)
    assert repr(t) == 'Table(name="trips", namespace="ns", kind=EXTERNAL_TABLE)'
    assert repr(t.partitions[0]) == 'PartitionField(name="d", transform="day")'


def test_table_fields_are_new_objects_on_every_read():
    t = table()
    first, second = t.fields, t.fields
    assert first is not second and first[0] is not second[0]
    assert [(f.id, f.name, f.required, f.type) for f in first] == [(1, "a", True, "long"), (2, "b", False, "string")]
    assert repr(first[0]) == 'TableField(name="a", type="long", required=true)'
    first.clear()
    t.properties["x"] = "y"
    assert len(t.fields) == 2 and t.properties == {}


# ---------------------------------------------------------------- commits

def test_commit_properties():
    c = commit(parent_hashes=["p1", "p2"], properties={"z": "1", "a": "2"},
               signed_off_by=[{"name": "Dee"}])
    assert type(c.ref) is schema.Branch and c.ref.name == "main"
    assert [a.name for a in c.authors] == ["Ann", "Cy"]
    assert c.author.email == "ann@example.com"
    assert c.committer.email is None
    assert c.authored_date == datetime.datetime(2024, 1, 2, 1, 4, 5, tzinfo=datetime.timezone.utc)
    assert c.committed_date.microsecond == 500000
    assert list(c.properties) == ["a", "z"]
    assert repr(c.signed_off_by[0]) == 'Actor(name="Dee")'
    assert repr(c.author) == 'Actor(name="Ann", email="ann@example.com")'
    assert (c.subject, c.body) == ("Add trips", "Loaded from the bucket.")
    assert repr(c) == 'Commit(hash="01234567", author="Ann", message="Add trips")'
    merged = c.parent_merge_ref
    assert type(merged) is schema.Branch and (merged.name, merged.hash) == ("dev", "p2")


@pytest.mark.parametrize("extra, subject, body, merge", [
    ({"message": None, "authors": []}, None, None, None),
    ({"message": "one line"}, "one line", None, None),
    ({"message": "first\n \n\t\n"}, "first", None, None),
    ({"message": "  subject \r\n\n   indented body  \n"}, "subject", "indented body", None),
    ({"parent_hashes": ["p1", "p2"], "parent_ref": {"type": "TAG", "name": "v1", "hash": "p1"}},
     "Add trips", "Loaded from the bucket.", None),
])
def test_commit_message_parts_and_merge_parent(extra, subject, body, merge):
    c = commit(**extra)
    assert (c.subject, c.body, c.parent_merge_ref) == (subject, body, merge)


def test_commit_repr_without_message_or_authors():
    c = commit(message=None, authors=[], ref={"type": "DETACHED", "hash": "abc"})
    assert c.message is None and c.author is None
    assert type(c.ref) is schema.DetachedRef and c.ref.name == ""
    assert repr(c) == 'Commit(hash="abc", author="", message="")'


def test_namespace():
    ns = make("Namespace", name="sales")
    assert ns.name == "sales"
    assert repr(ns) == str(ns) == 'Namespace(name="sales")'


@pytest.mark.parametrize("call", [
    lambda: schema.Table.name.__get__(make("Namespace", name="n")),
    lambda: schema.Table.__repr__(ref()),
    lambda: schema.Table.is_managed(ref()),
    lambda: schema.TableKind.__int__(schema.RefType.TAG),
    lambda: schema.Ref.name.__get__("main"),
])
def test_members_applied_to_objects_of_another_class_raise_type_error(call):
    with pytest.raises(TypeError):
        call()
