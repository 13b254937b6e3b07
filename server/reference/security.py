"""Secrets of the reference server: password hashes, random tokens and their hashes, the
login form's anti-forgery value and the login throttle."""

import base64
import binascii
import hashlib
import hmac
import secrets
from collections import deque

# scrypt with N = 2^15, r = 8: 32 MiB and about 0.1 s per check on a small machine.
SCRYPT_N, SCRYPT_R, SCRYPT_P, SCRYPT_LENGTH = 1 << 15, 8, 1, 32
SCRYPT_MAXMEM = 64 * 1024 * 1024
PAIRING_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"


def hash_password(password, salt=None):
    salt = salt or secrets.token_bytes(16)
    digest = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=SCRYPT_N, r=SCRYPT_R, p=SCRYPT_P,
                            maxmem=SCRYPT_MAXMEM, dklen=SCRYPT_LENGTH)
    return "scrypt${}${}${}${}${}".format(SCRYPT_N, SCRYPT_R, SCRYPT_P,
                                          base64.b64encode(salt).decode("ascii"),
                                          base64.b64encode(digest).decode("ascii"))


# Checked against when the login is unknown, so that the answer takes as long either way.
_DUMMY_HASH = None


def verify_password(password, stored):
    """True when password matches the stored scrypt hash. A malformed hash never matches."""
    global _DUMMY_HASH
    if stored is None:
        _DUMMY_HASH = _DUMMY_HASH or hash_password("brelmo-no-such-parent")
        stored, password = _DUMMY_HASH, password + "\0"
    try:
        scheme, n, r, p, salt, digest = stored.split("$")
        if scheme != "scrypt":
            return False
        salt, digest = base64.b64decode(salt, validate=True), base64.b64decode(digest, validate=True)
        computed = hashlib.scrypt(password.encode("utf-8"), salt=salt, n=int(n), r=int(r), p=int(p),
                                  maxmem=SCRYPT_MAXMEM, dklen=len(digest))
    except (ValueError, binascii.Error):
        return False
    return hmac.compare_digest(computed, digest)


def new_token():
    """A random bearer secret: 256 bits, URL-safe text."""
    return secrets.token_urlsafe(32)


def token_hash(text):
    """Tokens are random 256-bit values, so one fast hash is enough to keep them out of the
    database; the hash is also the lookup key."""
    return hashlib.sha256(text.encode("utf-8")).digest()


def parse_device_credential(authorization):
    """The 32 credential bytes of "DeviceCredential <Base64>", or None."""
    prefix = "DeviceCredential "
    if authorization is None or not authorization.startswith(prefix):
        return None
    text = authorization[len(prefix):]
    try:
        raw = base64.b64decode(text, validate=True)
    except (binascii.Error, ValueError):
        return None
    if len(raw) != 32 or base64.b64encode(raw).decode("ascii") != text:
        return None
    return raw


def credential_hash(raw):
    return hashlib.sha256(raw).digest()


def credential_matches(raw, stored_hash):
    return hmac.compare_digest(credential_hash(raw), stored_hash)


def bearer_token(authorization):
    prefix = "Bearer "
    if authorization is None or not authorization.startswith(prefix):
        return None
    return authorization[len(prefix):] or None


def new_pairing_code():
    text = "".join(secrets.choice(PAIRING_ALPHABET) for _ in range(8))
    return f"{text[:4]}-{text[4:]}"


def normalise_pairing_code(text):
    """What the parent typed, as issued: upper case, spaces and hyphens ignored."""
    letters = "".join(ch for ch in text.upper() if ch not in " -\t")
    if len(letters) != 8 or any(ch not in PAIRING_ALPHABET for ch in letters):
        return None
    return f"{letters[:4]}-{letters[4:]}"


def login_form_value(server_key, nonce):
    """The hidden value of the login form, bound to the browser's pre-login cookie."""
    return hmac.new(server_key, b"login-form\0" + nonce.encode("utf-8"), hashlib.sha256).hexdigest()


def same_secret(a, b):
    return isinstance(a, str) and isinstance(b, str) and hmac.compare_digest(a.encode(), b.encode())


class LoginThrottle:
    """Refuses logins for a key (a login name or a client address) after too many failures
    within the window. Memory is bounded: the oldest keys are forgotten first."""

    def __init__(self, clock, failures=5, window_seconds=900, max_keys=10000):
        self.clock, self.failures, self.window = clock, failures, window_seconds
        self.max_keys = max_keys
        self.recent = {}

    def _fresh(self, key):
        times = self.recent.get(key)
        if times is None:
            return None
        cutoff = self.clock.monotonic() - self.window
        while times and times[0] <= cutoff:
            times.popleft()
        if not times:
            del self.recent[key]
            return None
        return times

    def blocked(self, keys):
        return any((times := self._fresh(key)) is not None and len(times) >= self.failures for key in keys)

    def failed(self, keys):
        for key in keys:
            times = self._fresh(key)
            if times is None:
                if len(self.recent) >= self.max_keys:
                    self.recent.pop(next(iter(self.recent)))
                times = self.recent[key] = deque()
            times.append(self.clock.monotonic())

    def succeeded(self, keys):
        for key in keys:
            self.recent.pop(key, None)
