"""The parent's pages as HTML. Every value from outside goes through escape(); the pages carry
no inline script (the content security policy allows only /static/parent.js)."""

from html import escape

TITLE = "Brelmo — panel rodzica"


def csrf_field(token):
    return f'<input type="hidden" name="csrf" value="{escape(token)}">'


def layout(title, body, session=None, device_poll=False):
    nav = ""
    if session is not None:
        nav = (f'<nav><a href="/devices">Urządzenia</a> <a href="/add">Dodaj komputer</a>'
               f'<span class="who">Zalogowano: {escape(session.login)}</span>'
               f'<form method="post" action="/logout" class="inline">{csrf_field(session.csrf_token)}'
               f'<button type="submit" id="logout">Wyloguj się</button></form></nav>')
    poll = ' data-poll="devices"' if device_poll else ""
    return (f'<!DOCTYPE html><html lang="pl"><head><meta charset="utf-8">'
            f'<meta name="viewport" content="width=device-width, initial-scale=1">'
            f'<title>{escape(title)} — Brelmo</title><link rel="stylesheet" href="/static/parent.css">'
            f'<script src="/static/parent.js" defer></script></head>'
            f'<body{poll}><header><h1>{escape(TITLE)}</h1>{nav}</header><main>{body}</main></body></html>')


def message_box(text, kind="info"):
    if not text:
        return ""
    return f'<p class="message {kind}" role="status">{escape(text)}</p>'


def login_page(form_value, message=None, login=""):
    body = (f'<section class="card narrow"><h2>Logowanie</h2>{message_box(message, "error")}'
            f'<form method="post" action="/login">'
            f'<input type="hidden" name="csrf" value="{escape(form_value)}">'
            f'<label>Login <input name="login" id="login" autocomplete="username" required value="{escape(login)}"></label>'
            f'<label>Hasło <input name="password" id="password" type="password" autocomplete="current-password" required></label>'
            f'<button type="submit" id="sign-in">Zaloguj się</button></form></section>')
    return layout("Logowanie", body)


def status_rows(view):
    game = ' <span class="badge game">Gra</span>' if view["isGame"] else ""
    return (f'<dl class="status">'
            f'<dt>Stan</dt><dd><span class="badge {"online" if view["online"] else "offline"}" data-field="statusText">'
            f'{escape(view["statusText"])}</span></dd>'
            f'<dt>Ostatni sygnał</dt><dd data-field="lastSeen">{escape(view["lastSeen"])}</dd>'
            f'<dt>Bieżąca aplikacja</dt><dd><span data-field="application">{escape(view["application"])}</span>'
            f'<span data-field="gameBadge">{game}</span></dd>'
            f'<dt>Tytuł okna</dt><dd data-field="windowTitle">{escape(view["windowTitle"])}</dd>'
            f'<dt>Na pierwszym planie</dt><dd data-field="inFront">{escape(view["inFront"])}</dd>'
            f'<dt>Połączenie</dt><dd data-field="transport">{escape(view["transport"])}</dd></dl>')


def device_card(view):
    css = "card device" + (" game" if view["isGame"] else "")
    return (f'<article class="{css}" data-device="{escape(view["id"])}">'
            f'<h3><a href="/devices/{escape(view["id"])}" data-field="name">{escape(view["name"])}</a></h3>'
            f'{status_rows(view)}</article>')


def devices_page(session, views, message=None):
    if views:
        cards = "".join(device_card(view) for view in views)
    else:
        cards = ('<p class="empty" id="no-devices">Brak powiązanych urządzeń. Dodaj komputer tokenem '
                 'rejestracji albo wpisz kod parowania.</p>')
    body = f'{message_box(message)}<h2>Twoje urządzenia</h2><div class="devices">{cards}</div>'
    return layout("Urządzenia", body, session, device_poll=True)


def device_page(session, view, chart):
    timeline = chart if chart else '<p class="empty">Dzisiaj nie ma jeszcze żadnej aktywności.</p>'
    body = (f'<p><a href="/devices">← Wszystkie urządzenia</a></p>'
            f'<article class="card device{" game" if view["isGame"] else ""}" data-device="{escape(view["id"])}">'
            f'<h2 data-field="name">{escape(view["name"])}</h2>{status_rows(view)}</article>'
            f'<section class="card"><h2>Podgląd ekranu</h2>'
            f'<div class="buttons"><button type="button" id="preview-start">Pokaż ekran</button>'
            f'<button type="button" id="preview-full">Pełny ekran</button>'
            f'<button type="button" id="preview-stop" disabled>Zatrzymaj</button></div>'
            f'<p id="preview-status" role="status">Podgląd wyłączony.</p>'
            f'<p id="preview-stats"></p>'
            f'<img id="preview-image" alt="Podgląd ekranu komputera" hidden></section>'
            f'<section class="card"><h2>Dzisiejsza aktywność</h2>{timeline}</section>')
    return layout(view["name"], body, session, device_poll=True)


def add_page(session, message=None, kind="info", token=None, token_expiry=None):
    issued = ""
    if token:
        issued = (f'<div class="token" role="status"><p>Token rejestracji (ważny do {escape(token_expiry)}, '
                  f'działa jeden raz):</p><p><code id="enrolment-token">{escape(token)}</code></p>'
                  f'<p>Na komputerze dziecka ustaw zmienną środowiskową '
                  f'<code>BRELMO_AGENT_BOOTSTRAP_TOKEN</code> na tę wartość i uruchom agenta. '
                  f'Komputer pojawi się na liście urządzeń po pierwszym połączeniu.</p></div>')
    body = (f'{message_box(message, kind)}'
            f'<section class="card"><h2>Nowy komputer</h2>'
            f'<p>Token rejestracji pozwala jednemu komputerowi zarejestrować się na tym serwerze '
            f'i przypisuje go do Twojego konta.</p>'
            f'<form method="post" action="/enrolment-tokens">{csrf_field(session.csrf_token)}'
            f'<button type="submit" id="create-token">Utwórz token rejestracji</button></form>{issued}</section>'
            f'<section class="card"><h2>Kod parowania</h2>'
            f'<p>Kod wygenerowany w oknie agenta (zakładka Parowanie) łączy ten komputer z Twoim kontem.</p>'
            f'<form method="post" action="/pairing">{csrf_field(session.csrf_token)}'
            f'<label>Kod <input name="code" id="pairing-code" autocomplete="off" required '
            f'placeholder="ABCD-EFGH"></label>'
            f'<button type="submit" id="redeem-code">Powiąż urządzenie</button></form></section>')
    return layout("Dodaj komputer", body, session)


def error_page(title, text, session=None):
    return layout(title, f'<section class="card narrow"><h2>{escape(title)}</h2>{message_box(text, "error")}'
                         f'<p><a href="/devices">Wróć do panelu</a></p></section>', session)
