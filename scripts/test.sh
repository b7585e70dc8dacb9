#!/usr/bin/env bash
# Builds everything, then runs every test, in three passes:
#  1. build/: the unit tests and fuzz-corpus replays through ctest, and the
#     black-box tests of the program and the Python module through pytest;
#  2. build-asan/: the same tests again on a build checked by AddressSanitizer
#     and UndefinedBehaviorSanitizer, stopping at the first report;
#  3. build-fuzz/: the libFuzzer harnesses, built with clang, each run for a
#     fixed number of inputs from its seed corpus.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
python="$here/.venv/bin/python"
jobs="$(nproc)"

# ---------------------------------------------------------------- 1. normal
bash scripts/build.sh
build="${CORVANE_BUILD_DIR:-build}"
(cd "$build" && ctest --output-on-failure -j "$jobs")
CORVANE_BUILD_DIR="$here/$build" "$python" -m pytest -q tests/blackbox

# ---------------------------------------------------------------- 2. sanitizers
# Debug: the sanitizers find the same faults without the optimiser, and the
# build is much quicker. The benchmarks are not needed here.
asan=build-asan
CORVANE_BUILD_DIR="$asan" \
  CORVANE_CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BUILD_BENCH=OFF" \
  bash scripts/build.sh
(
  # LeakSanitizer stops the threads of the process it checks with ptrace; a
  # container that forbids it makes every leak check fail, not just report.
  leaks=1
  probe="$(ASAN_OPTIONS=detect_leaks=1 "$asan/tests/corvane_unit_tests" --gtest_list_tests 2>&1 >/dev/null || true)"
  if grep -q "LeakSanitizer has encountered a fatal error" <<<"$probe"; then
    echo "test.sh: LeakSanitizer cannot run on this machine; leaks go unchecked" >&2
    leaks=0
  fi
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=$leaks"
  (cd "$asan" && ctest --output-on-failure -j "$jobs")

  # Leaks are looked for in the unit tests only. Python frees little of what
  # it allocates before it exits, and every stack of the Python module runs
  # through the interpreter: leak reports from a Python process would be its
  # noise, with nothing of ours to find in them. In the corvane program,
  # LeakSanitizer's stop-the-world tracer crashed now and then ("Tracer caught
  # signal 11") while gRPC's threads were still ending at exit, which would
  # fail a run over nothing found.
  export ASAN_OPTIONS="halt_on_error=1:print_stacktrace=1:detect_leaks=0"
  # The interpreter is not built with the sanitizers: the runtime of the
  # compiler that built the module must be loaded before anything else, and
  # the C++ runtime with it, or the sanitizer finds no __cxa_throw to wrap
  # when it starts and stops at the module's first exception.
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
    CORVANE_BUILD_DIR="$here/$asan" "$python" -m pytest -q tests/blackbox
)

# ---------------------------------------------------------------- 3. fuzzing
# clang compiles some code differently from gcc (asio's coroutines among it),
# so building the harnesses here keeps a clang-only break from landing.
bash scripts/fuzz.sh --check
