"""Client for the corvane data-lake service."""

# The native module is loaded on first use, not by `import corvane`: loading
# it brings in the network and Arrow libraries, and Arrow's allocator starts a
# thread as soon as its library is loaded. `corvane.Client`,
# `from corvane import Client` and `import corvane.schema` all load it.

__all__ = ["Client", "exceptions", "schema", "state", "__version__"]


def __getattr__(name: str):
    if name not in __all__:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    from corvane import _internal

    value = getattr(_internal, name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(__all__))
