"""Python modules generated at run time from the repository's proto/ files.

The fakes speak exactly the wire that the C++ core is built from: the same
.proto files are compiled with grpc_tools.protoc into a temporary directory
the first time they are needed (nothing generated is committed).
"""

from __future__ import annotations

import atexit
import importlib
import importlib.resources
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
PROTO_DIR = ROOT / "proto"

_lock = threading.Lock()
_out_dir: pathlib.Path | None = None


def _generate() -> pathlib.Path:
    # protoc runs in a child process: its native module carries its own copy
    # of the protobuf C++ library, whose process-wide (GNU unique) statics the
    # system protobuf under the corvane module would share if both were
    # loaded into the test process.
    out = pathlib.Path(tempfile.mkdtemp(prefix="corvane-proto-"))
    atexit.register(shutil.rmtree, out, True)
    well_known = importlib.resources.files("grpc_tools") / "_proto"
    protos = sorted(str(p.relative_to(PROTO_DIR)) for p in PROTO_DIR.rglob("*.proto"))
    args = [sys.executable, "-m", "grpc_tools.protoc", f"-I{PROTO_DIR}", f"-I{well_known}", f"--python_out={out}",
            *protos]
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"protoc failed for {protos}: {done.stdout}")
    return out


def load(module: str):
    """Imports a generated module, e.g. "crvn_proto.commander.service.v2.commander_pb2"."""
    global _out_dir
    with _lock:
        if _out_dir is None:
            _out_dir = _generate()
            sys.path.insert(0, str(_out_dir))
    return importlib.import_module(module)


def commander_pb2():
    return load("crvn_proto.commander.service.v2.commander_pb2")


def flight_pb2():
    return load("arrow.flight.protocol.flight_pb2")
