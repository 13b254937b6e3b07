/*
 * Encodes outgoing client frames and checks the headers of incoming server frames.
 * encode_client_frame builds the header in a fixed 14-byte scratch array (2 bytes, up to 8 of
 * extended length, 4 of mask) and XORs the payload with the mask into a self-zeroing buffer.
 * parse_server_frame_header looks only at header bytes: it reports NeedMore while they are
 * incomplete and refuses protocol violations and oversized lengths before the caller buffers any
 * payload.
 */
#include "runtime/websocket_frames.h"

#include <algorithm>

namespace brelmo {
namespace {

// The value is the low four bits of the first byte; values other than the six named opcodes fall
// through the switch to false.
bool is_known_opcode(std::uint8_t value) {
  switch (static_cast<Opcode>(value)) {
    case Opcode::Continuation:
    case Opcode::Text:
    case Opcode::Binary:
    case Opcode::Close:
    case Opcode::Ping:
    case Opcode::Pong: return true;
  }
  return false;
}

// Opcodes 0x8 to 0xF are control frames; among known ones that means Close, Ping and Pong.
bool is_control(Opcode opcode) { return (static_cast<std::uint8_t>(opcode) & 0x8) != 0; }

HeaderParse refused(WebSocketError error) { return {HeaderState::Refused, {}, error}; }

}  // namespace

SecretBytes encode_client_frame(Opcode opcode, std::span<const std::uint8_t> payload, const FrameMask& mask) {
  const std::size_t size = payload.size();
  std::array<std::uint8_t, 14> header{};
  std::size_t header_size = 2;
  // FIN is always set, so outgoing messages are never fragmented; the top bit of the second byte
  // marks the frame as masked.
  header[0] = static_cast<std::uint8_t>(0x80 | static_cast<std::uint8_t>(opcode));
  if (size <= 125) {
    header[1] = static_cast<std::uint8_t>(0x80 | size);
  } else if (size <= 0xFFFF) {
    header[1] = 0x80 | 126;
    header[2] = static_cast<std::uint8_t>(size >> 8);
    header[3] = static_cast<std::uint8_t>(size);
    header_size = 4;
  } else {
    header[1] = 0x80 | 127;
    const auto wide = static_cast<std::uint64_t>(size);
    // Eight length bytes, most significant first.
    for (std::size_t i = 0; i < 8; ++i) header[2 + i] = static_cast<std::uint8_t>(wide >> (56 - 8 * i));
    header_size = 10;
  }
  for (std::size_t i = 0; i < mask.size(); ++i) header[header_size + i] = mask[i];
  header_size += mask.size();

  SecretBytes frame(header_size + size);
  std::copy_n(header.begin(), header_size, frame.data());
  std::uint8_t* out = frame.data() + header_size;
  // Payload byte i is XORed with mask byte i mod 4.
  for (std::size_t i = 0; i < size; ++i) out[i] = payload[i] ^ mask[i % 4];
  return frame;
}

HeaderParse parse_server_frame_header(std::span<const std::uint8_t> bytes) {
  // Under two bytes the default NeedMore is returned.
  if (bytes.size() < 2) return {};
  const std::uint8_t first = bytes[0];
  const std::uint8_t second = bytes[1];
  if ((first & 0x70) != 0) return refused(WebSocketError::ReservedBits);
  if (!is_known_opcode(first & 0x0F)) return refused(WebSocketError::UnknownOpcode);
  if ((second & 0x80) != 0) return refused(WebSocketError::MaskedFrame);

  FrameHeader header;
  header.fin = (first & 0x80) != 0;
  header.opcode = static_cast<Opcode>(first & 0x0F);
  const std::uint8_t short_length = second & 0x7F;
  if (is_control(header.opcode)) {
    if (!header.fin) return refused(WebSocketError::FragmentedControl);
    // short_length is checked before any extended length is read, so a control frame announcing
    // 126 or 127 is refused at once.
    if (short_length > kMaxControlPayload) return refused(WebSocketError::ControlTooLong);
  }

  std::uint64_t length = short_length;
  header.header_size = 2;
  if (short_length == 126 || short_length == 127) {
    const std::size_t extra = short_length == 126 ? 2 : 8;
    if (bytes.size() < 2 + extra) return {};
    length = 0;
    // Big-endian: bytes 0x01 0x00 after a 126 give length 256 and header_size 4.
    for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | bytes[2 + i];
    header.header_size = 2 + extra;
  }
  // The limit of 16384 also keeps the narrowing cast below lossless.
  if (length > kMaxIncomingFrame) return refused(WebSocketError::FrameTooLarge);
  header.payload_size = static_cast<std::size_t>(length);
  // The error field carries no meaning when the state is Ready.
  return {HeaderState::Ready, header, WebSocketError::StreamError};
}

}  // namespace brelmo
