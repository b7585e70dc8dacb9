"""Loads the test build of the package, which carries `corvane._fixtures`."""

import importlib.util
import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGE_DIR = pathlib.Path(
    os.environ.get("CORVANE_FIXTURE_PACKAGE_DIR", ROOT / "build" / "python-fixtures"))
sys.path.insert(0, str(PACKAGE_DIR))

import corvane  # noqa: E402
from corvane import _internal  # noqa: E402

# The fixture module lives in the same shared object as `_internal`, so the
# objects it makes are of the very classes `_internal` registered.
_spec = importlib.util.spec_from_file_location("corvane._fixtures", _internal.__file__)
fixtures = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(fixtures)


@pytest.fixture(scope="session")
def fx():
    assert pathlib.Path(_internal.__file__).parent == PACKAGE_DIR / "corvane", _internal.__file__
    return fixtures
