// RFC 6455 client link over any ByteStream: receiving with reassembly and limits, sending
// masked frames, automatic pong answers and the close handshake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "runtime/byte_stream.h"
#include "runtime/websocket_frames.h"
#include "runtime/websocket_handshake.h"

namespace brelmo {

enum class WebSocketState {
  Open,
  CloseSent,  // our close frame is out; the server's answer may still come
  Closed,     // close handshake done, or the link failed
};

struct WebSocket {
  std::unique_ptr<ByteStream> stream;
  WebSocketState state = WebSocketState::Open;
  std::vector<std::uint8_t> inbox;                        // received bytes not yet taken apart into frames
  std::optional<Opcode> fragmented_opcode;                // set while a fragmented message is incomplete
  std::string message;                                    // that message's payload so far
  std::optional<std::vector<std::uint8_t>> pending_pong;  // payload of the ping to answer
  // Measures how long a read has been taking in bytes; tests put a manual clock here.
  std::function<MonoTime()> now = [] { return std::chrono::steady_clock::now(); };
};

// Runs the opening handshake over `stream` before `deadline`; the link owns the stream from
// then on.
Result<WebSocket, HandshakeError> open_websocket(std::unique_ptr<ByteStream> stream, const WebSocketTarget& target,
                                                 MonoTime deadline);

// A link over a stream whose handshake is already done (`received` are bytes read past it).
WebSocket websocket_over(std::unique_ptr<ByteStream> stream, std::vector<std::uint8_t> received = {});

enum class WebSocketEventKind {
  Text,
  Binary,
  Ping,  // already queued for a pong; websocket_flush sends it
  Pong,
  Close,    // the server closed; the link is closed and our answer has been sent
  Timeout,  // nothing complete before the deadline; partial frames are kept
  Yielded,  // nothing complete yet, but the read gave back control early: the thread was
            // woken, or bytes kept coming for kReadBurstLimit; partial frames are kept
  Failed,   // the link is unusable; `error` says why
};

struct WebSocketEvent {
  WebSocketEventKind kind = WebSocketEventKind::Failed;
  std::string payload;                             // message, ping or pong data, close reason
  std::optional<std::uint16_t> close_code;         // Close only, when the server gave one
  WebSocketError error = WebSocketError::NotOpen;  // Failed only
};

// Returns the next message or control frame, waiting until `deadline` at most and for no
// more than kReadBurstLimit once bytes are coming in. Sends a pending pong first.
WebSocketEvent websocket_read(WebSocket& link, MonoTime deadline);

// Each send writes one final frame with a fresh random mask, after any pending pong.
// A failed write closes the link.
bool websocket_send_text(WebSocket& link, std::string_view text);
bool websocket_send_binary(WebSocket& link, std::span<const std::uint8_t> payload);
bool websocket_send_ping(WebSocket& link, std::span<const std::uint8_t> payload = {});
bool websocket_send_pong(WebSocket& link, std::span<const std::uint8_t> payload = {});

// A close frame without status code; the link then only reads until the server's answer.
bool websocket_send_close(WebSocket& link);

// Sends the pong owed for the last ping, if any.
bool websocket_flush(WebSocket& link);

}  // namespace brelmo
