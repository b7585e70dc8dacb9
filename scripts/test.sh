#!/usr/bin/env bash
# Builds everything, then runs every test: the unit tests and fuzz-corpus
# replays through ctest, and the black-box tests of the program and the Python
# module through pytest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/build.sh
build="${CORVANE_BUILD_DIR:-build}"
jobs="$(nproc)"
(cd "$build" && ctest --output-on-failure -j "$jobs")
export CORVANE_BUILD_DIR="$here/$build"
"$here/.venv/bin/python" -m pytest -q tests/blackbox
