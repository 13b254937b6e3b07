"""The parent's side over HTTPS: sign-in and sign-out, the device list and one device's page,
enrolment tokens and pairing codes. Every form carries an anti-forgery value; every page
shows only devices linked to the signed-in parent."""

import asyncio
from datetime import timedelta
from pathlib import Path

from aiohttp import web

from . import pages, security, timeline
from .context import LOG, context_of

SESSION_COOKIE = "brelmo_session"
LOGIN_COOKIE = "brelmo_login"
STATIC_DIR = Path(__file__).resolve().with_name("static")
TRANSPORT_TEXT = {"WSS": "WebSocket (WSS)", "HTTPS": "HTTPS"}
NO_VALUE = "—"

POLICY = ("default-src 'self'; img-src 'self' blob:; connect-src 'self'; style-src 'self'; "
          "script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'")


@web.middleware
async def security_headers(request, handler):
    response = await handler(request)
    response.headers.setdefault("Content-Security-Policy", POLICY)
    response.headers.setdefault("X-Content-Type-Options", "nosniff")
    response.headers.setdefault("Referrer-Policy", "same-origin")
    response.headers.setdefault("X-Frame-Options", "DENY")
    if not request.path.startswith("/static/"):
        response.headers.setdefault("Cache-Control", "no-store")
    return response


def html(text, status=200):
    return web.Response(text=text, status=status, content_type="text/html", charset="utf-8")


def set_cookie(request, response, name, value, max_age, path="/"):
    response.set_cookie(name, value, max_age=int(max_age), path=path, httponly=True,
                        secure=request.secure, samesite="Strict")


def local_time_text(instant):
    return instant.astimezone().strftime("%Y-%m-%d %H:%M:%S") if instant else NO_VALUE


def clock_text(seconds):
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    return f"{hours:02d}:{rest // 60:02d}:{rest % 60:02d}"


def web_session(request):
    ctx = context_of(request)
    token = request.cookies.get(SESSION_COOKIE)
    if not token:
        return None
    return ctx.storage.web_session(security.token_hash(token), ctx.clock.now())


def own_origin(request):
    return f"{request.scheme}://{request.host}"


def foreign_origin(request):
    """A form or socket opened from another site (browsers send Origin with both)."""
    origin = request.headers.get("Origin")
    return origin is not None and origin != own_origin(request)


def device_view(ctx, device, now):
    beat = ctx.storage.latest_heartbeat(device.id)
    seen = device.last_seen_at
    online = seen is not None and (now - seen).total_seconds() <= ctx.settings.online_seconds
    view = {"id": device.id, "online": online, "statusText": "W sieci" if online else "Poza siecią",
            "lastSeen": local_time_text(seen), "name": f"Komputer {device.id[:8]}",
            "application": NO_VALUE, "isGame": False, "windowTitle": NO_VALUE, "inFront": NO_VALUE,
            "transport": TRANSPORT_TEXT.get(device.last_transport, NO_VALUE) if online else NO_VALUE}
    if beat is not None:
        in_front = beat.foreground_seconds + ((now - beat.received_at).total_seconds() if online else 0)
        view.update(name=f"{beat.computer_name} ({beat.user_name})" if beat.user_name else beat.computer_name,
                    application=beat.application_name, isGame=beat.application_type == "Game",
                    windowTitle=beat.window_title or NO_VALUE, inFront=clock_text(in_front))
    return view


def owned_device(ctx, session, device_id):
    """The device when the parent may see it; None for unknown and foreign devices alike."""
    if session is None or not ctx.storage.parent_owns_device(session.parent_id, device_id):
        return None
    return ctx.storage.device(device_id)


async def form_of(request, session):
    """The posted form when its anti-forgery value is right, else None."""
    if foreign_origin(request):
        return None
    form = await request.post()
    if session is None or not security.same_secret(form.get("csrf"), session.csrf_token):
        return None
    return form


def forged(session=None):
    return html(pages.error_page("Formularz wygasł", "Formularz wygasł. Odśwież stronę i spróbuj ponownie.",
                                 session), status=403)


# Sign-in and sign-out -----------------------------------------------------------


def login_form(request, message=None, login="", status=200):
    ctx = context_of(request)
    nonce = security.new_token()
    response = html(pages.login_page(security.login_form_value(ctx.server_key, nonce), message, login), status)
    set_cookie(request, response, LOGIN_COOKIE, nonce, max_age=3600, path="/login")
    return response


async def show_login(request):
    if web_session(request) is not None:
        raise web.HTTPSeeOther("/devices")
    return login_form(request)


async def sign_in(request):
    ctx = context_of(request)
    form = await request.post()
    nonce = request.cookies.get(LOGIN_COOKIE, "")
    if foreign_origin(request) or not nonce or not security.same_secret(
            form.get("csrf"), security.login_form_value(ctx.server_key, nonce)):
        return login_form(request, "Formularz wygasł. Spróbuj ponownie.", status=403)
    login = str(form.get("login", "")).strip()[:200]
    password = str(form.get("password", ""))[:1000]
    keys = [("login", login.lower()), ("address", request.remote or "")]
    if ctx.throttle.blocked(keys):
        LOG.info("sign-in refused: too many failures")
        return login_form(request, "Zbyt wiele nieudanych prób logowania. Spróbuj ponownie za kilka minut.",
                          login, status=429)
    parent = ctx.storage.parent_by_login(login) if login else None
    # scrypt takes a tenth of a second: off the event loop.
    matches = await asyncio.get_running_loop().run_in_executor(
        None, security.verify_password, password, parent.password_hash if parent else None)
    if parent is None or not matches:
        ctx.throttle.failed(keys)
        LOG.info("sign-in failed")
        return login_form(request, "Nieprawidłowy login lub hasło.", login, status=401)
    ctx.throttle.succeeded(keys[:1])
    token, now = security.new_token(), ctx.clock.now()
    lifetime = timedelta(hours=ctx.settings.web_session_hours)
    ctx.storage.add_web_session(security.token_hash(token), parent.id, security.new_token(), now, now + lifetime)
    LOG.info("parent %s signed in", parent.id)
    response = web.HTTPSeeOther("/devices")
    set_cookie(request, response, SESSION_COOKIE, token, max_age=lifetime.total_seconds())
    response.del_cookie(LOGIN_COOKIE, path="/login")
    raise response


async def sign_out(request):
    ctx = context_of(request)
    session = web_session(request)
    if session is None:
        raise web.HTTPSeeOther("/login")
    if await form_of(request, session) is None:
        return forged(session)
    token_hash = security.token_hash(request.cookies[SESSION_COOKIE])
    ctx.storage.delete_web_session(token_hash)
    for watcher in ctx.hub.all_watchers():
        if watcher.web_session_hash == token_hash:
            await ctx.hub.close_watcher(watcher, 4401, b"signed out")
    response = web.HTTPSeeOther("/login")
    response.del_cookie(SESSION_COOKIE, path="/")
    raise response


# Pages ----------------------------------------------------------------------------


def signed_in(request):
    session = web_session(request)
    if session is None:
        raise web.HTTPSeeOther("/login")
    return session


async def home(request):
    raise web.HTTPSeeOther("/devices" if web_session(request) else "/login")


async def devices(request):
    ctx = context_of(request)
    session = signed_in(request)
    now = ctx.clock.now()
    views = [device_view(ctx, device, now) for device in ctx.storage.devices_of_parent(session.parent_id)]
    return html(pages.devices_page(session, views))


async def device(request):
    ctx = context_of(request)
    session = signed_in(request)
    found = owned_device(ctx, session, request.match_info["device_id"])
    if found is None:
        return html(pages.error_page("Nie znaleziono", "Nie ma takiego urządzenia na Twoim koncie.", session), 404)
    now = ctx.clock.now()
    start, _ = timeline.day_bounds(now)
    chart = timeline.svg(ctx.storage.heartbeats_between(found.id, start, now), now)
    return html(pages.device_page(session, device_view(ctx, found, now), chart))


async def devices_json(request):
    ctx = context_of(request)
    session = web_session(request)
    if session is None:
        return web.json_response({"error": "not signed in"}, status=401)
    now = ctx.clock.now()
    return web.json_response({"devices": [device_view(ctx, d, now)
                                          for d in ctx.storage.devices_of_parent(session.parent_id)]})


async def add(request):
    return html(pages.add_page(signed_in(request)))


async def create_enrolment_token(request):
    ctx = context_of(request)
    session = signed_in(request)
    if await form_of(request, session) is None:
        return forged(session)
    token, now = security.new_token(), ctx.clock.now()
    expires_at = now + timedelta(hours=ctx.settings.enrolment_hours)
    ctx.storage.add_enrolment_token(security.token_hash(token), session.parent_id, now, expires_at)
    LOG.info("parent %s created an enrolment token", session.parent_id)
    return html(pages.add_page(session, token=token, token_expiry=local_time_text(expires_at)))


async def redeem_pairing_code(request):
    ctx = context_of(request)
    session = signed_in(request)
    form = await form_of(request, session)
    if form is None:
        return forged(session)
    keys = [("pairing", str(session.parent_id))]
    if ctx.throttle.blocked(keys):
        return html(pages.add_page(session, "Zbyt wiele błędnych kodów. Spróbuj ponownie za kilka minut.",
                                   "error"), status=429)
    code = security.normalise_pairing_code(str(form.get("code", ""))[:64])
    result = None
    if code is not None:
        result = ctx.storage.redeem_pairing_code(security.token_hash(code), session.parent_id, ctx.clock.now())
    if result is None:
        ctx.throttle.failed(keys)
        return html(pages.add_page(session, "Nieprawidłowy lub wygasły kod parowania.", "error"), status=400)
    device_id, linked = result
    LOG.info("parent %s paired device %s", session.parent_id, device_id)
    text = ("Urządzenie zostało powiązane z Twoim kontem." if linked
            else "To urządzenie jest już powiązane z Twoim kontem.")
    now = ctx.clock.now()
    views = [device_view(ctx, d, now) for d in ctx.storage.devices_of_parent(session.parent_id)]
    return html(pages.devices_page(session, views, text))


def add_routes(app):
    app.router.add_get("/", home)
    app.router.add_get("/login", show_login)
    app.router.add_post("/login", sign_in)
    app.router.add_post("/logout", sign_out)
    app.router.add_get("/devices", devices)
    app.router.add_get("/devices/{device_id}", device)
    app.router.add_get("/add", add)
    app.router.add_post("/enrolment-tokens", create_enrolment_token)
    app.router.add_post("/pairing", redeem_pairing_code)
    app.router.add_get("/api/parent/devices", devices_json)
    app.router.add_static("/static/", STATIC_DIR, show_index=False, follow_symlinks=False)
