#!/usr/bin/python3
"""Brelmo supervision server.

    brelmo_server.py serve --data-dir DIR ...     the reference server for a family (https)
    brelmo_server.py add-parent | enrolment-token  its account and token commands
    brelmo_server.py --test-mode [OPTIONS]         the scriptable test double for automated
                                                   tests, with its /__control API

The scripting and control API exists only in test mode; the reference server has none.
"""

import sys


def main(argv):
    if argv[:1] == ["--test-mode"]:
        import brelmo_test_server
        return brelmo_test_server.main(argv[1:])
    from reference import cli
    return cli.main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
