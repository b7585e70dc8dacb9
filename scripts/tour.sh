#!/usr/bin/env bash
# Builds everything, then shows the program at work against the local fake
# service: branches, tags, a commit log, the configuration, a query, a pipeline
# run and the job listing, in a private home directory removed afterwards.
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

# ---------------------------------------------------------------- query
# A query run as a job on a fake job service, its result served over Arrow
# Flight; both fakes listen on 127.0.0.1 and stop when this script ends.
query_ports="$(mktemp)"
exec 4> >(cd tests && exec "$python" -c '
import json, sys
import pyarrow as pa
from fake_service.commander import FakeCommander, Message, Stream
from fake_service.flight import FlightFake

flight = FlightFake([pa.table({
    "city": ["Lisbon", "Oslo", "Quito"],
    "population": [545_000, 709_000, None],
    "note": ["coastal", "fjord\tand\tforest", "the longest note of them all, cut short in the table"],
})])
commander = FakeCommander()
commander.start()
flight_port = flight.start()
for _ in range(2):
    commander.script("QueryRun", Message({"job_response_common": {"job_id": "tour-query-1"}}))
    commander.script("SubscribeLogs", Stream([
        Message({"runner_event": {"flight_server_start": {
            "endpoint": f"http://127.0.0.1:{flight_port}", "magic_token": "tour-token"}}}),
        Message({"runner_event": {"job_completion": {"success": {}}}}),
    ]))
# A pipeline run: one model task with a log line and a table preview.
model = {"level": "TASK_LEVEL_DAG", "humanReadableTaskType": "Model", "modelName": "cities",
         "fileName": "models.py", "lineNumber": 3}
commander.script("CodeSnapshotRun", Message({"job_response_common": {"job_id": "tour-run-1"},
                                             "dag_ascii": "cities", "preview": "on"}))
commander.script("SubscribeLogs", Stream([
    Message({"runner_event": {"task_start": {"taskId": "t1", "taskName": "cities", "taskMetadata": model}}}),
    Message({"runner_event": {"runtime_user_log": {"type": "LOG_TYPE_USER", "outputStream": "OUTPUT_STREAM_STDOUT",
                                                   "msg": "read 3 cities", "taskMetadata": model}}}),
    Message({"runner_event": {"task_completion": {"taskId": "t1", "taskName": "cities", "taskMetadata": model,
        "success": {"runtimeTablePreview": [{"tableName": "cities", "columns": [
            {"columnName": "city", "values": ["Lisbon", "Oslo", "Quito"]}]}]}}}}),
    Message({"runner_event": {"job_completion": {"success": {"msg": "ok"}}}}),
]))
# The job listing: the run above and the two queries.
jobs = [{"id": job_id, "human_readable_status": "Complete", "user": "tour", "status": 3, "kind_type": kind,
         "created_at": "2026-12-17T09:00:00Z", "started_at": "2026-12-17T09:00:01Z",
         "finished_at": finished, "runner": "r1"}
        for job_id, kind, finished in [("tour-run-1", 1, "2026-12-17T09:00:04.250Z"),
                                       ("tour-query-1", 2, "2026-12-17T09:00:02Z")]]
commander.script("GetJobs", Message({"jobs": jobs, "pagination_token": ""}))
print(json.dumps({"commander": commander.port}), flush=True)
sys.stdin.read()
flight.stop()
commander.stop()
' >"$query_ports")
trap 'exec 4>&-; rm -f "$query_ports"; cleanup' EXIT
for _ in $(seq 100); do
  [ -s "$query_ports" ] && break
  sleep 0.1
done
commander_port="$("$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["commander"])' "$query_ports")"
CORVANE_API_ENDPOINT="http://127.0.0.1:$commander_port" step query "select * from cities"
CORVANE_API_ENDPOINT="http://127.0.0.1:$commander_port" step --output json query "select * from cities"

# ---------------------------------------------------------------- run and job
# A pipeline project made by `init`, packed and run as a job on the same fake
# job service, then the job listing.
project="$tour_home/cities"
step init "$project" --name cities
cd "$project"
CORVANE_API_ENDPOINT="http://127.0.0.1:$commander_port" step run
CORVANE_API_ENDPOINT="http://127.0.0.1:$commander_port" TZ=UTC step job ls
