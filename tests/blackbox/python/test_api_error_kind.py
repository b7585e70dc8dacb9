"""ApiErrorKind and its variant classes."""

import pytest

from corvane.exceptions import ApiErrorKind

# Variant name and its fields in order; "ref" fields take a Ref, the others a str.
VARIANTS = [
    ("BadRequest", []), ("InvalidRef", ["input_ref"]), ("NotABranchRef", ["input_ref"]),
    ("NotATagRef", ["input_ref"]), ("NotAWriteBranchRef", ["input_ref"]),
    ("SameRef", ["input_ref:ref", "catalog_ref:ref"]), ("Unauthorized", []), ("Forbidden", []),
    ("CreateBranchForbidden", []), ("CreateNamespaceForbidden", []), ("CreateTagForbidden", []),
    ("DeleteBranchForbidden", []), ("DeleteNamespaceForbidden", []), ("DeleteTableForbidden", []),
    ("DeleteTagForbidden", []), ("MergeForbidden", []), ("RenameBranchForbidden", []), ("RenameTagForbidden", []),
    ("RevertTableForbidden", []), ("BranchNotFound", ["branch_name"]),
    ("NamespaceNotFound", ["namespace_name", "input_ref", "catalog_ref:ref"]), ("RefNotFound", ["input_ref"]),
    ("TableNotFound", ["table_name", "input_ref", "catalog_ref:ref"]), ("TagNotFound", ["tag_name"]),
    ("BranchExists", ["branch_name", "catalog_ref:ref"]), ("BranchHeadChanged", ["input_ref:ref", "head_ref:ref"]),
    ("MergeConflict", ["source_ref:ref", "destination_ref:ref"]), ("NamespaceExists", ["namespace_name", "catalog_ref:ref"]),
    ("NamespaceIsNotEmpty", ["namespace_name", "branch_name"]), ("NamespaceUnresolved", ["table_name", "namespace_name"]),
    ("RevertDestinationTableExists", ["source_table_name", "destination_table_name"]),
    ("RevertIdenticalTable", ["source_table_name", "destination_table_name"]),
    ("TableExists", ["table_name", "catalog_ref:ref"]), ("TagExists", ["tag_name", "catalog_ref:ref"]),
]


def test_class_attributes_are_the_variant_classes_in_order():
    names = [n for n in vars(ApiErrorKind) if not n.startswith("_")]
    assert names == [name for name, _ in VARIANTS]
    assert ApiErrorKind.__doc__.startswith("A typed API error kind")
    with pytest.raises(TypeError):
        ApiErrorKind()


@pytest.mark.parametrize("name,fields", VARIANTS)
def test_variant_class(name, fields):
    cls = getattr(ApiErrorKind, name)
    field_names = tuple(f.split(":")[0] for f in fields)
    assert cls is getattr(ApiErrorKind, name)
    assert (cls.__name__, cls.__qualname__, cls.__module__) == (name, f"ApiErrorKind.{name}", "corvane.exceptions")
    assert cls.__match_args__ == field_names
    assert cls.__text_signature__ == "(" + ", ".join(field_names) + ")"
    assert issubclass(cls, ApiErrorKind)
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    # A str for every field is accepted exactly when no field is a reference.
    if fields and all(":ref" not in f for f in fields):
        value = cls(*[f"{n}-value" for n in field_names])
        assert [getattr(value, n) for n in field_names] == [f"{n}-value" for n in field_names]
        assert value == value and value != cls(*[f"{n}-value" for n in field_names])
        with pytest.raises(AttributeError):
            setattr(value, field_names[0], "changed")
    for i, field in enumerate(fields):
        if any(":ref" in earlier for earlier in fields[:i]):
            break  # a str cannot stand in for the reference before it
        arguments = ["text"] * len(fields)
        arguments[i] = None
        with pytest.raises(TypeError, match=field.split(":")[0]):
            cls(*arguments)
    with pytest.raises(TypeError):
        cls(*(["text"] * (len(fields) + 1)))


def test_keyword_and_positional_calls_agree():
    by_position = ApiErrorKind.NamespaceUnresolved("t", "ns")
    by_keyword = ApiErrorKind.NamespaceUnresolved(namespace_name="ns", table_name="t")
    assert (by_position.table_name, by_position.namespace_name) == (by_keyword.table_name, by_keyword.namespace_name)
    match by_position:
        case ApiErrorKind.NamespaceUnresolved(table, namespace):
            assert (table, namespace) == ("t", "ns")
        case _:
            pytest.fail("the class pattern did not match")
