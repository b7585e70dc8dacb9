"""Client for the corvane data-lake service."""

from corvane._internal import __version__

__all__ = ["__version__"]
