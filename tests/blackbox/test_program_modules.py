"""The program's start-up: the process entry serves help and `version` alone
and loads, for every other command, the smallest program module that carries
it, so a start only loads the libraries its command needs."""

import os
import shutil
import subprocess

import pytest

from conftest import BUILD

NETWORK_LIBRARIES = ("libcurl", "libgrpc", "libprotobuf", "libarrow")


def needed(path):
    out = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True, check=True).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line]


@pytest.mark.parametrize(
    "piece, absent",
    [
        ("corvane", NETWORK_LIBRARIES),
        ("lib/libcorvane_catalog.so", ("libgrpc", "libprotobuf", "libarrow")),
        ("lib/libcorvane_jobs.so", ("libarrow",)),
    ],
)
def test_each_piece_loads_only_what_its_commands_need(piece, absent):
    libraries = needed(BUILD / piece)
    assert not [lib for lib in libraries if lib.startswith(absent)], libraries


def test_results_module_carries_arrow():
    assert any(lib.startswith("libarrow") for lib in needed(BUILD / "lib/libcorvane_results.so"))


def test_without_its_modules_the_program_still_answers_version_and_help(tmp_path, corvane_bin):
    lonely = tmp_path / "corvane"
    shutil.copy(corvane_bin, lonely)
    env = dict(os.environ, HOME=str(tmp_path), NO_COLOR="1")
    env.pop("CORVANE_LOG", None)

    version = subprocess.run([lonely, "version"], capture_output=True, text=True, env=env)
    assert version.returncode == 0 and version.stdout.startswith("corvane 0.2.0")
    assert subprocess.run([lonely, "--help"], capture_output=True, env=env).returncode == 0

    tags = subprocess.run([lonely, "tag", "ls"], capture_output=True, text=True, env=env)
    assert tags.returncode == 1
    assert tags.stderr.startswith("Error: cannot load the program module libcorvane_catalog.so: ")
    assert tags.stdout == ""
