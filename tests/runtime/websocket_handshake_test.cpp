/*
 * Exercises the client side of the WebSocket opening handshake. It covers URL parsing into a
 * target, the request text, the accept value for a key, the check of the server's response head,
 * and the whole exchange over a ScriptedStream. In the exchange tests the scripted server lives in
 * the stream's on_write hook. The hook reads the key the client just wrote, pushes a matching 101
 * answer and clears itself. Reads are scripted as whole pieces, single bytes, yields, time-outs,
 * closes or errors, to show which HandshakeError each leads to.
 */
#include "runtime/websocket_handshake.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/base64.h"
#include "support/scripted_stream.h"

namespace brelmo {
namespace {

using testing::kNoDeadline;
using testing::ScriptedStream;

// The example pair of RFC 6455 section 1.3.
constexpr std::string_view kRfcKey = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr std::string_view kRfcAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

TEST(WebSocketAccept, MatchesTheRfcExample) { EXPECT_EQ(websocket_accept_for_key(kRfcKey), kRfcAccept); }

// Shows how parsing normalises a URL. Scheme and host become lower case, and the default port is
// 443 for wss and 80 for ws. The fragment is dropped while the query is kept. Dot segments are
// resolved, an empty path becomes "/", and an IPv6 literal keeps its brackets in a shortened form.
TEST(ParseWebSocketUrl, SplitsNormalisedUrls) {
  struct Case {
    std::string_view url;
    bool secure;
    std::string_view host;
    std::uint16_t port;
    std::string_view resource;
  };
  const Case cases[] = {
      {"wss://example.com/ws/agent", true, "example.com", 443, "/ws/agent"},
      {"ws://127.0.0.1:8080/ws/agent", false, "127.0.0.1", 8080, "/ws/agent"},
      {"ws://localhost", false, "localhost", 80, "/"},
      {"wss://[::1]:9443/ws/agent?x=1#frag", true, "[::1]", 9443, "/ws/agent?x=1"},
      {"wss://[::1]/", true, "[::1]", 443, "/"},
      {"ws://host?q", false, "host", 80, "/?q"},
      {"WSS://Example.COM:443/a/../b", true, "example.com", 443, "/b"},
      {"ws://[0:0::1]:80/ws/agent", false, "[::1]", 80, "/ws/agent"},
  };
  for (const Case& c : cases) {
    const auto target = parse_websocket_url(c.url);
    ASSERT_TRUE(target.has_value()) << c.url;
    EXPECT_EQ(target->secure, c.secure) << c.url;
    EXPECT_EQ(target->host, c.host) << c.url;
    EXPECT_EQ(target->port, c.port) << c.url;
    EXPECT_EQ(target->resource, c.resource) << c.url;
  }
}

// Refused: other schemes, a missing scheme or host, any user info (even only a password), ports
// above 65535 or with trailing non-digits, and broken or empty IPv6 brackets.
TEST(ParseWebSocketUrl, RefusesOtherUrls) {
  for (std::string_view url :
       {"https://example.com/ws", "ws://", "ws://user@host/", "ws://:pw@host/", "ws://host:65536/", "ws://host:80x/",
        "ws://[::1/", "ws://[::1]x/", "ws://[]/", "example.com", "file:///ws"}) {
    EXPECT_FALSE(parse_websocket_url(url).has_value()) << url;
  }
}

// The target's host keeps its brackets for the Host header, and unbracketed_host removes them. A
// name without brackets comes back unchanged.
TEST(UnbracketedHost, StripsIpv6Brackets) {
  EXPECT_EQ(unbracketed_host(*parse_websocket_url("wss://[::1]:1/")), "::1");
  EXPECT_EQ(unbracketed_host(*parse_websocket_url("wss://example.com/")), "example.com");
}

TEST(BuildHandshakeRequest, SendsOnlyTheStandardHeaders) {
  struct Case {
    std::string_view url;
    std::string_view request_line_and_host;
  };
  // The Host header leaves out the port only when it is the default for the scheme. ws on 80 omits
  // it, while ws on 443 and wss on 8443 keep it.
  const Case cases[] = {
      {"wss://example.com/ws/agent", "GET /ws/agent HTTP/1.1\r\nHost: example.com\r\n"},
      {"wss://example.com:8443/ws/agent", "GET /ws/agent HTTP/1.1\r\nHost: example.com:8443\r\n"},
      {"ws://127.0.0.1:80/ws/agent", "GET /ws/agent HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"ws://[::1]:5000/ws/agent", "GET /ws/agent HTTP/1.1\r\nHost: [::1]:5000\r\n"},
      {"ws://example.com:443/ws/agent", "GET /ws/agent HTTP/1.1\r\nHost: example.com:443\r\n"},
  };
  for (const Case& c : cases) {
    // Any header beyond these four and Host would make the string comparison fail.
    EXPECT_EQ(build_handshake_request(*parse_websocket_url(c.url), kRfcKey),
              std::string(c.request_line_and_host) +
                  "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
  }
}

// The extra CRLF after the headers is the blank line that ends the head. Callers pass headers
// already ending in CRLF.
std::string response(std::string_view status_line, std::string_view headers) {
  return std::string(status_line) + "\r\n" + std::string(headers) + "\r\n";
}

constexpr std::string_view kGoodHeaders =
    "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";

TEST(CheckHandshakeResponse, AcceptsValidAnswers) {
  // Accepted variations: a status line without a reason phrase, header names in any case, Upgrade
  // among several Connection tokens, spaces or tabs around values, no space after the colon,
  // unknown or empty headers, and a second Connection header next to one that holds Upgrade.
  const std::string accepted[] = {
      response("HTTP/1.1 101 Switching Protocols", kGoodHeaders),
      response("HTTP/1.1 101", kGoodHeaders),
      response("HTTP/1.1 101 Switching Protocols",
               "upgrade: WebSocket\r\nCONNECTION: keep-alive, UPGRADE\r\nsec-websocket-accept:  "
               "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\t\r\n"),
      response("HTTP/1.1 101 OK",
               "Server: test\r\nDate: today\r\nUpgrade:websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Empty:\r\n"),
      response("HTTP/1.1 101 Switching Protocols",
               "Connection: keep-alive\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
  };
  for (const std::string& head : accepted) EXPECT_TRUE(check_handshake_response(head, kRfcKey).has_value()) << head;
}

TEST(CheckHandshakeResponse, RefusesEveryFault) {
  struct Case {
    std::string head;
    HandshakeError error;
  };
  // Only a status of exactly 101 on HTTP/1.1 passes. A duplicated Upgrade or Sec-WebSocket-Accept
  // header counts as missing or mismatched. The accept value is compared case-sensitively, and
  // echoing the key back does not match. An extension or subprotocol header is refused even when
  // empty. A head without its final blank line is malformed.
  const Case cases[] = {
      {response("HTTP/1.1 200 OK", kGoodHeaders), HandshakeError::NotSwitchingProtocols},
      {response("HTTP/1.1 401 Unauthorized", "Content-Length: 0\r\n"), HandshakeError::NotSwitchingProtocols},
      {response("HTTP/1.1 302 Found", "Location: wss://elsewhere/\r\n"), HandshakeError::NotSwitchingProtocols},
      {response("HTTP/1.0 101 Switching Protocols", kGoodHeaders), HandshakeError::BadStatusLine},
      {response("HTTP/1.1 1010 Switching", kGoodHeaders), HandshakeError::BadStatusLine},
      {response("HTTP/1.1 10", kGoodHeaders), HandshakeError::BadStatusLine},
      {response("ICY 101 OK", kGoodHeaders), HandshakeError::BadStatusLine},
      {response("HTTP/1.1 101 Switching Protocols",
                "Connection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
       HandshakeError::UpgradeMissing},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
       HandshakeError::UpgradeMissing},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: websocket\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
       HandshakeError::UpgradeMissing},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: websocket\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
       HandshakeError::ConnectionUpgradeMissing},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: websocket\r\nConnection: keep-alive, upgrades\r\nSec-WebSocket-Accept: "
                "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
       HandshakeError::ConnectionUpgradeMissing},
      {response("HTTP/1.1 101 Switching Protocols", "Upgrade: websocket\r\nConnection: Upgrade\r\n"),
       HandshakeError::AcceptMismatch},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: S3PPLMBITXAQ9KYGZZHZRBK+XOO=\r\n"),
       HandshakeError::AcceptMismatch},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: dGhlIHNhbXBsZSBub25jZQ==\r\n"),
       HandshakeError::AcceptMismatch},
      {response("HTTP/1.1 101 Switching Protocols",
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
       HandshakeError::AcceptMismatch},
      {response("HTTP/1.1 101 Switching Protocols",
                std::string(kGoodHeaders) + "Sec-WebSocket-Extensions: permessage-deflate\r\n"),
       HandshakeError::ExtensionOffered},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + "sec-websocket-extensions:\r\n"),
       HandshakeError::ExtensionOffered},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + "Sec-WebSocket-Protocol: chat\r\n"),
       HandshakeError::SubprotocolOffered},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + " folded continuation\r\n"),
       HandshakeError::MalformedHeader},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + "No colon here\r\n"),
       HandshakeError::MalformedHeader},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + "Bad Name: x\r\n"),
       HandshakeError::MalformedHeader},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + ": x\r\n"),
       HandshakeError::MalformedHeader},
      {response("HTTP/1.1 101 Switching Protocols", std::string(kGoodHeaders) + "X: a\x01"
                                                                                "b\r\n"),
       HandshakeError::MalformedHeader},
      {"HTTP/1.1 101 Switching Protocols\r\n" + std::string(kGoodHeaders), HandshakeError::MalformedHeader},
  };
  for (const Case& c : cases) {
    const auto result = check_handshake_response(c.head, kRfcKey);
    ASSERT_FALSE(result.has_value()) << c.head;
    EXPECT_EQ(result.error(), c.error) << c.head;
  }
}

// Parses the request the client wrote into its header map.
std::map<std::string, std::string> request_headers(const std::vector<std::uint8_t>& written) {
  const std::string text(written.begin(), written.end());
  std::map<std::string, std::string> headers;
  // Skips the request line: header parsing starts after the first CRLF.
  std::size_t pos = text.find("\r\n") + 2;
  while (pos < text.size()) {
    const std::size_t end = text.find("\r\n", pos);
    // The empty line that ends the head stops the loop.
    if (end == pos) break;
    const std::string line = text.substr(pos, end - pos);
    // Splits on ": ", the exact separator the client writes, so the value starts after the single
    // space.
    const std::size_t colon = line.find(": ");
    headers[line.substr(0, colon)] = line.substr(colon + 2);
    pos = end + 2;
  }
  return headers;
}

// A server that answers the request it sees with a correct 101 and then `trailing` bytes,
// delivered whole or one byte per read.
void answer_correctly(ScriptedStream& stream, std::string trailing = {}, bool bytewise = false) {
  // Runs on the client's write, so the answer can only be pushed after the request, with its
  // random key, exists.
  stream.on_write = [trailing, bytewise](ScriptedStream& s, std::span<const std::uint8_t>) {
    const std::string key = request_headers(s.written).at("Sec-WebSocket-Key");
    const std::string answer =
        response("HTTP/1.1 101 Switching Protocols",
                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + websocket_accept_for_key(key) +
                     "\r\n") +
        trailing;
    if (bytewise) {
      s.push_bytewise({reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()});
    } else {
      s.push(answer);
    }
    // Cleared so that any later write gets no second answer.
    s.on_write = nullptr;
  };
}

// Port 8080 is not the default for ws, so the Host header must carry it.
const WebSocketTarget kTarget = *parse_websocket_url("ws://127.0.0.1:8080/ws/agent");

TEST(PerformClientHandshake, SendsAFreshRandomKeyAndKeepsBytesAfterTheHead) {
  std::vector<std::string> keys;
  // Two separate handshakes: the keys compared at the end must differ, which shows that each
  // handshake draws a new key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ScriptedStream stream;
    answer_correctly(stream, "\x81\x02hi");
    const auto result = perform_client_handshake(stream, kTarget, kNoDeadline);
    ASSERT_TRUE(result.has_value());
    // Bytes that arrive in the same read as the end of the head belong to the first frames. The
    // handshake must return them untouched rather than drop them.
    EXPECT_EQ(std::string(result->begin(), result->end()), "\x81\x02hi");

    const auto headers = request_headers(stream.written);
    // Host, Upgrade, Connection, Sec-WebSocket-Key and Sec-WebSocket-Version, and nothing else.
    EXPECT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers.at("Host"), "127.0.0.1:8080");
    EXPECT_EQ(headers.at("Sec-WebSocket-Version"), "13");
    const auto nonce = base64_decode(headers.at("Sec-WebSocket-Key"));
    ASSERT_TRUE(nonce.has_value());
    // The key must be base64 of exactly 16 bytes.
    EXPECT_EQ(nonce->size(), 16u);
    keys.push_back(headers.at("Sec-WebSocket-Key"));
  }
  EXPECT_NE(keys[0], keys[1]);
}

TEST(PerformClientHandshake, ReadsAnAnswerDeliveredOneByteAtATime) {
  ScriptedStream stream;
  answer_correctly(stream, {}, true);
  const auto result = perform_client_handshake(stream, kTarget, kNoDeadline);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->empty());
  // The head ends exactly where the script ends, so this shows that every scripted byte was read.
  EXPECT_TRUE(stream.script_used_up());
}

TEST(PerformClientHandshake, FailsOnStreamProblemsAndOversizedHeads) {
  struct Case {
    std::string_view name;
    std::function<void(ScriptedStream&)> script;
    HandshakeError error;
  };
  const std::string partial = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n";
  const Case cases[] = {
      // clang-format off
      {"time-out mid-head", [&](ScriptedStream& s) { s.push(partial); s.push_timeout(); }, HandshakeError::ReadFailed},
      {"closed mid-head", [&](ScriptedStream& s) { s.push(partial); s.end_with(StreamStatus::Closed); }, HandshakeError::ReadFailed},
      // clang-format on
      {"stream error", [](ScriptedStream& s) { s.end_with(StreamStatus::Error); }, HandshakeError::ReadFailed},
      {"write fails", [](ScriptedStream& s) { s.fail_writes = true; }, HandshakeError::WriteFailed},
      {"endless head",
       [](ScriptedStream& s) {
         s.push("HTTP/1.1 101 Switching Protocols\r\n");
         // 1000 lines of 22 bytes with no blank line after them: only the size cap can stop the
         // reading.
         for (int i = 0; i < 1000; ++i) s.push("X-Filler: 0123456789\r\n");
       },
       HandshakeError::HeadTooLarge},
      {"head one byte too long",
       [](ScriptedStream& s) {
         std::string head = "HTTP/1.1 101 Switching Protocols\r\nX: ";
         // Worked: with h = head.size(), the filler brings the head to kMaxHandshakeResponseHead -
         // 3. The four CRLF bytes then make it one byte over the limit.
         head += std::string(kMaxHandshakeResponseHead - head.size() - 3, 'a');
         head += "\r\n\r\n";
         s.push(head);
       },
       HandshakeError::HeadTooLarge},
      {"refused upgrade", [](ScriptedStream& s) { s.push("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); },
       HandshakeError::NotSwitchingProtocols},
  };
  for (const Case& c : cases) {
    ScriptedStream stream;
    c.script(stream);
    const auto result = perform_client_handshake(stream, kTarget, kNoDeadline);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// One deadline bounds the whole answer, however it is cut up; an early wake of a read (a
// pairing request, say) is not a failure.
TEST(PerformClientHandshake, ReadsTheWholeAnswerAgainstOneDeadlineAndWaitsOutWakes) {
  ScriptedStream stream;
  stream.on_write = [](ScriptedStream& s, std::span<const std::uint8_t>) {
    const std::string key = request_headers(s.written).at("Sec-WebSocket-Key");
    const std::string head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept_for_key(key) + "\r\n\r\n";
    // The answer is split into three pieces with a yield after each of the first two. The yields
    // stand for early wakes that must not end the handshake.
    s.push(head.substr(0, 10));
    s.push_yield();
    s.push(head.substr(10, 30));
    s.push_yield();
    s.push(head.substr(40));
    s.on_write = nullptr;
  };
  // A fixed, far-off time point, so each recorded deadline can be compared with it exactly.
  const MonoTime deadline = MonoTime(std::chrono::hours(5));
  ASSERT_TRUE(perform_client_handshake(stream, kTarget, deadline).has_value());
  // Five reads: three pieces and two yields. Every read must get the caller's single deadline, not
  // one renewed after each piece.
  ASSERT_EQ(stream.deadlines.size(), 5u);
  for (const MonoTime d : stream.deadlines) EXPECT_EQ(d, deadline);
}

TEST(PerformClientHandshake, AcceptsAHeadOfExactlyTheLimit) {
  ScriptedStream stream;
  stream.on_write = [](ScriptedStream& s, std::span<const std::uint8_t>) {
    const std::string key = request_headers(s.written).at("Sec-WebSocket-Key");
    std::string head =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept_for_key(key) + "\r\nX: ";
    // Worked: the filler leaves the head 4 bytes short of the limit. The final CRLF CRLF then
    // brings it to exactly kMaxHandshakeResponseHead, which must still be accepted.
    head += std::string(kMaxHandshakeResponseHead - head.size() - 4, 'a');
    head += "\r\n\r\n";
    s.push(head);
    s.on_write = nullptr;
  };
  EXPECT_TRUE(perform_client_handshake(stream, kTarget, kNoDeadline).has_value());
}

}  // namespace
}  // namespace brelmo
