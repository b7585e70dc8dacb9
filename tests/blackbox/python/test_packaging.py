"""What `pip install .` depends on, checked without building a wheel (that
recompiles the whole core): the installed extension's run path and the
pyarrow pins."""

import pathlib
import re
import shutil
import subprocess
import tomllib

import pytest

from conftest import BUILD, ROOT


@pytest.mark.skipif(shutil.which("readelf") is None, reason="needs readelf")
def test_installed_extension_finds_arrow_beside_it(tmp_path):
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(tmp_path)], check=True,
                   capture_output=True, timeout=120)
    (extension,) = (tmp_path / "corvane").glob("_internal*.so")
    dynamic = subprocess.run(["readelf", "-d", str(extension)], check=True, capture_output=True, text=True).stdout
    paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
    assert paths == ["$ORIGIN/../pyarrow"]


def test_pyarrow_is_pinned_to_the_major_the_extension_links():
    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    pinned = re.search(r"^pyarrow==(\d+)\.", (ROOT / "requirements.txt").read_text(), re.M).group(1)
    want = f"pyarrow=={pinned}.*"
    assert want in project["build-system"]["requires"]
    assert want in project["project"]["dependencies"]
