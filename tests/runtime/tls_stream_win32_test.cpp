// Needs the local servers and the trusted test authority that tests/e2e/test_tls_stream.py
// sets up (it runs these tests with the servers' ports in the environment); skipped when
// run without them.
#include "runtime/tls_stream_win32.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/wakeup.h"
#include "runtime/socket_stream_win32.h"
#include "runtime/websocket.h"
#include "runtime/websocket_session.h"
#include "runtime/websocket_transport_win32.h"

namespace brelmo {
namespace {

struct TestServers {
  std::uint16_t trusted_port = 0;    // wss, localhost certificate from the trusted test authority
  std::uint16_t untrusted_port = 0;  // wss, localhost certificate from an authority nobody trusts
  std::uint16_t plain_port = 0;      // ws
  std::uint16_t trickle_port = 0;    // the trusted server behind a proxy that cuts every TLS record in pieces
  std::uint16_t drip_port = 0;       // the trusted server behind a proxy that passes on one byte every 20 ms
  std::uint16_t mute_port = 0;       // accepts connections and never sends a byte
};

std::optional<std::uint16_t> port_from(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return std::nullopt;
  const long value = std::strtol(text, nullptr, 10);
  if (value <= 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<TestServers> servers_from_environment() {
  const auto trusted = port_from("BRELMO_TLS_TEST_TRUSTED_PORT");
  const auto untrusted = port_from("BRELMO_TLS_TEST_UNTRUSTED_PORT");
  const auto plain = port_from("BRELMO_TLS_TEST_PLAIN_PORT");
  const auto trickle = port_from("BRELMO_TLS_TEST_TRICKLE_PORT");
  const auto drip = port_from("BRELMO_TLS_TEST_DRIP_PORT");
  const auto mute = port_from("BRELMO_TLS_TEST_MUTE_PORT");
  if (!trusted || !untrusted || !plain || !trickle || !drip || !mute) return std::nullopt;
  return TestServers{*trusted, *untrusted, *plain, *trickle, *drip, *mute};
}

#define REQUIRE_TEST_SERVERS(servers)                                    \
  const std::optional<TestServers> servers = servers_from_environment(); \
  if (!servers) GTEST_SKIP() << "run through tests/e2e/test_tls_stream.py, which starts the servers"

MonoTime in(std::chrono::milliseconds time) { return std::chrono::steady_clock::now() + time; }

std::unique_ptr<ByteStream> tcp_to_localhost(std::uint16_t port, WakeupPtr wakeup = nullptr) {
  auto socket = connect_tcp("localhost", port, in(kLinkConnectTimeout), std::move(wakeup));
  return socket ? std::unique_ptr<ByteStream>(std::move(socket).value()) : nullptr;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads in 30-ms steps until an event other than a time-out.
WebSocketEvent next_event(WebSocket& link, int* timeouts = nullptr) {
  for (int i = 0; i < 300; ++i) {
    WebSocketEvent event = websocket_read(link, in(std::chrono::milliseconds(30)));
    if (event.kind != WebSocketEventKind::Timeout && event.kind != WebSocketEventKind::Yielded) return event;
    if (timeouts != nullptr) ++*timeouts;
  }
  ADD_FAILURE() << "nothing within 9 s";
  return {};
}

// Opens the link as the agent does (TCP, TLS for wss, the opening handshake, all within the
// opening deadline); nullopt, with the test failed, when it cannot be opened.
std::optional<WebSocket> open_polled_link(const std::string& url) {
  const WebSocketTarget target = *parse_websocket_url(url);
  const MonoTime deadline = in(kLinkOpeningDeadline);
  auto stream = open_link_stream(target, deadline, nullptr);
  EXPECT_TRUE(stream.has_value()) << static_cast<int>(stream.error());
  if (!stream) return std::nullopt;
  auto link = open_websocket(std::move(stream).value(), target, deadline);
  EXPECT_TRUE(link.has_value()) << static_cast<int>(link.error());
  if (!link) return std::nullopt;
  return std::move(link).value();
}

// Echo requests, a delayed answer and a large answer, over whatever stream the link runs on.
void exercise_link(std::optional<WebSocket> link) {
  ASSERT_TRUE(link);
  ASSERT_TRUE(websocket_send_text(*link, "echo:Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"));
  WebSocketEvent event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Text);
  EXPECT_EQ(event.payload, "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87");

  // The answer comes after many read time-outs and must arrive whole.
  int timeouts = 0;
  ASSERT_TRUE(websocket_send_text(*link, "delay:400:late"));
  event = next_event(*link, &timeouts);
  EXPECT_EQ(event.kind, WebSocketEventKind::Text);
  EXPECT_EQ(event.payload, "late");
  EXPECT_GE(timeouts, 5);

  ASSERT_TRUE(websocket_send_text(*link, "big:16384"));
  event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Text);
  EXPECT_EQ(event.payload, std::string(16384, 'b'));

  ASSERT_TRUE(websocket_send_text(*link, "big:16385"));
  event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Failed);
  EXPECT_EQ(event.error, WebSocketError::FrameTooLarge);
}

// A large upload, ping and pong, and the close handshake.
void exercise_upload_and_close(std::optional<WebSocket> link) {
  ASSERT_TRUE(link);
  std::vector<std::uint8_t> frame(300000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 31 + 7);
  ASSERT_TRUE(websocket_send_binary(*link, frame));
  WebSocketEvent event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Text);
  std::uint32_t sum = 0;
  for (std::uint8_t b : frame) sum += b;
  EXPECT_EQ(event.payload, "binary:300000:" + std::to_string(sum));

  ASSERT_TRUE(websocket_send_ping(*link, bytes_of("are you there")));
  event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Pong);
  EXPECT_EQ(event.payload, "are you there");

  ASSERT_TRUE(websocket_send_close(*link));
  event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Close);
  EXPECT_EQ(link->state, WebSocketState::Closed);
}

TEST(TlsStream, RefusesAChainToAnUntrustedAuthority) {
  REQUIRE_TEST_SERVERS(servers);
  auto tcp = tcp_to_localhost(servers->untrusted_port);
  ASSERT_TRUE(tcp);
  auto tls = tls_connect(std::move(tcp), "localhost", in(kLinkOpeningDeadline));
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().error, TlsError::CertificateUntrusted);
  // Windows' policy says untrusted root; Wine's passes a chain that ends short of any root.
  EXPECT_THAT(tls.error().status, ::testing::AnyOf(CERT_E_UNTRUSTEDROOT, CERT_E_CHAINING));
}

TEST(TlsStream, RefusesACertificateForAnotherHost) {
  REQUIRE_TEST_SERVERS(servers);
  auto tcp = tcp_to_localhost(servers->trusted_port);
  ASSERT_TRUE(tcp);
  auto tls = tls_connect(std::move(tcp), "brelmo-wrong-host.invalid", in(kLinkOpeningDeadline));
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().error, TlsError::CertificateNameMismatch);
  EXPECT_EQ(tls.error().status, CERT_E_CN_NO_MATCH);
}

TEST(TlsStream, CarriesAWebSocketLinkToATrustedServer) {
  REQUIRE_TEST_SERVERS(servers);
  const std::string url = "wss://localhost:" + std::to_string(servers->trusted_port) + "/ws/agent";
  exercise_link(open_polled_link(url));
  exercise_upload_and_close(open_polled_link(url));
}

TEST(TlsStream, ReassemblesRecordsCutAcrossReadTimeouts) {
  REQUIRE_TEST_SERVERS(servers);
  const std::string url = "wss://localhost:" + std::to_string(servers->trickle_port) + "/ws/agent";
  std::optional<WebSocket> link = open_polled_link(url);
  ASSERT_TRUE(link);

  // Each record comes in three pieces 50 ms apart, so reads time out while part of it is held.
  int timeouts = 0;
  ASSERT_TRUE(websocket_send_text(*link, "echo:Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87"));
  WebSocketEvent event = next_event(*link, &timeouts);
  EXPECT_EQ(event.kind, WebSocketEventKind::Text);
  EXPECT_EQ(event.payload, "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87");
  EXPECT_GE(timeouts, 2);

  ASSERT_TRUE(websocket_send_text(*link, "big:16384"));
  event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Text);
  EXPECT_EQ(event.payload, std::string(16384, 'b'));

  ASSERT_TRUE(websocket_send_ping(*link, bytes_of("still there")));
  event = next_event(*link);
  EXPECT_EQ(event.kind, WebSocketEventKind::Pong);
  EXPECT_EQ(event.payload, "still there");
}

// A record that arrives a byte every 20 ms (about 40 s for this one) must not hold the
// reader: the read gives back control soon after its bytes start, and the record still
// completes over later reads.
TEST(TlsStream, GivesBackControlWhileARecordTrickles) {
  REQUIRE_TEST_SERVERS(servers);
  std::optional<WebSocket> link =
      open_polled_link("wss://localhost:" + std::to_string(servers->drip_port) + "/ws/agent");
  ASSERT_TRUE(link);
  ASSERT_TRUE(websocket_send_text(*link, "big:2000"));
  const auto started = std::chrono::steady_clock::now();
  const WebSocketEvent first = websocket_read(*link, in(std::chrono::seconds(20)));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(first.kind, WebSocketEventKind::Yielded);
  EXPECT_LT(took, std::chrono::seconds(2));  // far below the deadline's 20 s
}

// A server that takes the connection and then says nothing costs the opening its deadline,
// not more.
TEST(TlsStream, AHandshakeThatNeverAnswersEndsAtTheDeadline) {
  REQUIRE_TEST_SERVERS(servers);
  auto tcp = tcp_to_localhost(servers->mute_port);
  ASSERT_TRUE(tcp);
  const auto started = std::chrono::steady_clock::now();
  auto tls = tls_connect(std::move(tcp), "localhost", in(std::chrono::milliseconds(1000)));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().error, TlsError::HandshakeFailed);
  EXPECT_EQ(tls.error().status, 0);  // the stream ran out of time, SSPI did not refuse
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(3));
}

// The connection thread's wake-up (a pairing request, the stop) ends a long read at once.
TEST(SocketStream, AWakeEndsAReadEarlyAndLeavesTheStreamUsable) {
  REQUIRE_TEST_SERVERS(servers);
  const WakeupPtr wakeup = make_wakeup();
  auto tcp = tcp_to_localhost(servers->mute_port, wakeup);
  ASSERT_TRUE(tcp);
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    wakeup->raise();
  });
  std::uint8_t buffer[16];
  const auto started = std::chrono::steady_clock::now();
  const StreamRead woken = tcp->read_some(buffer, in(std::chrono::seconds(20)));
  const auto took = std::chrono::steady_clock::now() - started;
  raiser.join();
  EXPECT_EQ(woken.status, StreamStatus::Yielded);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(tcp->read_some(buffer, in(std::chrono::milliseconds(50))).status, StreamStatus::Timeout);
}

TEST(LinkStream, OpensWssOnlyWithAValidCertificate) {
  REQUIRE_TEST_SERVERS(servers);
  const auto untrusted =
      open_link_stream(*parse_websocket_url("wss://localhost:" + std::to_string(servers->untrusted_port) + "/ws/agent"),
                       in(kLinkOpeningDeadline), nullptr);
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error(), LinkTransportError::CertificateUntrusted);
  // The plain server speaks no TLS at all.
  const auto not_tls =
      open_link_stream(*parse_websocket_url("wss://localhost:" + std::to_string(servers->plain_port) + "/ws/agent"),
                       in(kLinkOpeningDeadline), nullptr);
  ASSERT_FALSE(not_tls.has_value());
  EXPECT_EQ(not_tls.error(), LinkTransportError::TlsHandshakeFailed);
}

TEST(LinkStream, CarriesAPlainWebSocketLink) {
  REQUIRE_TEST_SERVERS(servers);
  const std::string url = "ws://localhost:" + std::to_string(servers->plain_port) + "/ws/agent";
  exercise_link(open_polled_link(url));
  exercise_upload_and_close(open_polled_link(url));
}

TEST(SocketStream, ReportsARefusedConnection) {
  // A port that was free a moment ago: nothing listens there.
  const WinsockSession winsock;
  ASSERT_TRUE(winsock.ok());
  UniqueSocket probe(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  ASSERT_EQ(bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  probe.reset();

  const auto socket = connect_tcp("127.0.0.1", ntohs(address.sin_port), in(kLinkConnectTimeout), nullptr);
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().error, ConnectError::ConnectFailed);
  EXPECT_EQ(socket.error().os_code, WSAECONNREFUSED);
}

}  // namespace
}  // namespace brelmo
