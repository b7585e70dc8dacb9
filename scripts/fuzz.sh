#!/usr/bin/env bash
# Runs one libFuzzer harness for a while: scripts/fuzz.sh NAME [SECONDS]
# NAME is a file tests/fuzz/NAME_fuzz.cc; new interesting inputs are kept in
# tests/fuzz/findings/NAME (copy the ones worth keeping into the seed corpus).
# scripts/fuzz.sh --check builds every harness and runs each for a fixed
# number of inputs from its seed corpus, as the test run does.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
name="${1:?usage: scripts/fuzz.sh NAME [SECONDS] | scripts/fuzz.sh --check}"
seconds="${2:-60}"
build=build-fuzz
export CC=clang-14 CXX=clang++-14 CORVANE_BUILD_DIR="$build"
export CORVANE_CMAKE_ARGS="-DCORVANE_FUZZ=ON -DCORVANE_BUILD_PYTHON=OFF -DCORVANE_BUILD_BENCH=OFF"
if [ "$name" = --check ]; then
  bash scripts/build.sh --target fuzz_harnesses
  cd "$build" && exec ctest --output-on-failure -j "$(nproc)"
fi
bash scripts/build.sh --target "${name}_fuzz"
mkdir -p "tests/fuzz/findings/$name"
"$build/tests/${name}_fuzz" -max_total_time="$seconds" "tests/fuzz/findings/$name" "tests/fuzz/corpus/$name"
