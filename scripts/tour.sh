#!/usr/bin/env bash
# Builds everything, then shows the program at work against the local fake
# service: branches, tags, a commit log and the configuration, in a private
# home directory that is removed afterwards.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
bash scripts/build.sh
build="$(cd "${CORVANE_BUILD_DIR:-build}" && pwd)"
python="$here/.venv/bin/python"

tour_home="$(mktemp -d)"
ports="$(mktemp)"
# The fake service runs until its standard input closes: the file descriptor
# below is held by this script, so it stops when the script ends, however it ends.
exec 3> >(cd tests && exec "$python" -m fake_service --until-stdin-closes >"$ports")
cleanup() {
  exec 3>&-
  rm -rf "$tour_home" "$ports"
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$ports" ] && break
  sleep 0.1
done
rest_port="$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["rest"])' "$ports")"

export HOME="$tour_home"
export CORVANE_API_ENDPOINT="http://127.0.0.1:$rest_port"
export CORVANE_API_KEY="tour-key"
unset CORVANE_PROFILE CORVANE_LOG

step() {
  echo
  echo "\$ corvane $*"
  "$build/corvane" "$@"
}

step version
step branch ls --all-zones
step branch create feature
step branch ls --all-zones
step branch rm feature
step tag ls
step tag create v2.0
step tag ls
step tag rm v2.0
step commit --max-count 3
step config get
