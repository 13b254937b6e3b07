#include "runtime/session_loop.h"

#include <memory>

#include "runtime/http_fallback.h"
#include "runtime/pairing.h"
#include "runtime/preview_control.h"
#include "runtime/websocket_session.h"
#include "storage/daily_log.h"

namespace brelmo {
namespace {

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
  std::optional<ActivitySnapshot> activity;
  update_state(*s.config.state, [&](AgentState& state) { activity = state.latest_activity; });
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
  s.next_heartbeat = s.now() + kHeartbeatInterval;
  return std::nullopt;
}

std::optional<ConnectionOutcome> receive(Session& s) {
  LinkEvent event = s.link->read();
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
        case ServerMessageKind::Error:
          return ConnectionOutcome::SessionRenewal;
        case ServerMessageKind::NotJson:
          return ConnectionOutcome::Interrupted;
        case ServerMessageKind::Authenticated:
        case ServerMessageKind::Ignored:
          break;
      }
      return std::nullopt;
    }
    case LinkEventKind::Control:
      s.last_received = s.now();
      if (s.link->flush()) return std::nullopt;
      break;  // a pong that cannot be written means the link is broken
    case LinkEventKind::Binary:
    case LinkEventKind::Nothing:
      return std::nullopt;
    case LinkEventKind::Lost:
      break;
  }
  s.lose_link();
  s.set_transport("HTTPS");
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
    case FrameSendResult::RenewalNeeded:
      return ConnectionOutcome::SessionRenewal;
    case FrameSendResult::UploadImpossible:
      return ConnectionOutcome::Interrupted;
    case FrameSendResult::Failed:
      break;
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

  if (s.link) {
    if (const auto end = receive(s)) return end;
  } else {
    clock.sleep_for(kSessionTurnSleep);
  }

  if (s.link && s.now() - s.last_received > kLinkIdleLimit) s.lose_link();

  if (!s.link && preview_lapsed(s.preview, s.now())) withdraw_preview(s.preview, s.sink());

  while (s.config.requests.try_receive()) {
    const auto end = fetch_pairing_code(s.http, s.config.base_address, s.token(), s.config.device_id,
                                        *s.config.state, clock);
    if (end) return end;
  }
  expire_pairing_code(*s.config.state, clock.utc_now());

  if (s.preview.requested && s.now() >= s.preview.next_frame_at) {
    if (const auto end = take_frame(s)) return end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ConnectionOutcome> run_session(RuntimeConfig& config, const ConnectionServices& services,
                                             HttpClient& http, SessionGrant grant) {
  if (config.stop->load()) {
    grant.session_token.wipe();
    return std::nullopt;
  }
  const MonoTime start = services.clock.monotonic_now();
  Session s{config, services, http, std::move(grant), nullptr, start, start, start, start_preview_control(start), {}};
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
  return outcome;
}

}  // namespace brelmo
