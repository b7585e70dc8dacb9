#!/usr/bin/env bash
# Runs one libFuzzer harness for a while: scripts/fuzz.sh NAME [SECONDS]
# NAME is a file tests/fuzz/NAME_fuzz.cc; new interesting inputs are kept in
# tests/fuzz/findings/NAME (copy the ones worth keeping into the seed corpus).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
name="${1:?usage: scripts/fuzz.sh NAME [SECONDS]}"
seconds="${2:-60}"
bash scripts/deps.sh
build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCORVANE_FUZZ=ON \
    -DCORVANE_BUILD_PYTHON=OFF -DPython3_EXECUTABLE="$here/.venv/bin/python"
fi
cmake --build "$build" --target "${name}_fuzz"
mkdir -p "tests/fuzz/findings/$name"
"$build/tests/${name}_fuzz" -max_total_time="$seconds" "tests/fuzz/findings/$name" "tests/fuzz/corpus/$name"
