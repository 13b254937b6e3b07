"""Today's applications of one device, from its stored heartbeats, as an SVG chart: a strip
over the day and one bar per application with its total time, games in red."""

import hashlib
from dataclasses import dataclass
from datetime import datetime, time, timedelta
from html import escape

# A heartbeat stands for the time until the next one, but no longer than this: a longer gap
# means the computer was off or offline.
MAX_HEARTBEAT_SPAN = timedelta(seconds=10)
GAME_COLOUR = "#d9412b"
PALETTE = ("#2f6fb0", "#3a9a5b", "#8a5cc2", "#c28a1d", "#1f9aa8", "#6b7a8f", "#b0457a", "#4f7f2f")


@dataclass
class Segment:
    application: str
    is_game: bool
    start: datetime
    end: datetime


@dataclass
class ApplicationTotal:
    application: str
    is_game: bool
    seconds: float


def day_bounds(now):
    """Start and end of the server's local day holding now, as aware instants."""
    local = now.astimezone()
    start = datetime.combine(local.date(), time(0), tzinfo=local.tzinfo)
    return start, start + timedelta(days=1)


def segments(heartbeats, now):
    """Consecutive heartbeats of one application joined into segments."""
    result = []
    for index, beat in enumerate(heartbeats):
        following = heartbeats[index + 1].received_at if index + 1 < len(heartbeats) else now
        end = min(following, beat.received_at + MAX_HEARTBEAT_SPAN)
        if end <= beat.received_at:
            continue
        is_game = beat.application_type == "Game"
        last = result[-1] if result else None
        if last and last.application == beat.application_name and last.end == beat.received_at:
            last.end = end
            last.is_game = last.is_game or is_game
        else:
            result.append(Segment(beat.application_name, is_game, beat.received_at, end))
    return result


def totals(day_segments):
    by_name = {}
    for segment in day_segments:
        total = by_name.setdefault(segment.application, ApplicationTotal(segment.application, False, 0.0))
        total.seconds += (segment.end - segment.start).total_seconds()
        total.is_game = total.is_game or segment.is_game
    return sorted(by_name.values(), key=lambda t: (-t.seconds, t.application))


def duration_text(seconds):
    seconds = int(seconds)
    hours, rest = divmod(seconds, 3600)
    minutes, secs = divmod(rest, 60)
    if hours:
        return f"{hours} godz. {minutes} min"
    if minutes:
        return f"{minutes} min {secs} s"
    return f"{secs} s"


def colour(total_or_segment):
    if total_or_segment.is_game:
        return GAME_COLOUR
    digest = hashlib.sha256(total_or_segment.application.encode("utf-8")).digest()
    return PALETTE[digest[0] % len(PALETTE)]


def svg(heartbeats, now, width=900):
    """The chart for today, or None when there is nothing to draw."""
    day_start, day_end = day_bounds(now)
    parts = segments(heartbeats, now)
    if not parts:
        return None
    apps = totals(parts)[:12]
    label_width, strip_top, strip_height = 220, 22, 26
    bar_top, bar_height, bar_gap = strip_top + strip_height + 34, 20, 8
    height = bar_top + len(apps) * (bar_height + bar_gap) + 4
    day_seconds = (day_end - day_start).total_seconds()
    scale = (width - 2) / day_seconds
    out = [f'<svg class="timeline" viewBox="0 0 {width} {height}" width="{width}" height="{height}" '
           f'role="img" aria-label="Aplikacje dzisiaj" xmlns="http://www.w3.org/2000/svg">',
           f'<rect x="1" y="{strip_top}" width="{width - 2}" height="{strip_height}" class="strip"/>']
    for hour in range(0, 25, 3):
        x = 1 + hour * 3600 * scale
        anchor = "start" if hour == 0 else "end" if hour == 24 else "middle"
        out.append(f'<text x="{x:.1f}" y="14" text-anchor="{anchor}" class="tick">{hour:02d}:00</text>')
    for part in parts:
        x = 1 + (part.start - day_start).total_seconds() * scale
        w = max((part.end - part.start).total_seconds() * scale, 1.0)
        out.append(f'<rect x="{x:.2f}" y="{strip_top}" width="{w:.2f}" height="{strip_height}" '
                   f'fill="{colour(part)}"><title>{escape(part.application)}</title></rect>')
    longest = apps[0].seconds
    for index, app in enumerate(apps):
        y = bar_top + index * (bar_height + bar_gap)
        name = escape(app.application if len(app.application) <= 28 else app.application[:27] + "…")
        game = ' <tspan class="game-badge">(gra)</tspan>' if app.is_game else ""
        bar = max(app.seconds / longest * (width - label_width - 110), 2.0)
        css = "app game" if app.is_game else "app"
        out.append(f'<g class="{css}"><text x="0" y="{y + 15}" class="name">{name}{game}</text>'
                   f'<rect x="{label_width}" y="{y}" width="{bar:.1f}" height="{bar_height}" fill="{colour(app)}"/>'
                   f'<text x="{label_width + bar + 6:.1f}" y="{y + 15}" class="value">'
                   f'{duration_text(app.seconds)}</text></g>')
    out.append("</svg>")
    return "".join(out)
