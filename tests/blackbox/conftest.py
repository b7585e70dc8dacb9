"""Shared fixtures for black-box tests of the built program and module."""

import os
import pathlib
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("CORVANE_BUILD_DIR", ROOT / "build"))

# The Python package is laid out in the build tree next to its extension.
sys.path.insert(0, str(BUILD / "python"))
sys.path.insert(0, str(ROOT / "tests"))


@pytest.fixture(scope="session")
def corvane_bin() -> pathlib.Path:
    path = BUILD / "corvane"
    assert path.exists(), f"build the program first: {path}"
    return path


@pytest.fixture
def fake_service():
    """A fresh fake of the service on 127.0.0.1, stopped after the test."""
    from fake_service import FakeService

    with FakeService() as fake:
        yield fake
        fake.assert_all_scripted()
