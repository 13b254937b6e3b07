#!/usr/bin/python3
"""Scenario-driven supervision server for testing Brelmo Agent.

Without a script it behaves like a friendly production server: it enrols
any well-formed device, grants sessions, answers heartbeats, reports the
preview as not requested (unless --preview-on) and issues pairing codes.
Tests script answers and inspect the recording through /__control/...;
see control.py for the client.

    /usr/bin/python3 server/brelmo_test_server.py --port 8080
"""

import argparse
import asyncio
import signal
import ssl
import sys

from aiohttp import web

import agent_api
import control_api
import ws_api
from listen import start_sites
from scenario import HTTP_ENDPOINTS, Options, Scenario

DEFAULT_HOSTS = ("127.0.0.1", "::1")


def build_app(scenario):
    # Frames of up to 1.4 MB arrive as one request body.
    app = web.Application(client_max_size=4 * 1024 * 1024)
    for endpoint in HTTP_ENDPOINTS:
        path, handle = agent_api.make_handler(scenario, endpoint)
        app.router.add_route("*", path, handle)
    app.router.add_route("*", "/ws/agent", ws_api.make_handler(scenario))
    app.router.add_routes(control_api.make_routes(scenario))
    return app


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0, help="0 picks a free port (default)")
    parser.add_argument("--host", action="append",
                        help="address to listen on, repeatable (default 127.0.0.1 and ::1)")
    parser.add_argument("--tls-cert", help="PEM server certificate: serve https and wss")
    parser.add_argument("--tls-key", help="PEM private key of --tls-cert")
    parser.add_argument("--request-client-cert", action="store_true",
                        help="ask for an optional client certificate in the TLS handshake")
    parser.add_argument("--preview-on", action="store_true",
                        help="a parent asks for the preview from the start")
    parser.add_argument("--preview-profile", default="Default",
                        help="profile reported with the preview request (FullScreen or other)")
    parser.add_argument("--session-seconds", type=float, default=1800)
    parser.add_argument("--pairing-seconds", type=float, default=600)
    parser.add_argument("--ws-ping-seconds", type=float, default=20,
                        help="interval of JSON pings on the link; 0 never pings")
    parser.add_argument("--bootstrap-token",
                        help="enrol a new device only with this X-Agent-Bootstrap-Token")
    parser.add_argument("--record-binary-limit", type=int, default=65536,
                        help="bytes of each binary body kept in the recording")
    parser.add_argument("--clock-behind-seconds", type=float, default=0,
                        help="the times this server writes run this far behind the real ones, "
                             "as for a PC whose clock runs ahead")
    parser.add_argument("--verbose", action="store_true", help="one line per event on stderr")
    arguments = parser.parse_args(argv)
    if bool(arguments.tls_cert) != bool(arguments.tls_key):
        parser.error("--tls-cert and --tls-key go together")
    return arguments


def tls_context(arguments):
    if not arguments.tls_cert:
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(arguments.tls_cert, arguments.tls_key)
    if arguments.request_client_cert:
        # A CertificateRequest the client may leave unanswered, as reverse proxies send it.
        context.load_verify_locations(cafile=arguments.tls_cert)
        context.verify_mode = ssl.CERT_OPTIONAL
    return context


async def serve(arguments):
    options = Options(
        session_seconds=arguments.session_seconds, pairing_seconds=arguments.pairing_seconds,
        ws_ping_seconds=arguments.ws_ping_seconds, preview_on=arguments.preview_on,
        preview_profile=arguments.preview_profile, bootstrap_token=arguments.bootstrap_token,
        record_binary_limit=arguments.record_binary_limit, verbose=arguments.verbose,
        clock_behind_seconds=arguments.clock_behind_seconds)
    scenario = Scenario(options)
    context = tls_context(arguments)
    runner = web.AppRunner(build_app(scenario), access_log=None, handle_signals=False)
    await runner.setup()
    hosts = arguments.host or DEFAULT_HOSTS
    # A short shutdown time-out: scripted delays must not hold the stop up.
    port = await start_sites(runner, hosts, arguments.port, context, bool(arguments.host),
                             shutdown_timeout=1.0)
    scheme = "https" if context else "http"
    # The one line on stdout: callers learn the port from it.
    print(f"brelmo-test-server port={port} base={scheme}://localhost:{port}", flush=True)
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, stop.set)
    await stop.wait()
    for link in list(scenario.links.values()):
        await ws_api.close_link(scenario, link, code=1001)
    await runner.cleanup()


def main(argv=None):
    arguments = parse_arguments(argv)
    try:
        asyncio.run(serve(arguments))
    except (OSError, ssl.SSLError) as error:
        print(f"brelmo-test-server: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
