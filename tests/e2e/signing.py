"""A throwaway code-signing certificate and signature checks for the signing tests."""
import subprocess
from pathlib import Path

PASSWORD = "throwaway pass phrase"


def make_signing_certificate(directory):
    """A self-signed code-signing certificate valid for two days: returns (PKCS#12 file, PEM
    certificate that verification may trust)."""
    directory = Path(directory)
    key, pem, p12 = directory / "signing-key.pem", directory / "signing-cert.pem", directory / "signing.p12"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(pem),
                    "-days", "2", "-subj", "/CN=Brelmo Test Signing", "-addext", "keyUsage=digitalSignature",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", str(key), "-in", str(pem), "-out", str(p12),
                    "-passout", f"pass:{PASSWORD}"], check=True, capture_output=True)
    key.unlink()
    return p12, pem


def signing_env(base, p12, pem):
    return dict(base, BRELMO_SIGN_PKCS12=str(p12), BRELMO_SIGN_PASSWORD=PASSWORD, BRELMO_SIGN_CA_FILE=str(pem))


def signature_verifies(path, pem):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", str(pem), "-in", str(path)],
                          capture_output=True).returncode == 0
