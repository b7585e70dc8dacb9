"""Runs the fake service standalone with the canned catalog.

Run it from tests/ as ``python -m fake_service``, or from anywhere as
``python path/to/tests/fake_service``. Prints one JSON line with the port of
each part ({"rest": 40123, ...}) and serves until interrupted (Ctrl-C or
SIGTERM) or until standard input closes when started with
--until-stdin-closes (handy for a parent process).
"""

import argparse
import json
import signal
import sys
import threading

if not __package__:
    # Run as a directory ("python tests/fake_service"): make the package importable.
    import pathlib

    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
    __package__ = "fake_service"  # noqa: A001 - lets the relative imports below resolve

from .catalog import CannedCatalog  # noqa: E402
from .service import FakeService  # noqa: E402


def main() -> int:
    parser = argparse.ArgumentParser(prog="python -m fake_service")
    parser.add_argument("--api-key", help="accept only this API key (default: any bearer key)")
    parser.add_argument("--empty", action="store_true", help="start without the canned catalog")
    parser.add_argument("--until-stdin-closes", action="store_true",
                        help="stop when standard input reaches its end")
    args = parser.parse_args()

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())

    with FakeService() as fake:
        if not args.empty:
            CannedCatalog(api_key=args.api_key).install(fake.rest)
        print(json.dumps(fake.ports()), flush=True)
        if args.until_stdin_closes:
            threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
        done.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main())
