#include "runtime/session_loop.h"

#include <algorithm>
#include <memory>

#include "runtime/http_fallback.h"
#include "runtime/pairing.h"
#include "runtime/preview_control.h"
#include "runtime/websocket_session.h"
#include "storage/daily_log.h"

namespace brelmo {
namespace {

// "More than" a limit: the check that follows a wait to the limit must see it passed.
constexpr std::chrono::milliseconds kJustPast{1};

struct Session {
  RuntimeConfig& config;
  const ConnectionServices& services;
  HttpClient& http;
  SessionGrant grant;
  std::unique_ptr<SessionLink> link;
  MonoTime next_link_attempt;
  MonoTime next_heartbeat;
  MonoTime last_received;
  PreviewControl preview;
  FrameSequence frame_sequence;
  int heartbeats = 0;  // that went through in this session

  MonoTime now() const { return services.clock.monotonic_now(); }
  PreviewSink sink() const { return PreviewSink{*config.state, config.data_directory}; }
  std::string_view token() const { return grant.session_token.view(); }
  void log(const char* event) const { append_log_event(config.data_directory, event); }
  void set_transport(const char* transport) const {
    update_state(*config.state, [&](AgentState& s) { s.transport = transport; });
  }

  // The link is gone without a close frame; the preview it carried stops and the next
  // heartbeat is due at once, over a new link if one may be tried already, else over HTTP.
  void lose_link() {
    link.reset();
    withdraw_preview(preview, sink());
    next_heartbeat = now();
  }
};

void try_link(Session& s) {
  const MonoTime attempt_at = s.now();
  s.link = s.services.connect_link(s.config.base_address, s.config.device_id, s.token());
  if (s.link) {
    s.log("Connection.WssConnected");
    s.set_transport("WSS");
    s.last_received = s.now();
  } else {
    s.log("Connection.HttpFallback");
    s.set_transport("HTTPS");
  }
  s.next_link_attempt = attempt_at + kLinkRetryInterval;
}

std::optional<ConnectionOutcome> send_heartbeat_now(Session& s) {
  const std::optional<ActivitySnapshot> activity =
      read_state(*s.config.state, [](const AgentState& state) { return state.latest_activity; });
  if (!activity) return ConnectionOutcome::Interrupted;

  if (s.link && !s.link->send_text(build_heartbeat_message(*activity))) {
    // The poll that follows over HTTP in this turn says whether the preview goes on.
    s.link.reset();
    set_preview_state(*s.config.state, s.config.data_directory, false, s.preview.full_screen);
  }
  if (!s.link) {
    if (const auto failure = send_heartbeat(s.http, s.config.base_address, s.token(), *activity)) return *failure;
    const auto poll = poll_preview_state(s.http, s.config.base_address, s.token(), s.config.device_id);
    if (!poll) return poll.error();
    update_preview_request(s.preview, *poll, s.now(), s.sink());
    s.set_transport("HTTPS");
  }
  set_connection_status(*s.config.state, kConnectedText, true);
  ++s.heartbeats;
  s.next_heartbeat = s.now() + kHeartbeatInterval;
  return std::nullopt;
}

// The monotonic moment `utc` stands for, read against both clocks now.
MonoTime mono_for(const Session& s, UtcTime utc, MonoTime now) {
  const auto left = utc - s.services.clock.utc_now();
  if (left <= std::chrono::nanoseconds::zero()) return now;
  // A deadline beyond the next heartbeat never matters: the wait ends there anyway.
  return now + std::min<std::chrono::nanoseconds>(
                   left, std::chrono::duration_cast<std::chrono::nanoseconds>(kHeartbeatInterval));
}

// When the loop next has something to do without being woken. A raise of the wake-up can be
// taken by a wait inside a link's opening, so the stop and the queue are looked at here too.
MonoTime next_due(const Session& s) {
  const MonoTime now = s.now();
  if (s.config.stop->load() || s.config.requests.has_pending()) return now;
  MonoTime due = std::min(s.next_heartbeat, mono_for(s, s.grant.expires_at, now));
  if (s.link) {
    due = std::min(due, s.last_received + kLinkIdleLimit + kJustPast);
  } else if (!s.config.http_only) {
    due = std::min(due, s.next_link_attempt);
  }
  if (s.preview.requested) {
    due = std::min(due, s.preview.next_frame_at);
    if (!s.link) due = std::min(due, s.preview.confirmed_at + kPreviewLapse + kJustPast);
  }
  const std::optional<UtcTime> code_expiry =
      read_state(*s.config.state, [](const AgentState& state) -> std::optional<UtcTime> {
        if (!state.pairing_code) return std::nullopt;
        return state.pairing_code->expires_at;
      });
  if (code_expiry) due = std::min(due, mono_for(s, *code_expiry, now));
  return due;
}

std::optional<ConnectionOutcome> handle_link_event(Session& s, LinkEvent event) {
  switch (event.kind) {
    case LinkEventKind::Text: {
      s.last_received = s.now();
      const ServerMessage message = read_server_message(event.text);
      switch (message.kind) {
        case ServerMessageKind::Ping:
          if (!s.link->send_text(build_pong_message())) return ConnectionOutcome::Interrupted;
          break;
        case ServerMessageKind::PreviewState:
          update_preview_request(s.preview, message.preview, s.now(), s.sink());
          break;
        case ServerMessageKind::Error: return ConnectionOutcome::SessionRenewal;
        case ServerMessageKind::NotJson: return ConnectionOutcome::Interrupted;
        case ServerMessageKind::Authenticated:
        case ServerMessageKind::Ignored: break;
      }
      return std::nullopt;
    }
    case LinkEventKind::Control:
      s.last_received = s.now();
      if (s.link->flush()) return std::nullopt;
      break;  // a pong that cannot be written means the link is broken
    case LinkEventKind::Binary:
    case LinkEventKind::Nothing: return std::nullopt;
    case LinkEventKind::Lost: break;
  }
  s.lose_link();
  s.set_transport("HTTPS");
  return std::nullopt;
}

// Sleeps until the next thing falls due, the link has something, or the thread is woken.
std::optional<ConnectionOutcome> receive_or_wait(Session& s) {
  const MonoTime due = next_due(s);
  if (s.link) return handle_link_event(s, s.link->read(due));
  if (due > s.now()) s.config.wakeup->wait_until(due);
  return std::nullopt;
}

std::optional<ConnectionOutcome> take_frame(Session& s) {
  const bool over_link = s.link != nullptr;
  FrameChannel channel{s.link.get(), s.http, s.config.base_address, s.token(), s.config.device_id, s.frame_sequence};
  const FrameSendResult result = s.services.send_frame(s.preview.full_screen, channel);
  const MonoTime now = s.now();
  switch (result) {
    case FrameSendResult::Sent:
      s.preview.next_frame_at = now + frame_interval(s.preview.full_screen);
      return std::nullopt;
    case FrameSendResult::Withdrawn:
      withdraw_preview(s.preview, s.sink());
      s.preview.next_frame_at = now + frame_interval(s.preview.full_screen);
      return std::nullopt;
    case FrameSendResult::RenewalNeeded: return ConnectionOutcome::SessionRenewal;
    case FrameSendResult::UploadImpossible: return ConnectionOutcome::Interrupted;
    case FrameSendResult::Failed: break;
  }
  s.log("Preview.FrameFailed");
  s.preview.next_frame_at = now + kFailedFrameRetry;
  // Over HTTP the request stays, so the frame is tried again in 2 s; a link that failed a
  // frame is given up, and `transport` keeps its value until the next HTTP heartbeat.
  if (over_link) s.lose_link();
  return std::nullopt;
}

std::optional<ConnectionOutcome> run_turn(Session& s) {
  const Clock& clock = s.services.clock;
  if (clock.utc_now() >= s.grant.expires_at) return ConnectionOutcome::SessionRenewal;

  if (!s.link && !s.config.http_only && s.now() >= s.next_link_attempt) try_link(s);

  if (s.now() >= s.next_heartbeat) {
    if (const auto end = send_heartbeat_now(s)) return end;
  }

  if (const auto end = receive_or_wait(s)) return end;

  if (s.link && s.now() - s.last_received > kLinkIdleLimit) s.lose_link();

  if (!s.link && preview_lapsed(s.preview, s.now())) withdraw_preview(s.preview, s.sink());

  // One request a turn: each may take a whole request time-out, and the expiry, idle and
  // heartbeat checks must not wait behind a queue of them.
  if (s.config.requests.try_receive()) {
    const auto end =
        fetch_pairing_code(s.http, s.config.base_address, s.token(), s.config.device_id, *s.config.state, clock);
    if (end) return end;
  }
  expire_pairing_code(*s.config.state, clock.utc_now());

  if (s.preview.requested && s.now() >= s.preview.next_frame_at) {
    if (const auto end = take_frame(s)) return end;
  }
  return std::nullopt;
}

}  // namespace

SessionResult run_session(RuntimeConfig& config, const ConnectionServices& services, HttpClient& http,
                          SessionGrant grant) {
  if (config.stop->load()) {
    grant.session_token.wipe();
    return {};
  }
  const MonoTime start = services.clock.monotonic_now();
  Session s{.config = config,
            .services = services,
            .http = http,
            .grant = std::move(grant),
            .link = nullptr,
            .next_link_attempt = start,
            .next_heartbeat = start,
            .last_received = start,
            .preview = start_preview_control(start),
            .frame_sequence = {},
            .heartbeats = 0};
  std::optional<ConnectionOutcome> outcome;
  while (!outcome) {
    outcome = run_turn(s);
    if (!outcome && config.stop->load()) {
      if (s.link) s.link->send_close();
      break;
    }
  }
  s.link.reset();
  s.grant.session_token.wipe();
  return {outcome, s.heartbeats >= kHeartbeatsToEstablish};
}

}  // namespace brelmo
