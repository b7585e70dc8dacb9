"""Client for the corvane data-lake service."""

import sys as _sys

from corvane._internal import Client, __version__, exceptions, schema, state

# `import corvane.schema` and `import corvane.state` find the native
# submodules; `corvane.exceptions` is registered by the module itself.
_sys.modules.setdefault(__name__ + ".schema", schema)
_sys.modules.setdefault(__name__ + ".state", state)

__all__ = ["Client", "exceptions", "schema", "state", "__version__"]
