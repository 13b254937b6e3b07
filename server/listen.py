"""Opens the listening sockets of a server: every host on one port."""

from aiohttp import web


async def start_sites(runner, hosts, port, context, explicit_hosts, shutdown_timeout):
    """Listens on every host with one port (0: the first host picks it); returns the port.
    A default host that cannot be used (no IPv6 here) is left out; an explicit one fails."""
    started = 0
    for host in hosts:
        site = web.TCPSite(runner, host, port, ssl_context=context, shutdown_timeout=shutdown_timeout)
        try:
            await site.start()
        except OSError:
            if explicit_hosts or not started:
                raise
            continue
        started += 1
        if port == 0:
            port = runner.addresses[-1][1]  # the site just started
    return port
