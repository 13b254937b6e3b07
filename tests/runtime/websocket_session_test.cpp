/*
 * Tests the agent session over WebSocket: the JSON messages it builds and parses, and
 * connect_websocket, which opens a stream through an injected opener, performs the upgrade, sends
 * "authenticate" and accepts the link only on a timely "authenticated" text. ScriptedServer plays
 * the far side. Its opener records the target and deadline it is given. Its write hook answers the
 * first write, the upgrade request head, with a 101, and answers the second write, the
 * authenticate frame, with the scripted reply. Later tests read and write on the returned
 * SessionLink through the same ScriptedStream, which the link owns while the server keeps only a
 * raw pointer to it.
 */
#include "runtime/websocket_session.h"

#include <gtest/gtest.h>

#include "status/heartbeat.h"
#include "support/connection_harness.h"
#include "support/scripted_stream.h"
#include "support/websocket_wire.h"

namespace brelmo {
namespace {

using testing::ManualClock;
using testing::ScriptedStream;
using testing::ServerFrame;

// Fixed device id used by every test; the dereference assumes parse_uuid accepts this text.
const Uuid kDevice = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");

TEST(AuthenticateMessage, ListsItsMembersInByteOrder) {
  // The expected text is exact because members come out sorted by key, with protocolVersion 1 and
  // role "agent" between deviceId and sessionToken.
  EXPECT_EQ(build_authenticate_message(kDevice, "tok-1").view(),
            R"({"deviceId":"a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6","protocolVersion":1,"role":"agent",)"
            R"("sessionToken":"tok-1","type":"authenticate"})");
}

TEST(AuthenticateMessage, EscapesTheTokenLikeTheJsonWriter) {
  // The token mixes a quote, a backslash, newline and tab, low control bytes, DEL, non-ASCII UTF-8
  // and a slash, so each escaping path of the builder is exercised.
  const std::string token = std::string("a\"b\\c\n\t\x01\x1f\x7f") + "żółw/";
  const SecretText message = build_authenticate_message(kDevice, token);
  // Parsing the message back must give the token unchanged, and the built text must equal, byte
  // for byte, what dump_compact_json writes for the parsed value.
  const nlohmann::json parsed = nlohmann::json::parse(message.view());
  EXPECT_EQ(parsed["sessionToken"], token);
  EXPECT_EQ(std::string(message.view()), dump_compact_json(parsed));
}

TEST(OutgoingMessages, AreCompactWithSortedMembers) {
  EXPECT_EQ(build_pong_message(), R"({"protocolVersion":1,"type":"pong"})");
  // The heartbeat embeds the compact status JSON under "status", which sorts between
  // protocolVersion and type.
  const ActivitySnapshot activity = testing::sample_activity();
  EXPECT_EQ(build_heartbeat_message(activity), R"({"protocolVersion":1,"status":)" +
                                                   dump_compact_json(to_heartbeat_status(activity)) +
                                                   R"(,"type":"heartbeat"})");
}

TEST(ReadServerMessage, DispatchesOnTheTypeMember) {
  struct Case {
    const char* text;
    ServerMessageKind kind;
    PreviewRequest preview;
  };
  // The type must be exactly the lowercase string. Another type, a non-string type, a missing type
  // or a non-object document gives Ignored, while text that is not one complete JSON value,
  // trailing text and the empty string included, gives NotJson. Preview flags are set only by
  // enabled being the boolean true and by profile being exactly "FullScreen"; the string "true",
  // the number 1 or other casing leave them false.
  const Case cases[] = {
      {R"({"type":"authenticated"})", ServerMessageKind::Authenticated, {}},
      {R"({"type":"authenticated","sessionId":7})", ServerMessageKind::Authenticated, {}},
      {R"({"protocolVersion":1,"type":"ping"})", ServerMessageKind::Ping, {}},
      {R"({"type":"error","message":"session expired","code":4001})", ServerMessageKind::Error, {}},
      {R"({"type":"preview.state","enabled":true,"profile":"FullScreen"})",
       ServerMessageKind::PreviewState,
       {true, true}},
      {R"({"type":"preview.state","enabled":true})", ServerMessageKind::PreviewState, {true, false}},
      {R"({"type":"preview.state","profile":"FullScreen"})", ServerMessageKind::PreviewState, {false, true}},
      {R"({"type":"preview.state","enabled":"true","profile":"fullscreen"})",
       ServerMessageKind::PreviewState,
       {false, false}},
      {R"({"type":"preview.state","enabled":1})", ServerMessageKind::PreviewState, {false, false}},
      {R"({"type":"Ping"})", ServerMessageKind::Ignored, {}},
      {R"({"type":7})", ServerMessageKind::Ignored, {}},
      {R"({"kind":"ping"})", ServerMessageKind::Ignored, {}},
      {R"(["ping"])", ServerMessageKind::Ignored, {}},
      {R"("ping")", ServerMessageKind::Ignored, {}},
      {R"(null)", ServerMessageKind::Ignored, {}},
      {R"({"type":"ping"} trailing)", ServerMessageKind::NotJson, {}},
      {R"(ping)", ServerMessageKind::NotJson, {}},
      {R"()", ServerMessageKind::NotJson, {}},
  };
  // Every case also compares preview, so non-preview kinds must leave it at its default value.
  for (const Case& c : cases) {
    const ServerMessage message = read_server_message(c.text);
    EXPECT_EQ(message.kind, c.kind) << c.text;
    EXPECT_EQ(message.preview, c.preview) << c.text;
  }
}

// A server on the far side of a ScriptedStream: it completes the opening handshake and
// answers the "authenticate" message with the frames the test gives it.
struct ScriptedServer {
  ManualClock clock;
  ScriptedStream* stream = nullptr;  // owned by the link once opened
  std::optional<WebSocketTarget> target_seen;
  std::optional<MonoTime> opening_deadline_seen;
  std::string request_head;
  std::vector<std::vector<std::uint8_t>> reply;  // each pushed as one read
  // When set, a time-out follows the reply, so a later read finds no more bytes.
  bool reply_with_timeout = false;
  // Number of stream wakes scripted ahead of the reply, standing in for wakes of the connection
  // thread.
  int yields_before_reply = 0;
  // How far the manual clock moves when the authenticate frame arrives, before any reply becomes
  // readable.
  std::chrono::milliseconds reply_after{0};
  // Makes the opener return null, as when no connection can be made.
  bool open_fails = false;

  StreamOpener opener() {
    // The opener captures this, so the server must stay in place while connect runs it.
    return [this](const WebSocketTarget& target, MonoTime deadline) -> std::unique_ptr<ByteStream> {
      target_seen = target;
      opening_deadline_seen = deadline;
      if (open_fails) return nullptr;
      auto owned = std::make_unique<ScriptedStream>();
      // Valid only while the link returned by connect owns the stream.
      stream = owned.get();
      stream->clock = &clock;
      stream->on_write = [this](ScriptedStream& s, std::span<const std::uint8_t> bytes) { on_write(s, bytes); };
      return owned;
    };
  }

  // Only the first two writes are answered: the head gets the 101, the next write is taken as the
  // authenticate frame and releases the reply, and any later write gets no answer.
  void on_write(ScriptedStream& s, std::span<const std::uint8_t> bytes) {
    const std::string text(bytes.begin(), bytes.end());
    if (request_head.empty()) {
      request_head = text;
      // 19 is the length of "Sec-WebSocket-Key: ", so key_at lands on the first character of the
      // key, which runs to the next CRLF.
      const auto key_at = text.find("Sec-WebSocket-Key: ") + 19;
      const std::string key = text.substr(key_at, text.find("\r\n", key_at) - key_at);
      s.push("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
             websocket_accept_for_key(key) + "\r\n\r\n");
      return;
    }
    // Only the first frame after the head is kept, so pongs or closes written later neither
    // overwrite authenticate_frame nor replay the reply.
    if (!authenticate_frame.empty()) return;
    authenticate_frame = text;
    // Moving the clock before pushing the reply makes it arrive reply_after past the start, which
    // is how the 3 s wait is probed.
    clock.advance(reply_after);
    for (int i = 0; i < yields_before_reply; ++i) s.push_yield();
    for (const auto& chunk : reply) s.push(chunk);
    if (reply_with_timeout) s.push_timeout();
  }

  std::unique_ptr<SessionLink> connect(std::string_view base = "https://server.test:8443/base") {
    return connect_websocket(base, kDevice, "tok-1", opener(), clock.clock());
  }

  // Raw bytes of the first client write after the head, still framed and masked.
  std::string authenticate_frame;
};

std::vector<std::uint8_t> text_frame(std::string text) {
  // One server text frame built with ServerFrame's default flags.
  return testing::encode_server_frame({Opcode::Text, std::move(text)});
}

TEST(ConnectWebSocket, AuthenticatesAtWsAgentOnTheBaseHostAndPort) {
  ScriptedServer server;
  server.reply = {text_frame(R"({"protocolVersion":1,"type":"authenticated"})")};
  const auto link = server.connect("https://server.test:8443/base");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(server.target_seen.has_value());
  // An https base gives a secure target on the base's host and port; the request goes to /ws/agent
  // with the port in its Host header, and the base path "/base" plays no part.
  EXPECT_TRUE(server.target_seen->secure);
  EXPECT_EQ(server.target_seen->host, "server.test");
  EXPECT_EQ(server.target_seen->port, 8443);
  EXPECT_EQ(server.request_head.rfind("GET /ws/agent HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(server.request_head.find("Host: server.test:8443\r\n"), std::string::npos);

  // The authenticate write must decode to exactly one text frame carrying the built message.
  const auto frames =
      testing::decode_client_frames({server.authenticate_frame.begin(), server.authenticate_frame.end()});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, Opcode::Text);
  EXPECT_EQ(frames[0].payload, build_authenticate_message(kDevice, "tok-1").view());
  // One deadline for the whole opening, then 3 s for "authenticated".
  const MonoTime start = ManualClock::mono_at(std::chrono::nanoseconds(0));
  EXPECT_EQ(server.opening_deadline_seen, start + kLinkOpeningDeadline);
  // Exactly two deadlines reach the stream: the opening deadline for the handshake and start plus
  // kAuthenticationWait for the answer; with reply_after zero the manual clock is still at start.
  ASSERT_EQ(server.stream->deadlines.size(), 2u);
  EXPECT_EQ(server.stream->deadlines[0], start + kLinkOpeningDeadline);
  EXPECT_EQ(server.stream->deadlines[1], start + kAuthenticationWait);
}

// Wakes of the connection thread (a pairing request) while it waits for "authenticated"
// do not end the wait; only the 3 s do.
TEST(ConnectWebSocket, WaitsOutWakesForTheAuthenticatedAnswer) {
  ScriptedServer server;
  // Three wakes are scripted ahead of the answer; each must be read past without ending the wait.
  server.yields_before_reply = 3;
  server.reply = {text_frame(R"({"type":"authenticated"})")};
  const auto link = server.connect();
  EXPECT_NE(link, nullptr);
  EXPECT_EQ(server.stream->reads, 5);  // the head, three wakes, the answer
}

TEST(ConnectWebSocket, PlainHttpBaseUsesWsWithItsDefaultPort) {
  ScriptedServer server;
  server.reply = {text_frame(R"({"type":"authenticated"})")};
  ASSERT_NE(server.connect("http://localhost"), nullptr);
  // An http base with no port gives a plain target on port 80.
  EXPECT_FALSE(server.target_seen->secure);
  EXPECT_EQ(server.target_seen->port, 80);
}

TEST(ConnectWebSocket, OnlyAnAuthenticatedTextWithin3SecondsOpensTheLink) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> reply;
    bool timeout;
    std::chrono::milliseconds after;
    bool opened;
  };
  // The reply is pushed after the clock has moved by after, so 3000 ms still meets the wait and
  // 3001 ms misses it. Anything but a text frame whose JSON type is "authenticated" fails: an
  // error message, non-JSON text, a ping message, a ping control frame ahead of the answer, a
  // close frame or a binary frame with the same payload.
  const Case cases[] = {
      {"extra members", {text_frame(R"({"type":"authenticated","server":"x","n":[1]})")}, false, {}, true},
      {"just in time", {text_frame(R"({"type":"authenticated"})")}, false, std::chrono::milliseconds(3000), true},
      {"late", {text_frame(R"({"type":"authenticated"})")}, false, std::chrono::milliseconds(3001), false},
      {"nothing", {}, true, {}, false},
      {"error", {text_frame(R"({"type":"error"})")}, false, {}, false},
      {"not JSON", {text_frame("authenticated")}, false, {}, false},
      {"ping message", {text_frame(R"({"type":"ping"})")}, false, {}, false},
      // clang-format off
      {"ping frame first", {testing::encode_server_frame({Opcode::Ping, ""}), text_frame(R"({"type":"authenticated"})")},
       false, {}, false},
      // clang-format on
      {"close frame", {testing::encode_server_frame({Opcode::Close, ""})}, false, {}, false},
      {"binary", {testing::encode_server_frame({Opcode::Binary, R"({"type":"authenticated"})"})}, false, {}, false},
  };
  for (const Case& c : cases) {
    // A fresh server per case, so no request head or authenticate frame carries over.
    ScriptedServer server;
    server.reply = c.reply;
    server.reply_with_timeout = c.timeout;
    server.reply_after = c.after;
    EXPECT_EQ(server.connect() != nullptr, c.opened) << c.name;
  }
}

TEST(ConnectWebSocket, FailsWhenTheStreamCannotBeOpenedOrTheBaseIsNoUrl) {
  ScriptedServer refused;
  refused.open_fails = true;
  EXPECT_EQ(refused.connect(), nullptr);
  ScriptedServer unused;
  // A base that is not a URL fails before the opener is ever called, as target_seen stays empty.
  EXPECT_EQ(unused.connect("not a url"), nullptr);
  EXPECT_FALSE(unused.target_seen.has_value());
}

TEST(WebSocketLink, ReportsMessagesControlFramesAndLoss) {
  ScriptedServer server;
  server.reply = {text_frame(R"({"type":"authenticated"})")};
  auto link = server.connect();
  ASSERT_NE(link, nullptr);
  // Scripted after authentication: a ping message, a ping control frame, a binary frame, a
  // time-out, a wake and a close frame.
  server.stream->push(text_frame(R"({"type":"ping"})"));
  server.stream->push(testing::encode_server_frame({Opcode::Ping, "p"}));
  server.stream->push(testing::encode_server_frame({Opcode::Binary, "b"}));
  server.stream->push_timeout();
  server.stream->push_yield();
  server.stream->push(testing::encode_server_frame({Opcode::Close, ""}));

  // Each read gets a fresh 5 s deadline from the manual clock.
  const auto read = [&] { return link->read(server.clock.monotonic_now() + std::chrono::seconds(5)); };
  const LinkEvent text = read();
  EXPECT_EQ(text.kind, LinkEventKind::Text);
  EXPECT_EQ(text.text, R"({"type":"ping"})");
  // The ping control frame surfaces as Control, and the flush that follows writes its pong.
  EXPECT_EQ(read().kind, LinkEventKind::Control);
  EXPECT_TRUE(link->flush());
  EXPECT_EQ(read().kind, LinkEventKind::Binary);
  // Both the time-out and the wake report Nothing.
  EXPECT_EQ(read().kind, LinkEventKind::Nothing);
  EXPECT_EQ(read().kind, LinkEventKind::Nothing);
  // The close frame ends the link as Lost, after which sends fail.
  EXPECT_EQ(read().kind, LinkEventKind::Lost);
  EXPECT_FALSE(link->send_text("{}"));

  // The frames follow the handshake request's head.
  const std::string written(server.stream->written.begin(), server.stream->written.end());
  // written also holds the handshake request, so decoding starts after its blank line; the 4 skips
  // the CRLF CRLF.
  const std::string after_head = written.substr(written.find("\r\n\r\n") + 4);
  const auto frames = testing::decode_client_frames({after_head.begin(), after_head.end()});
  bool pong_sent = false;
  for (const auto& f : frames) pong_sent |= f.opcode == Opcode::Pong && f.payload == "p";
  EXPECT_TRUE(pong_sent);
}

TEST(WebSocketLink, SendsACloseFrameWithoutStatusCode) {
  ScriptedServer server;
  server.reply = {text_frame(R"({"type":"authenticated"})")};
  auto link = server.connect();
  ASSERT_NE(link, nullptr);
  // Bytes written so far are skipped, so only what send_close writes is decoded.
  const std::size_t before = server.stream->written.size();
  link->send_close();
  const std::vector<std::uint8_t> tail(server.stream->written.begin() + static_cast<std::ptrdiff_t>(before),
                                       server.stream->written.end());
  const auto frames = testing::decode_client_frames(tail);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].opcode, Opcode::Close);
  EXPECT_TRUE(frames[0].payload.empty());
  // A server that has stopped reading cannot hold the stop for a whole write time-out.
  EXPECT_EQ(server.stream->write_timeout, kCloseFrameWriteTimeout);
}

}  // namespace
}  // namespace brelmo
