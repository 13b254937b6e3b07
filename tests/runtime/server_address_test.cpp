#include "runtime/server_address.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(ServerAddress, AcceptsHttpsAnywhereAndHttpOnlyOnLoopback) {
  struct Case {
    const char* base;
    bool accepted;
  };
  const Case cases[] = {
      {"https://example.com", true},
      {"https://example.com:8443/base", true},
      {"https://192.168.1.2:1", true},
      {"https://[2001:db8::1]/", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"http://localhost", true},
      {"http://LOCALHOST:8080", true},
      {"http://LocalHost/base/", true},
      {"http://127.0.0.5:8080", true},
      {"http://127.1", true},  // the parser turns it into 127.0.0.1
      {"http://[::1]:5000", true},
      {"http://[0:0:0:0:0:0:0:1]", true},
      {"http://example.com", false},
      {"http://192.168.1.2", false},
      {"http://128.0.0.1", false},
      {"http://[::2]", false},
      {"http://[::ffff:127.0.0.1]", false},
      {"http://127.0.0.1.example.com", false},
      {"http://localhost.example", false},
      {"ftp://localhost", false},
      {"ws://localhost", false},
      {"wss://example.com", false},
      {"file:///C:/x", false},
      {"https://user@example.com", false},
      {"https://:secret@example.com", false},
      {"https://user:secret@example.com", false},
      {"http://user@localhost", false},
      {"https://example.com/?", false},
      {"https://example.com/?a=1", false},
      {"https://example.com/#", false},
      {"https://example.com/#top", false},
      {"", false},
      {"example.com", false},
      {"/api/agent", false},
      {"https//example.com", false},
      {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_server_address(c.base), c.accepted) << c.base;
}

TEST(ServerAddress, RecognisesLoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  };
  const Case cases[] = {
      // clang-format off
      {"localhost", true},       {"LocalHost", true},         {"127.0.0.1", true},
      {"127.255.255.254", true}, {"[::1]", true},             {"::1", true},
      {"[0:0:0:0:0:0:0:1]", true},
      {"", false},               {"localhost.", false},       {"localhost:80", false},
      {"128.0.0.1", false},      {"1.127.0.0", false},        {"127.1", false},
      {"0x7f.0.0.1", false},     {"[::2]", false},            {"[::ffff:127.0.0.1]", false},
      {"[::1", false},           {"[::1%25lo]", false},       {"example.com", false},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
  EXPECT_FALSE(is_loopback_ip_host("localhost"));
  EXPECT_TRUE(is_loopback_ip_host("127.0.0.9"));
}

TEST(ServerAddress, AppendsPathsToTheBaseVerbatim) {
  struct Case {
    const char* base;
    std::string_view path;
    const char* address;
  };
  const Case cases[] = {
      {"https://example.com", kRegisterPath, "https://example.com/api/agent/register"},
      {"https://example.com/base", kHeartbeatPath, "https://example.com/base/api/agent/heartbeat"},
      {"https://example.com/", kPairingCodePath, "https://example.com//api/agent/pairing-code"},
      {"HTTPS://Example.com:443", kRegisterPath, "HTTPS://Example.com:443/api/agent/register"},
  };
  for (const Case& c : cases) EXPECT_EQ(request_address(c.base, c.path), c.address) << c.base;
}

TEST(ServerAddress, AddsTheDeviceIdAsAFormEncodedQuery) {
  EXPECT_EQ(request_address_for_device("http://localhost:8080/base", kPreviewStatePath,
                                       "3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10"),
            "http://localhost:8080/base/api/agent/preview-state?deviceId=3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10");
  EXPECT_EQ(request_address_for_device("https://h", kPreviewFramePath, "a b&c=d/ł"),
            "https://h/api/agent/preview-frame?deviceId=a+b%26c%3Dd%2F%C5%82");
}

TEST(ServerAddress, FormsTheWebSocketAddressFromHostAndPort) {
  struct Case {
    const char* base;
    const char* href;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"https://example.com", "wss://example.com/ws/agent", 443},
      {"https://example.com:8443/base/", "wss://example.com:8443/ws/agent", 8443},
      {"https://example.com:443", "wss://example.com/ws/agent", 443},
      {"https://example.com:80", "wss://example.com:80/ws/agent", 80},
      {"http://localhost:8080/base", "ws://localhost:8080/ws/agent", 8080},
      {"http://127.0.0.1", "ws://127.0.0.1/ws/agent", 80},
      {"http://localhost:443", "ws://localhost:443/ws/agent", 443},
      {"http://[::1]:9000/x?q#f", "ws://[::1]:9000/ws/agent?q#f", 9000},
      {"https://user:secret@example.com/", "wss://example.com/ws/agent", 443},
  };
  for (const Case& c : cases) {
    const auto url = websocket_url(c.base);
    ASSERT_TRUE(url.has_value()) << c.base;
    EXPECT_EQ(serialize_url(*url), c.href) << c.base;
    EXPECT_EQ(effective_port(*url), c.port) << c.base;
  }
}

TEST(ServerAddress, HasNoWebSocketAddressWithoutAHost) {
  for (const char* base : {"", "not a url", "foo:bar", "file:///C:/x", "https://"}) {
    EXPECT_FALSE(websocket_url(base).has_value()) << base;
  }
}

}  // namespace
}  // namespace brelmo
