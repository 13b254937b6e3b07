"""The reference server's storage, timeline and secrets, without a network."""

import base64
import sqlite3
from datetime import datetime, timedelta, timezone

import pytest

from reference import security, timeline
from reference.clock import ManualClock
from reference.storage import SCHEMA_VERSION, Heartbeat, Storage, StorageError

START = datetime(2025, 3, 14, 8, 0, tzinfo=timezone.utc)


def beat(device_id, at, application="Minecraft", kind="Game", title="Świat 1"):
    return Heartbeat(device_id=device_id, received_at=at, transport="WSS", computer_name="PC-DZIECKA",
                     user_name="Ola", process_name="minecraft.exe", window_title=title,
                     application_name=application, application_type=kind, game_confidence=95,
                     foreground_seconds=12.5)


def enrolled(storage, device_id="11111111-2222-4333-8444-555555555555", login="mama"):
    parent = storage.add_parent(login, security.hash_password("Sekretne-Haslo-1"), START)
    storage.add_enrolment_token(security.token_hash("t-" + login), parent, START, START + timedelta(days=1))
    assert storage.enrol_device(device_id, b"h" * 32, security.token_hash("t-" + login), START) == parent
    return parent, device_id


def test_a_new_database_gets_the_whole_schema_and_reopens_unchanged(tmp_path):
    storage = Storage(tmp_path)
    assert storage.schema_version() == SCHEMA_VERSION
    enrolled(storage)
    storage.close()
    again = Storage(tmp_path)
    assert again.schema_version() == SCHEMA_VERSION
    assert again.parent_by_login("MAMA").login == "mama", "logins compare without letter case"
    assert (tmp_path / "brelmo.sqlite3").stat().st_mode & 0o077 == 0, "the database is private"


def test_a_database_from_a_newer_server_is_refused(tmp_path):
    Storage(tmp_path).close()
    with sqlite3.connect(tmp_path / "brelmo.sqlite3") as db:
        db.execute(f"PRAGMA user_version = {SCHEMA_VERSION + 1}")
    with pytest.raises(StorageError):
        Storage(tmp_path)


def test_texts_with_sql_characters_are_stored_as_they_are(tmp_path):
    storage = Storage(tmp_path)
    login = "o'hara\"; DROP TABLE parents; --"
    assert storage.add_parent(login, "scrypt$x", START) is not None
    assert storage.parent_by_login(login).login == login
    assert storage.add_parent(login, "scrypt$y", START) is None, "a login is unique"
    parent, device_id = enrolled(storage)
    storage.add_heartbeat(beat(device_id, START, title="'); DELETE FROM heartbeats; --"))
    assert storage.latest_heartbeat(device_id).window_title == "'); DELETE FROM heartbeats; --"


def test_one_time_secrets_work_once(tmp_path):
    storage = Storage(tmp_path)
    parent, device_id = enrolled(storage)
    other = "99999999-2222-4333-8444-555555555555"
    assert storage.enrol_device(other, b"x" * 32, security.token_hash("t-mama"), START) is None
    assert storage.device(other) is None
    code = security.token_hash("ABCD-EFGH")
    assert storage.add_pairing_code(code, device_id, START, START + timedelta(minutes=10))
    assert storage.redeem_pairing_code(code, parent, START) == (device_id, False)
    assert storage.redeem_pairing_code(code, parent, START) is None


def test_pruning_keeps_the_last_days_of_heartbeats_and_drops_expired_secrets(tmp_path):
    storage = Storage(tmp_path)
    parent, device_id = enrolled(storage)
    now = START + timedelta(days=40)
    for days_ago in (31, 30.5, 29, 1, 0):
        storage.add_heartbeat(beat(device_id, now - timedelta(days=days_ago)))
    storage.open_agent_session(b"s" * 32, device_id, now - timedelta(hours=2), now - timedelta(hours=1))
    storage.add_web_session(b"w" * 32, parent, "csrf", now - timedelta(days=1), now - timedelta(seconds=1))
    assert storage.prune(now, keep_days=30) == 2
    assert storage.heartbeat_count() == 3
    assert storage.agent_session(b"s" * 32, now - timedelta(hours=2)) is None
    assert storage.web_session(b"w" * 32, now - timedelta(days=1)) is None


def test_the_timeline_joins_heartbeats_and_stops_at_gaps():
    device_id = "d"
    local_noon = datetime(2025, 3, 14, 12, 0).astimezone()
    beats = [beat(device_id, local_noon + timedelta(seconds=s), app, kind)
             for s, app, kind in [(0, "Minecraft", "Game"), (5, "Minecraft", "Game"), (10, "Word", "Application"),
                                  (15, "Word", "Application"), (300, "Word", "Application")]]
    now = local_noon + timedelta(seconds=303)
    parts = timeline.segments(beats, now)
    assert [(p.application, (p.end - p.start).total_seconds()) for p in parts] == [
        ("Minecraft", 10.0), ("Word", 15.0), ("Word", 3.0)]
    totals = timeline.totals(parts)
    assert [(t.application, t.seconds, t.is_game) for t in totals] == [("Word", 18.0, False), ("Minecraft", 10.0, True)]
    chart = timeline.svg(beats + [beat(device_id, now, "<script>alert(1)</script>", "Application")],
                         now + timedelta(seconds=1))
    assert "<script>" not in chart and "&lt;script&gt;" in chart
    assert 'class="app game"' in chart and timeline.GAME_COLOUR in chart
    assert timeline.svg([], now) is None


@pytest.mark.parametrize("typed, issued", [
    ("abcd-efgh", "ABCD-EFGH"), (" ABCD EFGH ", "ABCD-EFGH"), ("ABCDEFGH", "ABCD-EFGH"),
    ("ABCD-EFG", None), ("ABCD-EFG1", None), ("ABCD-EFGHJ", None), ("", None)])
def test_pairing_codes_typed_by_a_parent(typed, issued):
    assert security.normalise_pairing_code(typed) == issued


def test_passwords_and_credentials():
    stored = security.hash_password("Sekretne-Haslo-1")
    assert stored.startswith("scrypt$32768$8$1$")
    assert security.verify_password("Sekretne-Haslo-1", stored)
    assert not security.verify_password("sekretne-haslo-1", stored)
    assert not security.verify_password("Sekretne-Haslo-1", "md5$abc")
    assert not security.verify_password("x", None)
    assert security.hash_password("same") != security.hash_password("same"), "salted"
    raw = bytes(range(32))
    text = base64.b64encode(raw).decode()
    assert security.parse_device_credential("DeviceCredential " + text) == raw
    for bad in (None, "Bearer " + text, "DeviceCredential " + text[:-1], "DeviceCredential " + text + "=",
                "DeviceCredential " + base64.b64encode(raw[:31]).decode()):
        assert security.parse_device_credential(bad) is None
    assert security.credential_matches(raw, security.credential_hash(raw))
    assert not security.credential_matches(raw[::-1], security.credential_hash(raw))


def test_the_login_throttle_counts_failures_within_its_window():
    clock = ManualClock()
    throttle = security.LoginThrottle(clock, failures=3, window_seconds=60, max_keys=2)
    keys = [("login", "mama"), ("address", "10.0.0.1")]
    for _ in range(3):
        assert not throttle.blocked(keys)
        throttle.failed(keys)
    assert throttle.blocked(keys)
    assert throttle.blocked([("address", "10.0.0.1")]), "one address trying many logins"
    clock.advance(61)
    assert not throttle.blocked(keys)
    throttle.failed([("login", "a")])
    throttle.failed([("login", "b")])
    throttle.failed([("login", "c")])
    assert len(throttle.recent) <= 2, "memory stays bounded"
