"""The native submodule `corvane.state`, loaded with the native module."""

import sys as _sys

from corvane import _internal as _native

_sys.modules[__name__] = _native.state
