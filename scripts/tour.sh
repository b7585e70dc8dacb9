#!/usr/bin/env bash
# Builds everything, then shows the program at work.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/build.sh
build="${CORVANE_BUILD_DIR:-build}"
echo "\$ corvane version"
"$build/corvane" version
