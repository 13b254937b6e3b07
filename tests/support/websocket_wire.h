// The server's side of the WebSocket wire for tests: building server frames and taking
// apart the masked frames a client wrote.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/websocket_frames.h"

namespace brelmo::testing {

// A frame as a test server sends it; the defaults give one final, unmasked text frame, and the
// other fields let a test build frames a client must refuse: fragments, set reserved bits, masked
// server frames or opcodes outside the enum.
struct ServerFrame {
  Opcode opcode = Opcode::Text;
  std::string payload;
  bool fin = true;
  std::uint8_t rsv = 0;  // the three reserved bits, 0..7
  bool masked = false;
  std::uint8_t raw_opcode = 0xFF;  // overrides `opcode` when not 0xFF
};

// Writes FIN, reserved bits and opcode into the first byte, then the length in the shortest wire
// form: up to 125 fits the second byte, up to 65535 follows marker 126 as two big-endian bytes,
// anything larger follows 127 as eight; a 300-byte payload gives 126, 0x01, 0x2C.
inline std::vector<std::uint8_t> encode_server_frame(const ServerFrame& f) {
  std::vector<std::uint8_t> out;
  const std::uint8_t opcode = f.raw_opcode != 0xFF ? f.raw_opcode : static_cast<std::uint8_t>(f.opcode);
  out.push_back(static_cast<std::uint8_t>((f.fin ? 0x80 : 0) | (f.rsv << 4) | opcode));
  const std::uint8_t mask_bit = f.masked ? 0x80 : 0;
  const std::size_t size = f.payload.size();
  if (size <= 125) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | size));
  } else if (size <= 0xFFFF) {
    out.push_back(static_cast<std::uint8_t>(mask_bit | 126));
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size));
  } else {
    out.push_back(static_cast<std::uint8_t>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(std::uint64_t{size} >> shift));
  }
  // A fixed mask keeps masked frames byte-for-byte repeatable; each payload byte is XORed with
  // mask[i % 4].
  const std::uint8_t mask[4] = {0x11, 0x22, 0x33, 0x44};
  if (f.masked) out.insert(out.end(), mask, mask + 4);
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<std::uint8_t>(f.payload[i]);
    out.push_back(f.masked ? static_cast<std::uint8_t>(byte ^ mask[i % 4]) : byte);
  }
  return out;
}

// Lets a test push several frames as one scripted chunk.
inline std::vector<std::uint8_t> concat_frames(const std::vector<ServerFrame>& frames) {
  std::vector<std::uint8_t> out;
  for (const ServerFrame& f : frames) {
    const auto bytes = encode_server_frame(f);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

// A frame read back from what the client wrote; header_size counts the two fixed bytes plus any
// extended length and mask, so a masked 300-byte frame reports 2 + 2 + 4 = 8.
struct ClientFrame {
  bool fin = false;
  std::uint8_t rsv = 0;
  Opcode opcode = Opcode::Continuation;
  bool masked = false;
  std::array<std::uint8_t, 4> mask{};
  std::size_t header_size = 0;
  std::string payload;  // unmasked
};

// Takes apart every complete frame in `bytes`; `complete` turns false on a truncated tail.
inline std::vector<ClientFrame> decode_client_frames(const std::vector<std::uint8_t>& bytes, bool* complete = nullptr) {
  std::vector<ClientFrame> frames;
  std::size_t pos = 0;
  if (complete != nullptr) *complete = true;
  while (pos < bytes.size()) {
    const auto truncated = [&] {
      if (complete != nullptr) *complete = false;
      return frames;
    };
    // Each check returns the frames already decoded and clears `complete`, so a partial trailing
    // frame is left out instead of being read past the buffer's end.
    if (bytes.size() - pos < 2) return truncated();
    ClientFrame f;
    f.fin = (bytes[pos] & 0x80) != 0;
    f.rsv = static_cast<std::uint8_t>((bytes[pos] >> 4) & 0x7);
    f.opcode = static_cast<Opcode>(bytes[pos] & 0x0F);
    f.masked = (bytes[pos + 1] & 0x80) != 0;
    std::uint64_t size = bytes[pos + 1] & 0x7F;
    std::size_t header = 2;
    // Marker 126 or 127 means the real length follows in 2 or 8 big-endian bytes, all of which
    // must be present before they are read.
    const std::size_t extra = size == 126 ? 2 : size == 127 ? 8 : 0;
    if (bytes.size() - pos < header + extra) return truncated();
    if (extra != 0) {
      size = 0;
      for (std::size_t i = 0; i < extra; ++i) size = (size << 8) | bytes[pos + 2 + i];
      header += extra;
    }
    if (f.masked) {
      if (bytes.size() - pos < header + 4) return truncated();
      for (std::size_t i = 0; i < 4; ++i) f.mask[i] = bytes[pos + header + i];
      header += 4;
    }
    // The earlier checks keep pos + header within the buffer, so this remaining count cannot go
    // below zero.
    if (bytes.size() - pos - header < size) return truncated();
    f.header_size = header;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t byte = bytes[pos + header + i];
      f.payload.push_back(static_cast<char>(f.masked ? byte ^ f.mask[i % 4] : byte));
    }
    frames.push_back(std::move(f));
    pos += header + static_cast<std::size_t>(size);
  }
  return frames;
}

}  // namespace brelmo::testing
