"""The server's clocks: UTC wall time for expiries and records, monotonic time for intervals.
Tests pass a ManualClock."""

import time
from datetime import datetime, timedelta, timezone


class SystemClock:
    @staticmethod
    def now():
        return datetime.now(timezone.utc)

    @staticmethod
    def monotonic():
        return time.monotonic()


class ManualClock:
    def __init__(self, start=None):
        self.wall = start or datetime(2025, 3, 14, 9, 0, tzinfo=timezone.utc)
        self.ticks = 1000.0

    def now(self):
        return self.wall

    def monotonic(self):
        return self.ticks

    def advance(self, seconds):
        self.wall += timedelta(seconds=seconds)
        self.ticks += seconds


def format_utc(instant):
    """RFC 3339 in UTC with whole seconds, as the agent reads it."""
    return instant.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
