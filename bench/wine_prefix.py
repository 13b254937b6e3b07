"""Finding the Linux processes of one Wine prefix, for the benchmarks that watch the agent."""
import os
from pathlib import Path


def prefix_processes(name):
    """Linux pids of processes of this Wine prefix whose command line names `name`."""
    prefix = os.environ["WINEPREFIX"]
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            program = (entry / "cmdline").read_bytes().split(b"\0")[0].decode("utf-8", "replace")
            environment = (entry / "environ").read_bytes().split(b"\0")
        except OSError:
            continue
        # A Wine process shows its Windows command line as its program; tools that merely name
        # the executable among their arguments do not count.
        if name.lower() in program.lower() and \
                f"WINEPREFIX={prefix}".encode() in environment:
            found.append(int(entry.name))
    return found
