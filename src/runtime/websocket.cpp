/*
 * Drives a client WebSocket link: websocket_read pulls bytes from the stream into inbox, cuts
 * whole frames off its front with parse_server_frame_header and hands them to handle_frame, which
 * reassembles fragments, validates text and close payloads and queues a pong for each ping.
 * Senders encode masked frames through write_frame and first push any queued pong through
 * websocket_flush, so a pong goes out ahead of the next outgoing frame. Protocol and stream faults
 * go through failed, which closes the link and drops all buffered state; after that, reads return
 * a Failed event and sends return false.
 */
#include "runtime/websocket.h"

#include <algorithm>
#include <array>

#include "base/random.h"
#include "base/utf.h"

namespace brelmo {
namespace {

// Bytes asked of the stream per read_some; a larger frame simply takes several passes of the read
// loop.
constexpr std::size_t kReadChunk = 4096;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Close codes a server may send (RFC 6455 section 7.4 and the IANA registry); 1005, 1006
// and 1015 only ever describe a close locally.
bool is_valid_close_code(std::uint16_t code) {
  // For example 1000 and 3000 pass, while 1004, 1005 and 2999 are refused.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// Puts the link in its terminal state and discards partial frames, a half-built message and any
// owed pong, so nothing stale is delivered or sent after the failure.
WebSocketEvent failed(WebSocket& link, WebSocketError error) {
  link.state = WebSocketState::Closed;
  link.inbox.clear();
  link.message.clear();
  link.fragmented_opcode.reset();
  link.pending_pong.reset();
  return {WebSocketEventKind::Failed, {}, std::nullopt, error};
}

// Returns false without touching the link when no random mask can be had; a failed socket write
// instead closes the link through failed, whose event is dropped because callers only get a bool.
bool write_frame(WebSocket& link, Opcode opcode, std::span<const std::uint8_t> payload) {
  FrameMask mask{};
  if (!fill_random(mask)) return false;
  const SecretBytes frame = encode_client_frame(opcode, payload, mask);
  if (!link.stream->write_all(frame.span())) {
    failed(link, WebSocketError::WriteFailed);
    return false;
  }
  return true;
}

// The flush comes first so an owed pong goes out before this frame; a link in CloseSent or Closed
// refuses the send.
bool send_data_or_control(WebSocket& link, Opcode opcode, std::span<const std::uint8_t> payload) {
  if (link.state != WebSocketState::Open) return false;
  if (!websocket_flush(link)) return false;
  return write_frame(link, opcode, payload);
}

WebSocketEvent handle_close(WebSocket& link, std::span<const std::uint8_t> payload) {
  WebSocketEvent event{WebSocketEventKind::Close, {}, std::nullopt, WebSocketError::NotOpen};
  // An empty body is a close without a code; a single byte cannot hold the two-byte code and is
  // refused.
  if (payload.size() == 1) return failed(link, WebSocketError::InvalidClosePayload);
  if (payload.size() >= 2) {
    // Big-endian code, then the reason: bytes 03 E8 'b' 'y' 'e' give code 1000 and reason "bye".
    const auto code = static_cast<std::uint16_t>((payload[0] << 8) | payload[1]);
    event.payload = text_of(payload.subspan(2));
    if (!is_valid_close_code(code) || !is_valid_utf8(event.payload)) {
      return failed(link, WebSocketError::InvalidClosePayload);
    }
    event.close_code = code;
  }
  // Answer a server-initiated close by echoing its code; if ours went out first, this
  // frame completes the handshake.
  if (link.state == WebSocketState::Open) {
    // No frame may follow our close, so an owed pong is dropped; only the code is echoed, not the
    // reason, and a failed write still ends in Closed below.
    link.pending_pong.reset();
    write_frame(link, Opcode::Close, payload.first(payload.size() >= 2 ? 2 : 0));
  }
  // Whichever side started, the handshake is done now; any inbox bytes after the close frame are
  // discarded.
  link.state = WebSocketState::Closed;
  link.inbox.clear();
  return event;
}

// Returns the event a complete frame produces, or nothing for a non-final fragment.
std::optional<WebSocketEvent> handle_frame(WebSocket& link, const FrameHeader& header,
                                           std::span<const std::uint8_t> payload) {
  switch (header.opcode) {
    case Opcode::Ping:
      // Only the latest ping is owed a pong, since a new one replaces any queued payload; in
      // CloseSent no pong is queued.
      if (link.state == WebSocketState::Open) link.pending_pong.emplace(payload.begin(), payload.end());
      return WebSocketEvent{WebSocketEventKind::Ping, text_of(payload), std::nullopt, WebSocketError::NotOpen};
    case Opcode::Pong:
      return WebSocketEvent{WebSocketEventKind::Pong, text_of(payload), std::nullopt, WebSocketError::NotOpen};
    case Opcode::Close: return handle_close(link, payload);
    case Opcode::Text:
    case Opcode::Binary:
      // fragmented_opcode is set even for an unfragmented message and reset at fin, so finding it
      // set here means an earlier message never finished.
      if (link.fragmented_opcode) return failed(link, WebSocketError::MissingContinuation);
      link.fragmented_opcode = header.opcode;
      break;
    case Opcode::Continuation:
      if (!link.fragmented_opcode) return failed(link, WebSocketError::UnexpectedContinuation);
      break;
  }
  // Control frames returned above never count; the limit covers the whole reassembled message,
  // e.g. 16000 bytes held plus a 500-byte fragment exceeds 16384 and fails.
  if (link.message.size() + payload.size() > kMaxIncomingMessage) {
    return failed(link, WebSocketError::MessageTooLarge);
  }
  link.message.append(reinterpret_cast<const char*>(payload.data()), payload.size());
  if (!header.fin) return std::nullopt;

  const Opcode opcode = *link.fragmented_opcode;
  link.fragmented_opcode.reset();
  WebSocketEvent event{opcode == Opcode::Text ? WebSocketEventKind::Text : WebSocketEventKind::Binary,
                       std::move(link.message), std::nullopt, WebSocketError::NotOpen};
  // Puts the moved-from string back into a known empty state for the next message.
  link.message.clear();
  // UTF-8 is checked only on the whole message, since a fragment boundary may split a code point.
  if (opcode == Opcode::Text && !is_valid_utf8(event.payload)) return failed(link, WebSocketError::InvalidUtf8);
  return event;
}

}  // namespace

Result<WebSocket, HandshakeError> open_websocket(std::unique_ptr<ByteStream> stream, const WebSocketTarget& target,
                                                 MonoTime deadline) {
  auto received = perform_client_handshake(*stream, target, deadline);
  if (!received) return fail(received.error());
  // Bytes the handshake read past its response are the start of the first frames, so they seed the
  // inbox.
  return websocket_over(std::move(stream), std::move(received).value());
}

WebSocket websocket_over(std::unique_ptr<ByteStream> stream, std::vector<std::uint8_t> received) {
  WebSocket link;
  link.stream = std::move(stream);
  link.inbox = std::move(received);
  return link;
}

WebSocketEvent websocket_read(WebSocket& link, MonoTime deadline) {
  // A closed link yields the default event: Failed with NotOpen.
  if (link.state == WebSocketState::Closed) return {};
  // Sending the owed pong here keeps it from waiting until the caller next sends something.
  if (!websocket_flush(link)) return failed(link, WebSocketError::WriteFailed);

  MonoTime read_until = deadline;
  bool bytes_arrived = false;
  while (true) {
    // Complete frames already buffered are drained first; the stream is read only when the inbox
    // holds no whole frame.
    const HeaderParse parse = parse_server_frame_header(link.inbox);
    if (parse.state == HeaderState::Refused) return failed(link, parse.error);
    if (parse.state == HeaderState::Ready) {
      const FrameHeader& header = parse.header;
      const std::size_t frame_size = header.header_size + header.payload_size;
      if (link.inbox.size() >= frame_size) {
        // The payload is copied out because erasing the frame from the inbox, or handle_close and
        // failed clearing it, would otherwise leave it dangling.
        const std::vector<std::uint8_t> payload(link.inbox.begin() + static_cast<std::ptrdiff_t>(header.header_size),
                                                link.inbox.begin() + static_cast<std::ptrdiff_t>(frame_size));
        link.inbox.erase(link.inbox.begin(), link.inbox.begin() + static_cast<std::ptrdiff_t>(frame_size));
        if (auto event = handle_frame(link, header, payload)) return std::move(*event);
        // A non-final fragment produces no event, so the next buffered frame is tried.
        continue;
      }
    }

    // Bytes that keep coming without completing a frame end the read at the burst limit,
    // even when the next ones are already waiting.
    if (bytes_arrived && link.now() >= read_until) {
      // Yielded when the burst limit, not the caller's deadline, ended the wait.
      return {read_until < deadline ? WebSocketEventKind::Yielded : WebSocketEventKind::Timeout,
              {},
              std::nullopt,
              WebSocketError::NotOpen};
    }
    std::array<std::uint8_t, kReadChunk> chunk{};
    const StreamRead read = link.stream->read_some(chunk, read_until);
    switch (read.status) {
      case StreamStatus::Data:
        link.inbox.insert(link.inbox.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read.size));
        if (!bytes_arrived) {
          bytes_arrived = true;
          // The burst window starts with the first bytes only, so later bytes never extend it and
          // it never runs past deadline.
          read_until = std::min(deadline, link.now() + kReadBurstLimit);
        }
        break;
      case StreamStatus::Timeout:
        // Running out at a read_until earlier than deadline means the burst limit ended the wait,
        // which the caller sees as Yielded.
        if (read_until < deadline) return {WebSocketEventKind::Yielded, {}, std::nullopt, WebSocketError::NotOpen};
        return {WebSocketEventKind::Timeout, {}, std::nullopt, WebSocketError::NotOpen};
      case StreamStatus::Yielded: return {WebSocketEventKind::Yielded, {}, std::nullopt, WebSocketError::NotOpen};
      // The stream ending without a close frame is a failure, even in CloseSent.
      case StreamStatus::Closed: return failed(link, WebSocketError::ConnectionClosed);
      case StreamStatus::Error: return failed(link, WebSocketError::StreamError);
    }
  }
}

bool websocket_send_text(WebSocket& link, std::string_view text) {
  return send_data_or_control(link, Opcode::Text, bytes_of(text));
}

bool websocket_send_binary(WebSocket& link, std::span<const std::uint8_t> payload) {
  return send_data_or_control(link, Opcode::Binary, payload);
}

bool websocket_send_ping(WebSocket& link, std::span<const std::uint8_t> payload) {
  // An oversized control payload is refused without closing the link.
  if (payload.size() > kMaxControlPayload) return false;
  return send_data_or_control(link, Opcode::Ping, payload);
}

bool websocket_send_pong(WebSocket& link, std::span<const std::uint8_t> payload) {
  if (payload.size() > kMaxControlPayload) return false;
  return send_data_or_control(link, Opcode::Pong, payload);
}

bool websocket_send_close(WebSocket& link) {
  if (link.state != WebSocketState::Open) return false;
  if (!websocket_flush(link)) return false;
  // The state turns CloseSent only after the frame is out; a failed write leaves the link Closed
  // instead.
  if (!write_frame(link, Opcode::Close, {})) return false;
  link.state = WebSocketState::CloseSent;
  return true;
}

bool websocket_flush(WebSocket& link) {
  // With nothing owed, the result is success unless the link is already Closed.
  if (!link.pending_pong) return link.state != WebSocketState::Closed;
  if (link.state != WebSocketState::Open) {
    // No frame may follow our close frame, so the pong is dropped; CloseSent still reports
    // success.
    link.pending_pong.reset();
    return link.state != WebSocketState::Closed;
  }
  const std::vector<std::uint8_t> payload = std::move(*link.pending_pong);
  // Moving out of the optional leaves it engaged with an empty vector, so it is reset before
  // writing; the owed pong is gone whether or not the write succeeds.
  link.pending_pong.reset();
  return write_frame(link, Opcode::Pong, payload);
}

}  // namespace brelmo
