#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into build/.
# Extra arguments go to cmake --build (for example --target NAME).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/deps.sh
build="${CORVANE_BUILD_DIR:-build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DPython3_EXECUTABLE="$here/.venv/bin/python" ${CORVANE_CMAKE_ARGS:-}
fi
cmake --build "$build" "$@"
