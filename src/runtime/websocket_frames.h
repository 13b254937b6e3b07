// RFC 6455 framing: client frames out, server frame headers in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/secret.h"

namespace brelmo {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

inline constexpr std::size_t kMaxIncomingFrame = 16384;
inline constexpr std::size_t kMaxIncomingMessage = 16384;
inline constexpr std::size_t kMaxControlPayload = 125;

// Why the link was given up; also the refusals of a server frame header.
enum class WebSocketError {
  ReservedBits,  // RSV1-3 set: no extension was negotiated
  UnknownOpcode,
  MaskedFrame,  // servers must not mask
  FragmentedControl,
  ControlTooLong,  // control payload above 125 bytes
  FrameTooLarge,
  MessageTooLarge,
  UnexpectedContinuation,  // continuation without a message in progress
  MissingContinuation,     // new data frame while a fragmented message is in progress
  InvalidUtf8,
  InvalidClosePayload,
  ConnectionClosed,  // the stream ended without a close frame
  StreamError,
  WriteFailed,
  NotOpen,
};

using FrameMask = std::array<std::uint8_t, 4>;

// One final, masked client frame. The buffer zeroes itself: the authenticate message
// carries the session token, and masking hides nothing from whoever holds the frame.
SecretBytes encode_client_frame(Opcode opcode, std::span<const std::uint8_t> payload, const FrameMask& mask);

struct FrameHeader {
  bool fin = false;
  Opcode opcode = Opcode::Continuation;
  std::size_t header_size = 0;
  std::size_t payload_size = 0;
};

enum class HeaderState { NeedMore, Ready, Refused };

struct HeaderParse {
  HeaderState state = HeaderState::NeedMore;
  FrameHeader header;
  WebSocketError error = WebSocketError::StreamError;  // meaningful when Refused
};

// Reads the header at the start of `bytes` and refuses it as soon as enough of it is there:
// reserved bits, unknown opcodes, masking, fragmented or long control frames and payloads
// above kMaxIncomingFrame are refused before any payload is buffered.
HeaderParse parse_server_frame_header(std::span<const std::uint8_t> bytes);

}  // namespace brelmo
