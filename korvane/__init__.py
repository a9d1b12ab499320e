"""korvane: client library for a Taiwanese futures broker's trading services."""

__version__ = "1.0.0"
