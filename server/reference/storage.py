"""Every read and write of the reference server's data, in one SQLite file.

Nothing outside this module writes SQL, so another database can take its place
behind the same functions. All statements are parameterised. Secrets (device
credentials, session and enrolment tokens, pairing codes) arrive here already
hashed; the database never holds them in the clear. Times are stored as
fixed-width UTC texts, so text order is time order.
"""

import os
import sqlite3
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path

DATABASE_NAME = "brelmo.sqlite3"

# Each entry moves the schema from version index to index + 1. Entries are never edited once
# released: a change is a new entry, so an old database is brought up to date on start.
MIGRATIONS = (
    """
    CREATE TABLE settings (
        name TEXT PRIMARY KEY,
        value BLOB NOT NULL);
    CREATE TABLE parents (
        id INTEGER PRIMARY KEY,
        login TEXT NOT NULL UNIQUE COLLATE NOCASE,
        password_hash TEXT NOT NULL,
        created_at TEXT NOT NULL);
    CREATE TABLE devices (
        id TEXT PRIMARY KEY,
        credential_hash BLOB NOT NULL,
        enrolled_at TEXT NOT NULL,
        last_seen_at TEXT,
        last_transport TEXT);
    CREATE TABLE device_parents (
        device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
        parent_id INTEGER NOT NULL REFERENCES parents(id) ON DELETE CASCADE,
        linked_at TEXT NOT NULL,
        PRIMARY KEY (device_id, parent_id));
    CREATE INDEX device_parents_parent ON device_parents(parent_id);
    CREATE TABLE enrolment_tokens (
        token_hash BLOB PRIMARY KEY,
        parent_id INTEGER NOT NULL REFERENCES parents(id) ON DELETE CASCADE,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        used_at TEXT,
        device_id TEXT);
    CREATE TABLE agent_sessions (
        token_hash BLOB PRIMARY KEY,
        device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL);
    CREATE INDEX agent_sessions_device ON agent_sessions(device_id);
    CREATE TABLE heartbeats (
        id INTEGER PRIMARY KEY,
        device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
        received_at TEXT NOT NULL,
        transport TEXT NOT NULL,
        computer_name TEXT NOT NULL,
        user_name TEXT NOT NULL,
        process_name TEXT NOT NULL,
        window_title TEXT NOT NULL,
        application_name TEXT NOT NULL,
        application_type TEXT NOT NULL,
        game_confidence INTEGER NOT NULL,
        foreground_seconds REAL NOT NULL);
    CREATE INDEX heartbeats_device_time ON heartbeats(device_id, received_at);
    CREATE INDEX heartbeats_time ON heartbeats(received_at);
    CREATE TABLE pairing_codes (
        code_hash BLOB PRIMARY KEY,
        device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        used_at TEXT,
        parent_id INTEGER);
    CREATE TABLE web_sessions (
        token_hash BLOB PRIMARY KEY,
        parent_id INTEGER NOT NULL REFERENCES parents(id) ON DELETE CASCADE,
        csrf_token TEXT NOT NULL,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL);
    """,
)
SCHEMA_VERSION = len(MIGRATIONS)


class StorageError(Exception):
    """The database cannot be used by this server (for example it is newer)."""


def to_text(instant):
    return instant.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")


def from_text(text):
    if text is None:
        return None
    return datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ").replace(tzinfo=timezone.utc)


@dataclass
class Parent:
    id: int
    login: str
    password_hash: str


@dataclass
class Device:
    id: str
    credential_hash: bytes
    enrolled_at: datetime
    last_seen_at: datetime
    last_transport: str


@dataclass
class AgentSession:
    device_id: str
    expires_at: datetime


@dataclass
class WebSession:
    parent_id: int
    login: str
    csrf_token: str
    expires_at: datetime


@dataclass
class Heartbeat:
    device_id: str
    received_at: datetime
    transport: str
    computer_name: str
    user_name: str
    process_name: str
    window_title: str
    application_name: str
    application_type: str
    game_confidence: int
    foreground_seconds: float


HEARTBEAT_COLUMNS = ("device_id", "received_at", "transport", "computer_name", "user_name",
                     "process_name", "window_title", "application_name", "application_type",
                     "game_confidence", "foreground_seconds")


def heartbeat_from_row(row):
    values = dict(zip(HEARTBEAT_COLUMNS, row))
    values["received_at"] = from_text(values["received_at"])
    return Heartbeat(**values)


def device_from_row(row):
    return Device(id=row[0], credential_hash=row[1], enrolled_at=from_text(row[2]),
                  last_seen_at=from_text(row[3]), last_transport=row[4])


class Storage:
    """One open database. Methods are short transactions; none keeps a transaction open."""

    def __init__(self, data_dir):
        data_dir = Path(data_dir)
        data_dir.mkdir(mode=0o700, parents=True, exist_ok=True)
        path = data_dir / DATABASE_NAME
        if not path.exists():
            # Created private before SQLite writes anything into it.
            os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600))
        self.path = path
        self.db = sqlite3.connect(path, timeout=5.0, isolation_level=None, check_same_thread=False)
        self.db.execute("PRAGMA foreign_keys = ON")
        self.db.execute("PRAGMA journal_mode = WAL")
        self.db.execute("PRAGMA synchronous = NORMAL")
        self.migrate()

    def close(self):
        self.db.close()

    def migrate(self):
        version = self.db.execute("PRAGMA user_version").fetchone()[0]
        if version > SCHEMA_VERSION:
            raise StorageError(f"the database has schema version {version}; this server knows "
                               f"versions up to {SCHEMA_VERSION}")
        for target in range(version + 1, SCHEMA_VERSION + 1):
            # One transaction per step: a failed step leaves the previous version intact.
            self.db.execute("BEGIN IMMEDIATE")
            try:
                for statement in MIGRATIONS[target - 1].split(";"):
                    if statement.strip():
                        self.db.execute(statement)
                # PRAGMA takes no parameters; target is an integer of our own.
                self.db.execute(f"PRAGMA user_version = {int(target)}")
                self.db.execute("COMMIT")
            except BaseException:
                self.db.execute("ROLLBACK")
                raise

    def schema_version(self):
        return self.db.execute("PRAGMA user_version").fetchone()[0]

    def _write(self, sql, parameters=()):
        with self.db:
            return self.db.execute(sql, parameters)

    # Settings ---------------------------------------------------------------

    def setting(self, name):
        row = self.db.execute("SELECT value FROM settings WHERE name = ?", (name,)).fetchone()
        return row[0] if row else None

    def setting_or_create(self, name, make_value):
        """The stored value, or make_value() stored now (the first writer wins)."""
        self._write("INSERT OR IGNORE INTO settings (name, value) VALUES (?, ?)", (name, make_value()))
        return self.setting(name)

    # Parents ----------------------------------------------------------------

    def add_parent(self, login, password_hash, now):
        """The new parent's id, or None when the login is taken."""
        try:
            cursor = self._write(
                "INSERT INTO parents (login, password_hash, created_at) VALUES (?, ?, ?)",
                (login, password_hash, to_text(now)))
        except sqlite3.IntegrityError:
            return None
        return cursor.lastrowid

    def set_password(self, login, password_hash):
        cursor = self._write("UPDATE parents SET password_hash = ? WHERE login = ?", (password_hash, login))
        return cursor.rowcount == 1

    def parent_by_login(self, login):
        row = self.db.execute("SELECT id, login, password_hash FROM parents WHERE login = ?",
                              (login,)).fetchone()
        return Parent(*row) if row else None

    def parent_count(self):
        return self.db.execute("SELECT COUNT(*) FROM parents").fetchone()[0]

    # Web sessions of parents ------------------------------------------------

    def add_web_session(self, token_hash, parent_id, csrf_token, now, expires_at):
        self._write("INSERT INTO web_sessions (token_hash, parent_id, csrf_token, created_at, expires_at)"
                    " VALUES (?, ?, ?, ?, ?)",
                    (token_hash, parent_id, csrf_token, to_text(now), to_text(expires_at)))

    def web_session(self, token_hash, now):
        row = self.db.execute(
            "SELECT s.parent_id, p.login, s.csrf_token, s.expires_at FROM web_sessions s"
            " JOIN parents p ON p.id = s.parent_id WHERE s.token_hash = ? AND s.expires_at > ?",
            (token_hash, to_text(now))).fetchone()
        if row is None:
            return None
        return WebSession(parent_id=row[0], login=row[1], csrf_token=row[2], expires_at=from_text(row[3]))

    def delete_web_session(self, token_hash):
        self._write("DELETE FROM web_sessions WHERE token_hash = ?", (token_hash,))

    # Enrolment tokens -------------------------------------------------------

    def add_enrolment_token(self, token_hash, parent_id, now, expires_at):
        self._write("INSERT INTO enrolment_tokens (token_hash, parent_id, created_at, expires_at)"
                    " VALUES (?, ?, ?, ?)", (token_hash, parent_id, to_text(now), to_text(expires_at)))

    # Devices ----------------------------------------------------------------

    def device(self, device_id):
        row = self.db.execute(
            "SELECT id, credential_hash, enrolled_at, last_seen_at, last_transport FROM devices"
            " WHERE id = ?", (device_id,)).fetchone()
        return device_from_row(row) if row else None

    def enrol_device(self, device_id, credential_hash, token_hash, now):
        """Uses the enrolment token once: creates the device, links it to the token's parent and
        returns that parent's id; None when the token is unknown, used or expired (nothing
        changes then). One transaction, so two devices can never share one token."""
        try:
            with self.db:
                cursor = self.db.execute(
                    "UPDATE enrolment_tokens SET used_at = ?, device_id = ?"
                    " WHERE token_hash = ? AND used_at IS NULL AND expires_at > ?",
                    (to_text(now), device_id, token_hash, to_text(now)))
                if cursor.rowcount != 1:
                    return None
                parent_id = self.db.execute("SELECT parent_id FROM enrolment_tokens WHERE token_hash = ?",
                                            (token_hash,)).fetchone()[0]
                self.db.execute("INSERT INTO devices (id, credential_hash, enrolled_at) VALUES (?, ?, ?)",
                                (device_id, credential_hash, to_text(now)))
                self.db.execute("INSERT INTO device_parents (device_id, parent_id, linked_at)"
                                " VALUES (?, ?, ?)", (device_id, parent_id, to_text(now)))
                return parent_id
        except sqlite3.IntegrityError:
            # The same device enrolled a moment ago with another token: this token stays unused.
            return None

    def parent_owns_device(self, parent_id, device_id):
        return self.db.execute("SELECT 1 FROM device_parents WHERE parent_id = ? AND device_id = ?",
                               (parent_id, device_id)).fetchone() is not None

    def devices_of_parent(self, parent_id):
        rows = self.db.execute(
            "SELECT d.id, d.credential_hash, d.enrolled_at, d.last_seen_at, d.last_transport"
            " FROM devices d JOIN device_parents l ON l.device_id = d.id WHERE l.parent_id = ?"
            " ORDER BY d.enrolled_at, d.id", (parent_id,)).fetchall()
        return [device_from_row(row) for row in rows]

    def mark_seen(self, device_id, now, transport):
        self._write("UPDATE devices SET last_seen_at = ?, last_transport = ? WHERE id = ?",
                    (to_text(now), transport, device_id))

    # Agent sessions ---------------------------------------------------------

    def open_agent_session(self, token_hash, device_id, now, expires_at):
        """A new session replaces the device's earlier ones: an agent holds one at a time."""
        with self.db:
            self.db.execute("DELETE FROM agent_sessions WHERE device_id = ?", (device_id,))
            self.db.execute("INSERT INTO agent_sessions (token_hash, device_id, created_at, expires_at)"
                            " VALUES (?, ?, ?, ?)",
                            (token_hash, device_id, to_text(now), to_text(expires_at)))

    def agent_session(self, token_hash, now):
        row = self.db.execute(
            "SELECT device_id, expires_at FROM agent_sessions WHERE token_hash = ? AND expires_at > ?",
            (token_hash, to_text(now))).fetchone()
        return AgentSession(device_id=row[0], expires_at=from_text(row[1])) if row else None

    # Heartbeats -------------------------------------------------------------

    def add_heartbeat(self, heartbeat):
        values = [getattr(heartbeat, name) for name in HEARTBEAT_COLUMNS]
        values[1] = to_text(heartbeat.received_at)
        placeholders = ", ".join("?" for _ in HEARTBEAT_COLUMNS)
        with self.db:
            self.db.execute(f"INSERT INTO heartbeats ({', '.join(HEARTBEAT_COLUMNS)}) VALUES ({placeholders})",
                            values)
            self.db.execute("UPDATE devices SET last_seen_at = ?, last_transport = ? WHERE id = ?",
                            (values[1], heartbeat.transport, heartbeat.device_id))

    def latest_heartbeat(self, device_id):
        row = self.db.execute(
            f"SELECT {', '.join(HEARTBEAT_COLUMNS)} FROM heartbeats WHERE device_id = ?"
            " ORDER BY received_at DESC, id DESC LIMIT 1", (device_id,)).fetchone()
        return heartbeat_from_row(row) if row else None

    def heartbeats_between(self, device_id, start, end):
        rows = self.db.execute(
            f"SELECT {', '.join(HEARTBEAT_COLUMNS)} FROM heartbeats"
            " WHERE device_id = ? AND received_at >= ? AND received_at < ? ORDER BY received_at, id",
            (device_id, to_text(start), to_text(end))).fetchall()
        return [heartbeat_from_row(row) for row in rows]

    # Pairing codes ----------------------------------------------------------

    def add_pairing_code(self, code_hash, device_id, now, expires_at):
        """False when the same code is already waiting (the caller draws another)."""
        try:
            self._write("INSERT INTO pairing_codes (code_hash, device_id, created_at, expires_at)"
                        " VALUES (?, ?, ?, ?)", (code_hash, device_id, to_text(now), to_text(expires_at)))
        except sqlite3.IntegrityError:
            return False
        return True

    def redeem_pairing_code(self, code_hash, parent_id, now):
        """Uses the code once and links its device to the parent. Returns (device id, newly
        linked) or None when the code is unknown, used or expired."""
        with self.db:
            cursor = self.db.execute(
                "UPDATE pairing_codes SET used_at = ?, parent_id = ?"
                " WHERE code_hash = ? AND used_at IS NULL AND expires_at > ?",
                (to_text(now), parent_id, code_hash, to_text(now)))
            if cursor.rowcount != 1:
                return None
            device_id = self.db.execute("SELECT device_id FROM pairing_codes WHERE code_hash = ?",
                                        (code_hash,)).fetchone()[0]
            linked = self.db.execute(
                "INSERT OR IGNORE INTO device_parents (device_id, parent_id, linked_at) VALUES (?, ?, ?)",
                (device_id, parent_id, to_text(now))).rowcount == 1
            return device_id, linked

    # Housekeeping -----------------------------------------------------------

    def prune(self, now, keep_days):
        """Removes heartbeats older than keep_days and every expired session, token and code.
        Returns the number of heartbeats removed."""
        stale = to_text(now - timedelta(days=keep_days))
        moment = to_text(now)
        # Used or expired one-time secrets are kept a day for the parent's overview.
        day_ago = to_text(now - timedelta(days=1))
        with self.db:
            removed = self.db.execute("DELETE FROM heartbeats WHERE received_at < ?", (stale,)).rowcount
            self.db.execute("DELETE FROM agent_sessions WHERE expires_at <= ?", (moment,))
            self.db.execute("DELETE FROM web_sessions WHERE expires_at <= ?", (moment,))
            self.db.execute("DELETE FROM enrolment_tokens WHERE expires_at <= ?", (day_ago,))
            self.db.execute("DELETE FROM pairing_codes WHERE expires_at <= ?", (day_ago,))
        return removed

    def heartbeat_count(self):
        return self.db.execute("SELECT COUNT(*) FROM heartbeats").fetchone()[0]
