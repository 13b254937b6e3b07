"""Command line of the reference server.

    brelmo_server.py serve --data-dir DIR [--port 8443] [--host ADDR]... [--public-name NAME]...
                           [--tls-cert PEM --tls-key PEM]
    brelmo_server.py add-parent --data-dir DIR --login NAME      (password from the terminal or stdin)
    brelmo_server.py enrolment-token --data-dir DIR --login NAME (prints a one-time token)
"""

import argparse
import asyncio
import getpass
import logging
import signal
import ssl
import sys
from datetime import timedelta

from aiohttp import web

from . import security, tls
from .app import build_app
from .clock import SystemClock
from .context import ServerContext, Settings
from .storage import Storage, StorageError
from listen import start_sites

DEFAULT_HOSTS = ("127.0.0.1", "::1")
MIN_PASSWORD = 8


def read_password(prompt_twice):
    """From the terminal (asked twice) or the first line of standard input."""
    if sys.stdin.isatty():
        first = getpass.getpass("Hasło rodzica: ")
        if prompt_twice and getpass.getpass("Powtórz hasło: ") != first:
            raise SystemExit("Hasła się różnią.")
        return first
    return sys.stdin.readline().rstrip("\r\n")


def add_parent(storage, login, password):
    if not login or len(login) > 100:
        raise SystemExit("Login musi mieć od 1 do 100 znaków.")
    if len(password) < MIN_PASSWORD:
        raise SystemExit(f"Hasło musi mieć co najmniej {MIN_PASSWORD} znaków.")
    if storage.add_parent(login, security.hash_password(password), SystemClock.now()) is None:
        raise SystemExit("Taki login już istnieje.")


def command_add_parent(arguments):
    storage = Storage(arguments.data_dir)
    add_parent(storage, arguments.login.strip(), read_password(prompt_twice=True))
    print(f"Utworzono konto rodzica {arguments.login.strip()}.")
    return 0


def command_enrolment_token(arguments):
    storage = Storage(arguments.data_dir)
    parent = storage.parent_by_login(arguments.login)
    if parent is None:
        raise SystemExit("Nie ma takiego konta rodzica.")
    token, now = security.new_token(), SystemClock.now()
    storage.add_enrolment_token(security.token_hash(token), parent.id, now,
                                now + timedelta(hours=arguments.hours))
    # The only place the token is ever shown; the database keeps its hash.
    print(token)
    return 0


def first_parent(storage):
    """On the first start the one parent account is made from the terminal."""
    if storage.parent_count() > 0:
        return
    if not sys.stdin.isatty():
        raise SystemExit("Brak konta rodzica. Utwórz je: brelmo_server.py add-parent --data-dir DIR --login NAZWA")
    print("Pierwsze uruchomienie: utwórz konto rodzica.")
    add_parent(storage, input("Login rodzica: ").strip(), read_password(prompt_twice=True))


async def serve(arguments, storage, context, authority):
    ctx = ServerContext(storage=storage, settings=Settings(
        session_seconds=arguments.session_seconds, keep_days=arguments.keep_days))
    runner = web.AppRunner(build_app(ctx), access_log=None, handle_signals=False)
    await runner.setup()
    port = await start_sites(runner, arguments.host or DEFAULT_HOSTS, arguments.port, context,
                             bool(arguments.host), shutdown_timeout=2.0)
    # One line on stdout for scripts, then a word for the person who started it.
    print(f"brelmo-server port={port} base=https://localhost:{port}"
          + (f" authority={authority}" if authority else ""), flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    await runner.cleanup()


def command_serve(arguments):
    try:
        storage = Storage(arguments.data_dir)
    except StorageError as error:
        raise SystemExit(str(error))
    first_parent(storage)
    authority = None
    if arguments.tls_cert:
        cert, key = arguments.tls_cert, arguments.tls_key
    else:
        cert, key, authority = tls.home_certificate(arguments.data_dir, arguments.public_name or ())
        authority = authority.resolve()
    try:
        context = tls.server_context(cert, key)
    except (OSError, ssl.SSLError) as error:
        raise SystemExit(f"TLS: {error}")
    asyncio.run(serve(arguments, storage, context, authority))
    return 0


def parse_arguments(argv):
    parser = argparse.ArgumentParser(
        prog="brelmo_server.py", description="Brelmo reference supervision server",
        epilog="brelmo_server.py --test-mode [--help] starts the scriptable test double instead.")
    commands = parser.add_subparsers(dest="command", required=True)

    serve_parser = commands.add_parser("serve", help="run the server (https only)")
    serve_parser.add_argument("--data-dir", required=True)
    serve_parser.add_argument("--port", type=int, default=8443, help="0 picks a free port")
    serve_parser.add_argument("--host", action="append",
                              help="address to listen on, repeatable (default 127.0.0.1 and ::1)")
    serve_parser.add_argument("--public-name", action="append",
                              help="extra host name or address in the generated certificate, repeatable")
    serve_parser.add_argument("--tls-cert", help="PEM certificate chain of a real server")
    serve_parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    serve_parser.add_argument("--session-seconds", type=float, default=1800, help="agent session lifetime")
    serve_parser.add_argument("--keep-days", type=int, default=30, help="days of heartbeats kept")
    serve_parser.add_argument("--verbose", action="store_true", help="log events on stderr")

    parent_parser = commands.add_parser("add-parent", help="create a parent account")
    parent_parser.add_argument("--data-dir", required=True)
    parent_parser.add_argument("--login", required=True)

    token_parser = commands.add_parser("enrolment-token", help="print a one-time enrolment token")
    token_parser.add_argument("--data-dir", required=True)
    token_parser.add_argument("--login", required=True)
    token_parser.add_argument("--hours", type=float, default=24)

    arguments = parser.parse_args(argv)
    if arguments.command == "serve" and bool(arguments.tls_cert) != bool(arguments.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    return arguments


def main(argv):
    arguments = parse_arguments(argv)
    logging.basicConfig(level=logging.INFO if getattr(arguments, "verbose", False) else logging.WARNING,
                        format="%(asctime)s %(levelname)s %(message)s")
    return {"serve": command_serve, "add-parent": command_add_parent,
            "enrolment-token": command_enrolment_token}[arguments.command](arguments)
