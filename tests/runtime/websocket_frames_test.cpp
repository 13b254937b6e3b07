/*
 * Checks the client frame encoder and the server frame header parser against hand-built bytes.
 * Encoded frames are checked byte by byte and, for each opcode, decoded back with the test-support
 * decoder. Header parsing is given prefixes of growing length: it must report NeedMore until the
 * whole header, extended length included, has arrived, then Ready with the sizes. Forbidden
 * headers must be Refused with a specific WebSocketError.
 */
#include "runtime/websocket_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/websocket_wire.h"

namespace brelmo {
namespace {

using testing::decode_client_frames;

TEST(EncodeClientFrame, UsesTheShortestLengthFormAndMasksThePayload) {
  struct Case {
    std::size_t size;
    std::uint8_t length_byte;  // without the mask bit
    std::size_t header_size;   // including the 4 mask bytes
  };
  // Each size sits on a boundary of the length forms. 125 fits in the 7-bit field (2 + 4 mask
  // bytes = 6). 126 and 65535 take the 16-bit form (2 + 2 + 4 = 8). 65536 needs the 64-bit form (2
  // + 8 + 4 = 14).
  const Case cases[] = {
      {0, 0, 6}, {125, 125, 6}, {126, 126, 8}, {65535, 126, 8}, {65536, 127, 14},
  };
  const FrameMask mask{0xA1, 0x00, 0x5C, 0xFF};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> payload(c.size);
    // The i * 7 + 3 pattern gives every offset a different byte, so a mask applied at the wrong
    // offset shows up as a mismatch.
    for (std::size_t i = 0; i < c.size; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const SecretBytes frame = encode_client_frame(Opcode::Binary, payload, mask);

    ASSERT_EQ(frame.size(), c.header_size + c.size) << c.size;
    EXPECT_EQ(frame[0], 0x82) << c.size;  // FIN, no reserved bits, binary
    EXPECT_EQ(frame[1], 0x80 | c.length_byte) << c.size;
    std::uint64_t encoded_size = c.length_byte;
    // Code 126 means a big-endian 16-bit length in bytes 2 and 3. For example, 65535 reads back as
    // 0xFF << 8 | 0xFF.
    if (c.length_byte == 126) encoded_size = (std::uint64_t{frame[2]} << 8) | frame[3];
    if (c.length_byte == 127) {
      encoded_size = 0;
      // Code 127 means a big-endian 64-bit length in bytes 2 to 9. It is rebuilt by shifting in
      // one byte at a time.
      for (std::size_t i = 0; i < 8; ++i) encoded_size = (encoded_size << 8) | frame[2 + i];
    }
    EXPECT_EQ(encoded_size, c.size);
    // The four mask bytes are the last bytes of the header, directly before the payload.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(frame[c.header_size - 4 + i], mask[i]);
    // Payload byte i is XORed with mask byte i mod 4. For example, byte 5 uses mask[1], and the
    // mask restarts every four bytes.
    for (std::size_t i = 0; i < c.size; ++i) {
      ASSERT_EQ(frame[c.header_size + i], payload[i] ^ mask[i % 4]) << "size " << c.size << " byte " << i;
    }
  }
}

TEST(EncodeClientFrame, WritesEachOpcode) {
  const FrameMask mask{1, 2, 3, 4};
  const std::uint8_t hello[] = {'h', 'i'};
  for (Opcode opcode : {Opcode::Text, Opcode::Binary, Opcode::Close, Opcode::Ping, Opcode::Pong}) {
    const SecretBytes frame = encode_client_frame(opcode, hello, mask);
    // Decoding the frame back checks the fin bit, mask bit, reserved bits and payload for each
    // opcode, without restating the byte layout.
    const auto frames = decode_client_frames({frame.data(), frame.data() + frame.size()});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].opcode, opcode);
    EXPECT_TRUE(frames[0].fin);
    EXPECT_TRUE(frames[0].masked);
    EXPECT_EQ(frames[0].rsv, 0);
    EXPECT_EQ(frames[0].payload, "hi");
  }
}

TEST(ParseServerFrameHeader, ReadsLengthsAndWaitsForTheWholeHeader) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    HeaderState state;
    bool fin;
    Opcode opcode;
    std::size_t header_size;
    std::size_t payload_size;
  };
  // Server frames carry no mask, so the header sizes here are 2, 4 and 10. The 126 and 127 length
  // codes stay NeedMore until their 2 or 8 extended bytes arrive. The two 16384-byte cases show
  // that the 16-bit and 64-bit forms yield the same payload size.
  const Case cases[] = {
      {{}, HeaderState::NeedMore, false, Opcode::Continuation, 0, 0},
      {{0x81}, HeaderState::NeedMore, false, Opcode::Continuation, 0, 0},
      {{0x81, 0x00}, HeaderState::Ready, true, Opcode::Text, 2, 0},
      {{0x02, 0x7D}, HeaderState::Ready, false, Opcode::Binary, 2, 125},
      {{0x80, 0x05}, HeaderState::Ready, true, Opcode::Continuation, 2, 5},
      {{0x81, 0x7E}, HeaderState::NeedMore, false, Opcode::Continuation, 0, 0},
      {{0x81, 0x7E, 0x00}, HeaderState::NeedMore, false, Opcode::Continuation, 0, 0},
      {{0x81, 0x7E, 0x00, 0x7E}, HeaderState::Ready, true, Opcode::Text, 4, 126},
      {{0x82, 0x7E, 0x40, 0x00}, HeaderState::Ready, true, Opcode::Binary, 4, 16384},
      {{0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x40}, HeaderState::NeedMore, false, Opcode::Continuation, 0, 0},
      {{0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x40, 0x00}, HeaderState::Ready, true, Opcode::Binary, 10, 16384},
      {{0x89, 0x7D}, HeaderState::Ready, true, Opcode::Ping, 2, 125},
      {{0x8A, 0x00}, HeaderState::Ready, true, Opcode::Pong, 2, 0},
      {{0x88, 0x02}, HeaderState::Ready, true, Opcode::Close, 2, 2},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const HeaderParse parse = parse_server_frame_header(c.bytes);
    ASSERT_EQ(parse.state, c.state) << "case " << i;
    // A NeedMore parse leaves the header fields unset, so only Ready cases compare them.
    if (c.state != HeaderState::Ready) continue;
    EXPECT_EQ(parse.header.fin, c.fin) << "case " << i;
    EXPECT_EQ(parse.header.opcode, c.opcode) << "case " << i;
    EXPECT_EQ(parse.header.header_size, c.header_size) << "case " << i;
    EXPECT_EQ(parse.header.payload_size, c.payload_size) << "case " << i;
  }
}

TEST(ParseServerFrameHeader, RefusesForbiddenHeadersAsEarlyAsPossible) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    WebSocketError error;
  };
  // 16384 is accepted above, so 16385 is refused in both length forms, as are lengths with the top
  // bit set or all bits set. A control opcode with length code 126 or 127 is refused from those
  // two bytes alone.
  const Case cases[] = {
      {{0xC1, 0x00}, WebSocketError::ReservedBits},  // RSV1
      {{0xA1, 0x00}, WebSocketError::ReservedBits},  // RSV2
      {{0x91, 0x00}, WebSocketError::ReservedBits},  // RSV3
      {{0x83, 0x00}, WebSocketError::UnknownOpcode},
      {{0x87, 0x00}, WebSocketError::UnknownOpcode},
      {{0x8B, 0x00}, WebSocketError::UnknownOpcode},
      {{0x8F, 0x00}, WebSocketError::UnknownOpcode},
      {{0x81, 0x80}, WebSocketError::MaskedFrame},
      {{0x09, 0x00}, WebSocketError::FragmentedControl},
      {{0x08, 0x00}, WebSocketError::FragmentedControl},
      {{0x0A, 0x00}, WebSocketError::FragmentedControl},
      {{0x89, 0x7E}, WebSocketError::ControlTooLong},  // decided before the extended length arrives
      {{0x88, 0x7F}, WebSocketError::ControlTooLong},
      {{0x82, 0x7E, 0x40, 0x01}, WebSocketError::FrameTooLarge},
      {{0x82, 0x7E, 0xFF, 0xFF}, WebSocketError::FrameTooLarge},
      {{0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0x40, 0x01}, WebSocketError::FrameTooLarge},
      {{0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0x01}, WebSocketError::FrameTooLarge},  // top bit set
      {{0x82, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, WebSocketError::FrameTooLarge},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const HeaderParse parse = parse_server_frame_header(cases[i].bytes);
    ASSERT_EQ(parse.state, HeaderState::Refused) << "case " << i;
    EXPECT_EQ(parse.error, cases[i].error) << "case " << i;
  }
}

}  // namespace
}  // namespace brelmo
