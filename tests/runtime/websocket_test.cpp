/*
 * Tests the WebSocket client layer over a ScriptedStream: reading frames into events, refusing
 * protocol violations, answering pings, sending masked frames, the close exchange and the opening
 * handshake. Most tests build a link with websocket_over, which starts past the handshake. They
 * push scripted server bytes, time-outs and wakes into the stream, call websocket_read and check
 * each returned event, then decode what the client wrote from stream->written. The sequence cases
 * run three times, with the bytes delivered whole, one byte per read, and one byte per read with a
 * time-out between. Frame parsing must therefore resume exactly where a read stopped. Refusal
 * cases are likewise run whole and byte by byte.
 */
#include "runtime/websocket.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scripted_stream.h"
#include "support/websocket_wire.h"

namespace brelmo {
namespace {

using testing::ClientFrame;
using testing::concat_frames;
using testing::decode_client_frames;
using testing::encode_server_frame;
using testing::kNoDeadline;
using testing::ManualClock;
using testing::ScriptedStream;
using testing::ServerFrame;
using Kind = WebSocketEventKind;

// A link over a scripted stream whose handshake is done; the test keeps a view of the stream.
struct Harness {
  // Raw view of the stream the link owns; valid only while link lives.
  ScriptedStream* stream = nullptr;
  WebSocket link;
};

Harness make_link() {
  auto owned = std::make_unique<ScriptedStream>();
  // The pointer is taken before the unique_ptr moves into the link, since the moved-from pointer
  // is empty afterwards.
  ScriptedStream* stream = owned.get();
  return {stream, websocket_over(std::move(owned))};
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  // Reinterprets the characters as bytes without copying; the span borrows text, which must
  // outlive it.
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string close_payload(std::uint16_t code, std::string_view reason = {}) {
  // The code goes first as two bytes, high byte first, then the reason; 1001 gives the bytes 3 and
  // 233.
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  payload += reason;
  return payload;
}

// A read whose deadline does not matter to the test.
WebSocketEvent read(WebSocket& link) { return websocket_read(link, kNoDeadline); }

// Nothing complete yet: the deadline passed, or the read gave back control early.
bool nothing_complete(Kind kind) { return kind == Kind::Timeout || kind == Kind::Yielded; }

// Reads past time-outs (bounded, so a stuck reader fails the test instead of hanging it).
WebSocketEvent read_skipping_timeouts(WebSocket& link, int* timeouts = nullptr) {
  // Each Timeout or Yielded is counted into *timeouts when a counter is given; after 100000 of
  // them the test is failed and a default event returned.
  for (int i = 0; i < 100000; ++i) {
    WebSocketEvent event = read(link);
    if (!nothing_complete(event.kind)) return event;
    if (timeouts != nullptr) ++*timeouts;
  }
  ADD_FAILURE() << "no event after 100000 reads";
  return {};
}

struct Expected {
  Kind kind;
  std::string payload;
  // Empty for every event but a close that carries a code.
  std::optional<std::uint16_t> close_code = std::nullopt;
};

struct Reply {
  Opcode opcode;
  std::string payload;
};

struct SequenceCase {
  std::string_view name;
  std::vector<ServerFrame> frames;
  std::vector<Expected> events;
  std::vector<Reply> replies;  // what the client must have written back
};

// Multi-byte UTF-8 text; one case below splits it after its third byte, which splits a character
// between fragments, as that case's name states.
const std::string kPolish = "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85";

// Control frames inside a fragmented message are reported as they arrive, and the message only
// once its final fragment is in. Each ping must be answered by a pong with the same payload, and
// each close by a close that echoes only the code. 126 bytes is the first payload size that needs
// the 16-bit extended length, and 125 is the largest control payload.
std::vector<SequenceCase> sequence_cases() {
  return {
      {"single text", {{Opcode::Text, "{\"type\":\"ping\"}"}}, {{Kind::Text, "{\"type\":\"ping\"}"}}, {}},
      {"empty text", {{Opcode::Text, ""}}, {{Kind::Text, ""}}, {}},
      // clang-format off
      {"binary", {{Opcode::Binary, std::string("\x00\xFF\x80", 3)}}, {{Kind::Binary, std::string("\x00\xFF\x80", 3)}}, {}},
      // clang-format on
      {"fragments with control frames inside",
       {{Opcode::Text, "ab", false},
        {Opcode::Ping, "p1"},
        {Opcode::Continuation, "cd", false},
        {Opcode::Pong, "q"},
        {Opcode::Continuation, "ef", true}},
       {{Kind::Ping, "p1"}, {Kind::Pong, "q"}, {Kind::Text, "abcdef"}},
       {{Opcode::Pong, "p1"}}},
      {"empty fragments",
       {{Opcode::Binary, "", false}, {Opcode::Continuation, "", false}, {Opcode::Continuation, "x"}},
       {{Kind::Binary, "x"}},
       {}},
      {"character split across fragments",
       {{Opcode::Text, kPolish.substr(0, 3), false}, {Opcode::Continuation, kPolish.substr(3)}},
       {{Kind::Text, kPolish}},
       {}},
      {"messages in a row",
       {{Opcode::Text, "one"}, {Opcode::Binary, "two"}, {Opcode::Ping, ""}, {Opcode::Text, "three"}},
       {{Kind::Text, "one"}, {Kind::Binary, "two"}, {Kind::Ping, ""}, {Kind::Text, "three"}},
       {{Opcode::Pong, ""}}},
      {"frame of 126 bytes", {{Opcode::Text, std::string(126, 'x')}}, {{Kind::Text, std::string(126, 'x')}}, {}},
      {"message of exactly the limit",
       {{Opcode::Text, std::string(kMaxIncomingMessage, 'a')}},
       {{Kind::Text, std::string(kMaxIncomingMessage, 'a')}},
       {}},
      {"fragments adding up to the limit",
       {{Opcode::Binary, std::string(10000, 'b'), false},
        {Opcode::Continuation, std::string(kMaxIncomingMessage - 10000, 'c')}},
       {{Kind::Binary, std::string(10000, 'b') + std::string(kMaxIncomingMessage - 10000, 'c')}},
       {}},
      {"ping of 125 bytes",
       {{Opcode::Ping, std::string(125, 'p')}},
       {{Kind::Ping, std::string(125, 'p')}},
       {{Opcode::Pong, std::string(125, 'p')}}},
      {"close with code and reason",
       {{Opcode::Close, close_payload(1001, "bye")}},
       {{Kind::Close, "bye", 1001}},
       {{Opcode::Close, close_payload(1001)}}},
      {"close without code", {{Opcode::Close, ""}}, {{Kind::Close, "", std::nullopt}}, {{Opcode::Close, ""}}},
      {"close with a private code",
       {{Opcode::Close, close_payload(4999)}},
       {{Kind::Close, "", 4999}},
       {{Opcode::Close, close_payload(4999)}}},
      {"message, then close",
       {{Opcode::Text, "last"}, {Opcode::Close, close_payload(1000)}},
       {{Kind::Text, "last"}, {Kind::Close, "", 1000}},
       {{Opcode::Close, close_payload(1000)}}},
  };
}

// How the scripted bytes reach the link: all in one read, one byte per read, or one byte per read
// with a time-out after each.
enum class Delivery { Whole, OneByteEach, TimeoutBetweenBytes };

void run_sequence(const SequenceCase& c, Delivery delivery) {
  Harness h = make_link();
  // All frames of the case joined into one byte string.
  const std::vector<std::uint8_t> wire = concat_frames(c.frames);
  if (delivery == Delivery::Whole) {
    h.stream->push(wire);
  } else {
    for (std::uint8_t b : wire) {
      // Each push is delivered as one read of a single byte.
      h.stream->push(std::span<const std::uint8_t>(&b, 1));
      if (delivery == Delivery::TimeoutBetweenBytes) h.stream->push_timeout();
    }
  }

  int timeouts = 0;
  // Events must come in order; time-outs and wakes between them are skipped and counted.
  for (const Expected& expected : c.events) {
    const WebSocketEvent event = read_skipping_timeouts(h.link, &timeouts);
    ASSERT_EQ(event.kind, expected.kind) << c.name << ": error " << static_cast<int>(event.error);
    EXPECT_EQ(event.payload, expected.payload) << c.name;
    EXPECT_EQ(event.close_code, expected.close_code) << c.name;
  }
  if (delivery == Delivery::TimeoutBetweenBytes) {
    // With a time-out after every byte, at least one read must have reported nothing complete.
    EXPECT_GT(timeouts, 0) << c.name;
  }

  // Assumes each case lists at least one event.
  const bool closed = c.events.back().kind == Kind::Close;
  // Once the script is used up, a read on a closed link fails, while an open link just times out.
  const WebSocketEvent after = read(h.link);
  if (closed) {
    EXPECT_EQ(after.kind, Kind::Failed) << c.name;
  } else {
    EXPECT_EQ(after.kind, Kind::Timeout) << c.name;
  }
  // Only a closed link may fail the flush.
  EXPECT_TRUE(websocket_flush(h.link) || closed) << c.name;

  bool complete = false;
  // complete tells whether the written bytes decode with no partial frame left over.
  const auto written = decode_client_frames(h.stream->written, &complete);
  EXPECT_TRUE(complete) << c.name;
  ASSERT_EQ(written.size(), c.replies.size()) << c.name;
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(written[i].opcode, c.replies[i].opcode) << c.name;
    EXPECT_EQ(written[i].payload, c.replies[i].payload) << c.name;
    // Every client frame must be masked and final.
    EXPECT_TRUE(written[i].masked && written[i].fin) << c.name;
  }
}

TEST(WebSocketRead, DeliversMessagesAndControlFramesDeliveredWhole) {
  for (const SequenceCase& c : sequence_cases()) run_sequence(c, Delivery::Whole);
}

TEST(WebSocketRead, DeliversTheSameWhenEveryByteArrivesAlone) {
  for (const SequenceCase& c : sequence_cases()) run_sequence(c, Delivery::OneByteEach);
}

// The 30-ms poll: a time-out anywhere inside a frame must keep what was already received.
TEST(WebSocketRead, KeepsPartialFramesAcrossTimeouts) {
  for (const SequenceCase& c : sequence_cases()) run_sequence(c, Delivery::TimeoutBetweenBytes);
}

TEST(WebSocketRead, ReturnsTimeoutWithoutLosingAHalfReceivedFrame) {
  Harness h = make_link();
  const auto wire = encode_server_frame({Opcode::Text, std::string(300, 'z')});
  // A 300-byte payload is over 125, so the header carries a 16-bit extended length, and three
  // bytes end inside it.
  h.stream->push(std::span(wire).first(3));  // inside the extended length
  h.stream->push_timeout();
  h.stream->push(std::span(wire).subspan(3, 100));
  h.stream->push_timeout();
  h.stream->push(std::span(wire).subspan(103));

  // Bytes came in each time but made up no frame: the read gives back control.
  EXPECT_EQ(read(h.link).kind, Kind::Yielded);
  EXPECT_EQ(read(h.link).kind, Kind::Yielded);
  // The last read gets the remaining bytes, and the frame is whole with nothing lost across the
  // two time-outs.
  const WebSocketEvent event = read(h.link);
  EXPECT_EQ(event.kind, Kind::Text);
  EXPECT_EQ(event.payload, std::string(300, 'z'));
}

// A server that keeps a message open with an endless run of empty fragments, one every
// 20 ms, must not hold the reader: it gives back control soon after the bytes start, keeps
// what it has, and the message still completes on later reads.
TEST(WebSocketRead, GivesBackControlSoonAfterBytesStartWhileTheyKeepComing) {
  ManualClock clock;
  Harness h = make_link();
  // The link and the stream share the manual clock, so the time each read takes shows up in the
  // link's own view of now.
  h.link.now = [&] { return clock.monotonic_now(); };
  h.stream->clock = &clock;
  // Each read moves the clock forward by 20 ms.
  h.stream->read_takes = std::chrono::milliseconds(20);
  h.stream->push(encode_server_frame({Opcode::Text, "", false}));
  // 500 empty continuations keep the message open, with the final fragment carrying "{}" at the
  // end.
  for (int i = 0; i < 500; ++i) h.stream->push(encode_server_frame({Opcode::Continuation, "", false}));
  h.stream->push(encode_server_frame({Opcode::Continuation, "{}", true}));

  const MonoTime start = clock.monotonic_now();
  const MonoTime deadline = start + std::chrono::seconds(5);
  EXPECT_EQ(websocket_read(h.link, deadline).kind, Kind::Yielded);
  // The first read brings bytes at 20 ms; reading goes on only until 30 ms after that.
  EXPECT_LE(clock.monotonic_now() - start, std::chrono::milliseconds(60));
  ASSERT_GE(h.stream->deadlines.size(), 2u);
  EXPECT_EQ(h.stream->deadlines.front(), deadline);
  // The first stream read carries the caller's 5 s deadline, but once bytes came in at 20 ms, the
  // last read is bounded by 20 ms plus kReadBurstLimit instead.
  EXPECT_EQ(h.stream->deadlines.back(), start + std::chrono::milliseconds(20) + kReadBurstLimit);

  // The message must still complete on a later read; the loop stops at 1000 reads, so a reader
  // that never finishes fails the test instead of hanging it.
  int reads = 1;
  WebSocketEvent event;
  do {
    event = websocket_read(h.link, clock.monotonic_now() + std::chrono::seconds(5));
    ++reads;
  } while (event.kind == Kind::Yielded && reads < 1000);
  EXPECT_EQ(event.kind, Kind::Text);
  EXPECT_EQ(event.payload, "{}");
}

TEST(WebSocketRead, AWakeOfTheStreamEndsTheReadWithNothingLost) {
  Harness h = make_link();
  const auto wire = encode_server_frame({Opcode::Text, "abc"});
  h.stream->push(std::span(wire).first(2));
  h.stream->push_yield();
  h.stream->push(std::span(wire).subspan(2));
  // The wake after two bytes ends the first read with Yielded, and the next read completes the
  // frame from the kept bytes plus the rest.
  EXPECT_EQ(read(h.link).kind, Kind::Yielded);
  const WebSocketEvent event = read(h.link);
  EXPECT_EQ(event.kind, Kind::Text);
  EXPECT_EQ(event.payload, "abc");
}

struct RefusalCase {
  std::string_view name;
  std::vector<std::uint8_t> wire;
  WebSocketError error;
  // What the stream reports once the wire bytes are used up. With Timeout the stream stays open,
  // so only the bytes themselves can cause the refusal; Closed and Error test the stream ending.
  StreamStatus stream_end = StreamStatus::Timeout;
};

std::vector<std::uint8_t> frames(const std::vector<ServerFrame>& list) { return concat_frames(list); }

std::vector<RefusalCase> refusal_cases() {
  ServerFrame rsv1{Opcode::Text, "x"};
  // The rsv values 4, 2 and 1 stand for RSV1, RSV2 and RSV3, as the case names show; raw_opcode
  // replaces the opcode with an unassigned value.
  rsv1.rsv = 4;
  ServerFrame rsv2{Opcode::Text, "x"};
  rsv2.rsv = 2;
  ServerFrame rsv3{Opcode::Ping, "x"};
  rsv3.rsv = 1;
  ServerFrame opcode3{Opcode::Text, "x"};
  opcode3.raw_opcode = 0x3;
  ServerFrame opcode11{Opcode::Text, ""};
  opcode11.raw_opcode = 0xB;
  ServerFrame masked{Opcode::Text, "hello"};
  masked.masked = true;
  return {
      {"RSV1", frames({rsv1}), WebSocketError::ReservedBits},
      {"RSV2", frames({rsv2}), WebSocketError::ReservedBits},
      {"RSV3 on a ping", frames({rsv3}), WebSocketError::ReservedBits},
      {"opcode 3", frames({opcode3}), WebSocketError::UnknownOpcode},
      {"opcode 11", frames({opcode11}), WebSocketError::UnknownOpcode},
      {"masked server frame", frames({masked}), WebSocketError::MaskedFrame},
      {"fragmented ping", frames({{Opcode::Ping, "a", false}, {Opcode::Continuation, "b"}}),
       WebSocketError::FragmentedControl},
      {"ping of 126 bytes", frames({{Opcode::Ping, std::string(126, 'p')}}), WebSocketError::ControlTooLong},
      {"close of 126 bytes", frames({{Opcode::Close, close_payload(1000, std::string(124, 'r'))}}),
       WebSocketError::ControlTooLong},
      // Only the header is sent: the refusal must not wait for the payload.
      {"frame one byte over the limit", {0x82, 0x7E, 0x40, 0x01}, WebSocketError::FrameTooLarge},
      {"frame of 20000 bytes", frames({{Opcode::Text, std::string(20000, 'a')}}), WebSocketError::FrameTooLarge},
      {"fragments one byte over the limit",
       frames({{Opcode::Text, std::string(10000, 'a'), false},
               {Opcode::Continuation, std::string(kMaxIncomingMessage - 9999, 'b')}}),
       WebSocketError::MessageTooLarge},
      {"many small fragments over the limit",
       [] {
         // 201 unfinished fragments of 100 bytes total 20100 bytes, past kMaxIncomingMessage,
         // which the 20000-byte case shows is below 20000, although no single frame is large. In
         // the case above, 10000 plus kMaxIncomingMessage minus 9999 comes to one byte over the
         // limit.
         std::vector<ServerFrame> list{{Opcode::Binary, std::string(100, 'a'), false}};
         for (int i = 0; i < 200; ++i) list.push_back({Opcode::Continuation, std::string(100, 'a'), false});
         return concat_frames(list);
       }(),
       WebSocketError::MessageTooLarge},
      {"continuation without a message", frames({{Opcode::Continuation, "x"}}), WebSocketError::UnexpectedContinuation},
      {"continuation after a finished message", frames({{Opcode::Text, "a"}, {Opcode::Continuation, "b"}}),
       WebSocketError::UnexpectedContinuation},
      {"text inside a fragmented message", frames({{Opcode::Text, "a", false}, {Opcode::Text, "b"}}),
       WebSocketError::MissingContinuation},
      {"binary inside a fragmented message", frames({{Opcode::Binary, "a", false}, {Opcode::Binary, "b"}}),
       WebSocketError::MissingContinuation},
      {"invalid UTF-8", frames({{Opcode::Text, "\xC3\x28"}}), WebSocketError::InvalidUtf8},
      {"encoded surrogate", frames({{Opcode::Text, "\xED\xA0\x80"}}), WebSocketError::InvalidUtf8},
      {"message ends inside a character", frames({{Opcode::Text, "a\xC5", false}, {Opcode::Continuation, ""}}),
       WebSocketError::InvalidUtf8},
      {"close with one byte", frames({{Opcode::Close, "\x03"}}), WebSocketError::InvalidClosePayload},
      {"close code 999", frames({{Opcode::Close, close_payload(999)}}), WebSocketError::InvalidClosePayload},
      {"close code 1004", frames({{Opcode::Close, close_payload(1004)}}), WebSocketError::InvalidClosePayload},
      {"close code 1005", frames({{Opcode::Close, close_payload(1005)}}), WebSocketError::InvalidClosePayload},
      {"close code 1006", frames({{Opcode::Close, close_payload(1006)}}), WebSocketError::InvalidClosePayload},
      {"close code 1015", frames({{Opcode::Close, close_payload(1015)}}), WebSocketError::InvalidClosePayload},
      {"close code 2999", frames({{Opcode::Close, close_payload(2999)}}), WebSocketError::InvalidClosePayload},
      {"close code 5000", frames({{Opcode::Close, close_payload(5000)}}), WebSocketError::InvalidClosePayload},
      {"close reason not UTF-8", frames({{Opcode::Close, close_payload(1000, "\xFF")}}),
       WebSocketError::InvalidClosePayload},
      {"stream ends mid-frame", {0x81, 0x05, 'h', 'e'}, WebSocketError::ConnectionClosed, StreamStatus::Closed},
      {"stream ends between frames", frames({{Opcode::Text, "a", false}}), WebSocketError::ConnectionClosed,
       StreamStatus::Closed},
      {"stream error", {0x81}, WebSocketError::StreamError, StreamStatus::Error},
  };
}

TEST(WebSocketRead, RefusesProtocolViolationsAndClosesTheLink) {
  for (const RefusalCase& c : refusal_cases()) {
    // Each case runs whole and byte by byte, and both runs must report the same error.
    for (bool bytewise : {false, true}) {
      Harness h = make_link();
      bytewise ? h.stream->push_bytewise(c.wire) : h.stream->push(c.wire);
      h.stream->end_with(c.stream_end);

      WebSocketEvent event;
      // Reads past ping and other events until Failed or Close; a refusal must end in Failed,
      // never in a close.
      do {
        event = read_skipping_timeouts(h.link);
      } while (event.kind != Kind::Failed && event.kind != Kind::Close);
      ASSERT_EQ(event.kind, Kind::Failed) << c.name;
      EXPECT_EQ(event.error, c.error) << c.name << (bytewise ? " (bytewise)" : "");
      // A refused link ends Closed; later reads report NotOpen and sends fail.
      EXPECT_EQ(h.link.state, WebSocketState::Closed) << c.name;

      const WebSocketEvent after = read(h.link);
      EXPECT_EQ(after.kind, Kind::Failed) << c.name;
      EXPECT_EQ(after.error, WebSocketError::NotOpen) << c.name;
      EXPECT_FALSE(websocket_send_text(h.link, "x")) << c.name;
      // A refused link is dropped, not closed politely; at most a pong went out first.
      for (const ClientFrame& f : decode_client_frames(h.stream->written)) EXPECT_EQ(f.opcode, Opcode::Pong) << c.name;
    }
  }
}

TEST(WebSocketPing, IsAnsweredAtTheNextFlushReadOrSend) {
  struct Case {
    std::string_view name;
    std::function<void(WebSocket&)> after_ping;
    std::vector<Opcode> written;
  };
  // The pong is written only by the next operation that touches the stream. A send or close writes
  // the pong ahead of its own frame, and a second flush adds nothing.
  const Case cases[] = {
      {"flush", [](WebSocket& link) { EXPECT_TRUE(websocket_flush(link)); }, {Opcode::Pong}},
      {"read", [](WebSocket& link) { EXPECT_EQ(read(link).kind, Kind::Timeout); }, {Opcode::Pong}},
      {"send", [](WebSocket& link) { EXPECT_TRUE(websocket_send_text(link, "{}")); }, {Opcode::Pong, Opcode::Text}},
      {"close", [](WebSocket& link) { EXPECT_TRUE(websocket_send_close(link)); }, {Opcode::Pong, Opcode::Close}},
      // clang-format off
      {"flush twice", [](WebSocket& link) { EXPECT_TRUE(websocket_flush(link)); EXPECT_TRUE(websocket_flush(link)); },
       // clang-format on
       {Opcode::Pong}},
  };
  for (const Case& c : cases) {
    Harness h = make_link();
    h.stream->push(encode_server_frame({Opcode::Ping, "beat"}));
    const WebSocketEvent ping = read(h.link);
    ASSERT_EQ(ping.kind, Kind::Ping) << c.name;
    // Reading the ping writes nothing yet.
    EXPECT_TRUE(h.stream->written.empty()) << c.name;

    c.after_ping(h.link);
    const auto written = decode_client_frames(h.stream->written);
    ASSERT_EQ(written.size(), c.written.size()) << c.name;
    for (std::size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i].opcode, c.written[i]) << c.name;
    // The first written frame is always the pong, and it carries the ping's payload.
    EXPECT_EQ(written[0].payload, "beat") << c.name;
  }
}

TEST(WebSocketSend, WritesOneMaskedFinalFramePerMessage) {
  Harness h = make_link();
  // 70000 is over 65535, so the frame needs the 64-bit length. That header is 2 bytes plus 8
  // length bytes plus 4 mask bytes, 14 in all; the 20-byte heartbeat and the one-byte control
  // frames need only 2 plus 4, which is 6.
  std::vector<std::uint8_t> big(70000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
  const std::string big_text(big.begin(), big.end());

  ASSERT_TRUE(websocket_send_text(h.link, "{\"type\":\"heartbeat\"}"));
  ASSERT_TRUE(websocket_send_text(h.link, "{\"type\":\"heartbeat\"}"));
  ASSERT_TRUE(websocket_send_binary(h.link, big));
  ASSERT_TRUE(websocket_send_ping(h.link, bytes_of("p")));
  ASSERT_TRUE(websocket_send_pong(h.link, bytes_of("q")));

  bool complete = false;
  const auto written = decode_client_frames(h.stream->written, &complete);
  ASSERT_TRUE(complete);
  struct Want {
    Opcode opcode;
    const std::string* payload;
    std::size_t header_size;
  };
  const std::string heartbeat = "{\"type\":\"heartbeat\"}", p = "p", q = "q";
  // clang-format off
  const Want want[] = {{Opcode::Text, &heartbeat, 6}, {Opcode::Text, &heartbeat, 6}, {Opcode::Binary, &big_text, 14},
                       {Opcode::Ping, &p, 6}, {Opcode::Pong, &q, 6}};
  // clang-format on
  ASSERT_EQ(written.size(), std::size(want));
  for (std::size_t i = 0; i < written.size(); ++i) {
    EXPECT_TRUE(written[i].fin && written[i].masked) << i;
    EXPECT_EQ(written[i].rsv, 0) << i;
    EXPECT_EQ(written[i].opcode, want[i].opcode) << i;
    EXPECT_EQ(written[i].payload, *want[i].payload) << i;
    EXPECT_EQ(written[i].header_size, want[i].header_size) << i;
  }
  // Each frame has its own random mask (equal masks by chance: one in 2^32).
  EXPECT_NE(written[0].mask, written[1].mask);
}

TEST(WebSocketSend, RefusesControlPayloadsOver125Bytes) {
  Harness h = make_link();
  // One byte over the 125-byte control limit: both sends are refused before anything is written.
  const std::string long_payload(126, 'x');
  EXPECT_FALSE(websocket_send_ping(h.link, bytes_of(long_payload)));
  EXPECT_FALSE(websocket_send_pong(h.link, bytes_of(long_payload)));
  EXPECT_TRUE(h.stream->written.empty());
  EXPECT_TRUE(websocket_send_ping(h.link, bytes_of(std::string(125, 'x'))));
}

TEST(WebSocketClose, OurCloseIsCompletedByTheServersAnswer) {
  Harness h = make_link();
  ASSERT_TRUE(websocket_send_close(h.link));
  // After our close the state is CloseSent, and further text or close sends are refused.
  EXPECT_EQ(h.link.state, WebSocketState::CloseSent);
  EXPECT_FALSE(websocket_send_text(h.link, "late"));
  EXPECT_FALSE(websocket_send_close(h.link));

  // The server may still deliver data, and pings, before its answer; neither gets a reply now.
  h.stream->push(
      concat_frames({{Opcode::Text, "in flight"}, {Opcode::Ping, "x"}, {Opcode::Close, close_payload(1000)}}));
  EXPECT_EQ(read(h.link).kind, Kind::Text);
  EXPECT_EQ(read(h.link).kind, Kind::Ping);
  const WebSocketEvent close = read(h.link);
  EXPECT_EQ(close.kind, Kind::Close);
  EXPECT_EQ(close.close_code, 1000);
  EXPECT_EQ(h.link.state, WebSocketState::Closed);

  // Only our own close with an empty payload was written: no pong, and no echo of the server's
  // close.
  const auto written = decode_client_frames(h.stream->written);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].opcode, Opcode::Close);
  EXPECT_EQ(written[0].payload, "");
}

TEST(WebSocketClose, ServerCloseEndsTheLinkForSending) {
  Harness h = make_link();
  // The server's close is echoed once; after that the link refuses sends and flushes.
  h.stream->push(encode_server_frame({Opcode::Close, close_payload(1001)}));
  EXPECT_EQ(read(h.link).kind, Kind::Close);
  EXPECT_FALSE(websocket_send_text(h.link, "x"));
  EXPECT_FALSE(websocket_send_close(h.link));
  EXPECT_FALSE(websocket_flush(h.link));
  EXPECT_EQ(decode_client_frames(h.stream->written).size(), 1u);  // only the echoed close
}

TEST(WebSocketClose, ReportsTheServersCloseEvenWhenTheAnswerCannotBeWritten) {
  Harness h = make_link();
  // With writes failing, the echo cannot go out, yet the read still reports the close and leaves
  // the link Closed.
  h.stream->fail_writes = true;
  h.stream->push(encode_server_frame({Opcode::Close, close_payload(1000)}));
  EXPECT_EQ(read(h.link).kind, Kind::Close);
  EXPECT_EQ(h.link.state, WebSocketState::Closed);
}

TEST(WebSocketSend, AFailedWriteClosesTheLink) {
  struct Case {
    std::string_view name;
    std::function<bool(WebSocket&)> operation;
  };
  const Case cases[] = {
      {"text", [](WebSocket& link) { return websocket_send_text(link, "x"); }},
      {"binary", [](WebSocket& link) { return websocket_send_binary(link, bytes_of("x")); }},
      {"close", [](WebSocket& link) { return websocket_send_close(link); }},
      {"pending pong on read", [](WebSocket& link) { return read(link).kind != Kind::Failed; }},
  };
  for (const Case& c : cases) {
    Harness h = make_link();
    // Reading a ping first queues a pong, so every operation below, a plain read included, has
    // something to write.
    h.stream->push(encode_server_frame({Opcode::Ping, ""}));
    ASSERT_EQ(read(h.link).kind, Kind::Ping);
    h.stream->fail_writes = true;
    EXPECT_FALSE(c.operation(h.link)) << c.name;
    EXPECT_EQ(h.link.state, WebSocketState::Closed) << c.name;
    // After the failed write, reads report NotOpen, as on any closed link.
    EXPECT_EQ(read(h.link).error, WebSocketError::NotOpen) << c.name;
  }
}

TEST(OpenWebSocket, HandsBytesAfterTheHandshakeToTheFirstRead) {
  auto owned = std::make_unique<ScriptedStream>();
  ScriptedStream* stream = owned.get();
  // The request is answered with a 101 and the first server frame in one push, so the frame
  // arrives in the same read as the response head.
  stream->on_write = [](ScriptedStream& s, std::span<const std::uint8_t> request) {
    const std::string text(request.begin(), request.end());
    // 19 is the length of "Sec-WebSocket-Key: ", so key_at lands on the key's first character.
    const std::size_t key_at = text.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = text.substr(key_at, text.find("\r\n", key_at) - key_at);
    std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept_for_key(key) + "\r\n\r\n";
    const auto frame = encode_server_frame({Opcode::Text, "{\"type\":\"authenticated\"}"});
    answer.append(frame.begin(), frame.end());
    s.push(answer);
    // Cleared so that later writes get no scripted answer.
    s.on_write = nullptr;
  };
  // The URL is assumed to parse; the dereference relies on it.
  auto link = open_websocket(std::move(owned), *parse_websocket_url("ws://localhost:8080/ws/agent"), kNoDeadline);
  ASSERT_TRUE(link.has_value());
  const WebSocketEvent event = read(*link);
  EXPECT_EQ(event.kind, Kind::Text);
  EXPECT_EQ(event.payload, "{\"type\":\"authenticated\"}");
  // Every pushed byte was consumed, the frame by the first read after the handshake.
  EXPECT_TRUE(stream->script_used_up());
}

TEST(OpenWebSocket, ReportsARefusedUpgrade) {
  auto owned = std::make_unique<ScriptedStream>();
  // A 404 status line with no upgrade must be refused with NotSwitchingProtocols.
  owned->push("HTTP/1.1 404 Not Found\r\n\r\n");
  const auto link = open_websocket(std::move(owned), *parse_websocket_url("ws://localhost/ws/agent"), kNoDeadline);
  ASSERT_FALSE(link.has_value());
  EXPECT_EQ(link.error(), HandshakeError::NotSwitchingProtocols);
}

}  // namespace
}  // namespace brelmo
