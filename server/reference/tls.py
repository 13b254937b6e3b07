"""TLS for the reference server: a given certificate and key, or for a home server a private
authority and a server certificate made with openssl on first start.

The home authority (tls/ca.pem) is what a parent installs as trusted on the child's computer
and in the browser; its key stays in the data directory, so the server certificate can be
renewed without touching the computers that trust the authority.
"""

import ipaddress
import os
import secrets
import ssl
import subprocess
import tempfile
from pathlib import Path

OPENSSL = "/usr/bin/openssl"
AUTHORITY_DAYS = 3650
SERVER_DAYS = 397
RENEW_BEFORE_SECONDS = 30 * 86400
# Wine matches host names against DNS entries only, so the loopback address is listed as a
# DNS name as well.
LOOPBACK_NAMES = ("localhost", "127.0.0.1", "::1")


class TlsError(Exception):
    pass


def _openssl(*arguments, stdin=None):
    done = subprocess.run([OPENSSL, *arguments], input=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False)
    if done.returncode != 0:
        raise TlsError(f"openssl {arguments[0]} failed: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def subject_alt_names(names):
    entries = []
    for name in (*LOOPBACK_NAMES, *names):
        try:
            address = ipaddress.ip_address(name)
        except ValueError:
            entries.append(f"DNS:{name}")
            continue
        entries.append(f"IP:{address}")
        if address.version == 4:
            entries.append(f"DNS:{address}")
    return ",".join(dict.fromkeys(entries))


def _private_file(path):
    os.close(os.open(path, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o600))


def _make_authority(directory):
    key, cert = directory / "ca.key", directory / "ca.pem"
    _private_file(key)
    # A unique name, so an authority from another installation is never mistaken for this one.
    _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", str(AUTHORITY_DAYS),
             "-keyout", str(key), "-out", str(cert),
             "-subj", f"/O=Brelmo/CN=Brelmo home authority {secrets.token_hex(4)}",
             "-addext", "basicConstraints=critical,CA:TRUE,pathlen:0",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-addext", "subjectKeyIdentifier=hash")


def _make_server_certificate(directory, alt_names):
    key, cert = directory / "server.key", directory / "server.pem"
    _private_file(key)
    with tempfile.TemporaryDirectory() as work:
        request, extensions = Path(work) / "server.csr", Path(work) / "server.ext"
        _openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-keyout", str(key),
                 "-out", str(request), "-subj", "/O=Brelmo/CN=Brelmo home server")
        extensions.write_text("basicConstraints=critical,CA:FALSE\n"
                              "keyUsage=critical,digitalSignature,keyEncipherment\n"
                              "extendedKeyUsage=serverAuth\n"
                              f"subjectAltName={alt_names}\n"
                              "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n")
        _openssl("x509", "-req", "-sha256", "-days", str(SERVER_DAYS), "-in", str(request),
                 "-CA", str(directory / "ca.pem"), "-CAkey", str(directory / "ca.key"),
                 "-set_serial", f"0x{secrets.token_hex(8)}", "-extfile", str(extensions), "-out", str(cert))
    (directory / "server.names").write_text(alt_names + "\n")


def _still_valid(cert):
    done = subprocess.run([OPENSSL, "x509", "-checkend", str(RENEW_BEFORE_SECONDS), "-noout", "-in", str(cert)],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return done.returncode == 0


def home_certificate(data_dir, names=()):
    """(certificate, key, authority) paths in data_dir/tls, made or renewed as needed: a new
    authority only when there is none, a new server certificate when the names changed or it
    ends within 30 days."""
    directory = Path(data_dir) / "tls"
    directory.mkdir(mode=0o700, parents=True, exist_ok=True)
    if not (directory / "ca.pem").exists() or not (directory / "ca.key").exists():
        _make_authority(directory)
        (directory / "server.pem").unlink(missing_ok=True)
    alt_names = subject_alt_names(names)
    cert = directory / "server.pem"
    names_file = directory / "server.names"
    current = names_file.read_text().strip() if names_file.exists() else None
    if not cert.exists() or current != alt_names or not _still_valid(cert):
        _make_server_certificate(directory, alt_names)
    return cert, directory / "server.key", directory / "ca.pem"


def server_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    # Windows 10 clients (and Wine's SChannel) speak TLS 1.2 at most.
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(str(cert), str(key))
    return context
