"""The exception hierarchy of corvane.exceptions as Python code sees it."""

import pytest

from corvane import exceptions as ex

# (class, a class it derives from, whether it does)
SUBCLASS_CASES = [
    ("TableNotFoundError", "ResourceNotFoundError", True),
    ("TableNotFoundError", "NotFoundError", True),
    ("TableNotFoundError", "CorvaneHTTPError", True),
    ("TableNotFoundError", "CorvaneError", True),
    ("ApiMethodError", "ResourceNotFoundError", True),
    ("ApiRouteError", "MethodNotAllowedError", True),
    ("NotAWriteBranchRefError", "NotABranchRefError", True),
    ("NamespaceUnresolvedError", "ConflictError", True),
    ("NamespaceUnresolvedError", "UpdateConflictError", False),
    ("CorvaneQueryError", "CorvaneJobError", True),
    ("CorvaneJobError", "CorvaneHTTPError", False),
    ("CorvaneQueryError", "CorvaneHTTPError", False),
    ("TableCreatePlanStatusError", "TableCreatePlanError", True),
    ("TableCreatePlanStatusError", "CorvaneError", True),
    ("TableCreatePlanApplyStatusError", "TableCreatePlanError", False),
    ("TableCreatePlanApplyStatusError", "CorvaneError", True),
    ("CorvaneHTTPError", "Exception", True),
]


@pytest.mark.parametrize("name,base,expected", SUBCLASS_CASES)
def test_hierarchy(name, base, expected):
    base_class = Exception if base == "Exception" else getattr(ex, base)
    assert issubclass(getattr(ex, name), base_class) is expected


def test_created_type_names_and_docs():
    cls = ex.TableNotFoundError
    assert (cls.__module__, cls.__name__) == ("corvane.exceptions", "TableNotFoundError")
    assert cls.__doc__ == "Raised when the referenced table does not exist on the given `corvane.schema.Ref`."
    assert ex.CorvaneHTTPError.__text_signature__ == "(code, type, message, kind=None)"
    assert ex.CorvaneHTTPError.__doc__ == "An HTTP error from the API."
    assert ex.CorvaneError.__doc__ == "Base class for all corvane SDK exceptions."


def test_http_error_fields():
    error = ex.CorvaneHTTPError(404, "TABLE_NOT_FOUND", "no such table")
    assert (error.code, error.type, error.message, error.kind) == (404, "TABLE_NOT_FOUND", "no such table", None)
    assert error.args == (404, "TABLE_NOT_FOUND", "no such table")
    inherited = ex.TableNotFoundError(code=400, type="T", message="m", kind=None)
    assert (inherited.code, inherited.message) == (400, "m")


# (arguments, exception class, text in its message)
BAD_HTTP_ARGUMENTS = [
    ((70000, "T", "m"), OverflowError, "code"),
    ((-1, "T", "m"), OverflowError, "code"),
    (("404", "T", "m"), TypeError, "code"),
    ((404, None, "m"), TypeError, "type"),
    ((404, "T", b"m"), TypeError, "message"),
    ((404, "T", "m", "kind"), TypeError, "kind"),
    ((404, "T"), TypeError, "message"),
]


@pytest.mark.parametrize("arguments,error,text", BAD_HTTP_ARGUMENTS)
def test_http_error_refuses_bad_arguments(arguments, error, text):
    with pytest.raises(error, match=text):
        ex.CorvaneHTTPError(*arguments)


def test_http_error_subclass_needs_the_http_arguments():
    with pytest.raises(TypeError):
        ex.TableNotFoundError("just a message")


def test_kind_reads_as_a_new_object_each_time():
    error = ex.CorvaneHTTPError(409, "BRANCH_EXISTS", "m", ex.ApiErrorKind.Forbidden())
    first, second = error.kind, error.kind
    assert first is not second
    assert type(first) is type(second) is ex.ApiErrorKind.Forbidden


def test_message_only_errors_print_their_message():
    assert str(ex.CorvaneJobError("the job failed")) == "the job failed"
    assert str(ex.CorvaneError("a", "b")) == "('a', 'b')"
    assert ex.TableCreatePlanError().args == ()
    with pytest.raises(TypeError):
        ex.TableCreatePlanError("unexpected")
    with pytest.raises(TypeError):
        ex.CorvaneError("m", keyword=1)


@pytest.mark.parametrize("name,subclassable", [
    ("CorvaneError", True), ("CorvaneHTTPError", True), ("TableCreatePlanError", True), ("ApiErrorKind", True),
    ("TableCreatePlanStatusError", False), ("TableCreatePlanApplyStatusError", False),
])
def test_which_classes_python_may_subclass(name, subclassable):
    base = getattr(ex, name)
    if subclassable:
        assert issubclass(type("Sub", (base,), {}), base)
    else:
        with pytest.raises(TypeError):
            type("Sub", (base,), {})


def test_plan_status_errors_refuse_a_state_of_another_class():
    with pytest.raises(TypeError, match="state"):
        ex.TableCreatePlanStatusError("m", object())
    with pytest.raises(TypeError, match="state"):
        ex.TableCreatePlanApplyStatusError("m", None)


def test_created_types_are_catchable_as_corvane_errors():
    with pytest.raises(ex.CorvaneError):
        raise ex.TooManyRequestsError(429, "", "slow down")
