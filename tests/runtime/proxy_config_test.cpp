#include "runtime/proxy_config.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(ParseProxyValue, AcceptsHostPortAndHttpUrls) {
  struct Case {
    const char* value;
    ProxyRoute route;
    const char* host;
    std::uint16_t port;
  };
  const Case cases[] = {
      {"proxy.corp:3128", ProxyRoute::Proxy, "proxy.corp", 3128},
      {"proxy.corp", ProxyRoute::Proxy, "proxy.corp", 80},
      {"http://proxy.corp:8080/", ProxyRoute::Proxy, "proxy.corp", 8080},
      {"HTTP://Proxy.Corp:8080", ProxyRoute::Proxy, "proxy.corp", 8080},
      {"http://user:secret@proxy.corp:8080", ProxyRoute::Proxy, "proxy.corp", 8080},
      {"http://[fd00::1]:3128", ProxyRoute::Proxy, "[fd00::1]", 3128},
      {"10.0.0.1:3128", ProxyRoute::Proxy, "10.0.0.1", 3128},
      {"https://proxy.corp:443", ProxyRoute::Unusable, "", 0},
      {"socks5://proxy.corp:1080", ProxyRoute::Unusable, "", 0},
      {"http://", ProxyRoute::Unusable, "", 0},
      {"proxy.corp:99999", ProxyRoute::Unusable, "", 0},
  };
  for (const Case& c : cases) {
    const ProxyChoice choice = parse_proxy_value(c.value);
    EXPECT_EQ(choice.route, c.route) << c.value;
    EXPECT_EQ(choice.host, c.host) << c.value;
    EXPECT_EQ(choice.port, c.port) << c.value;
  }
}

TEST(NoProxy, MatchesNamesSuffixesAddressesAndNetworks) {
  struct Case {
    const char* no_proxy;
    const char* host;
    bool excluded;
  };
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.com", "example.com", true},
      {"example.com", "api.example.com", true},
      {".example.com", "api.example.com", true},
      {".example.com", "example.com", true},
      {"example.com", "badexample.com", false},
      {"example.com", "example.com.evil", false},
      {"EXAMPLE.com", "api.example.com", true},
      {"a.test, example.com ,b.test", "example.com", true},
      {"a.test b.test", "b.test", true},
      {"a.test", "b.test", false},
      {"", "example.com", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"10.0.0.0/8", "10.200.3.4", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.0.0/16", "192.168.255.1", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
      {"[fd00::1]", "[fd00::1]", true},
      {"fd00::/8", "[fd12::5]", true},
      {"fd00::/8", "[fe80::1]", false},
      {"10.0.0.0/8", "[::ffff:10.0.0.1]", false},
      {"example.com", "10.0.0.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_excluded_by_no_proxy(c.no_proxy, c.host), c.excluded) << c.no_proxy << " / " << c.host;
}

TEST(ChooseProxy, TakesTheSchemesVariableAndItsExceptions) {
  ProxyEnvironment env;
  env.http_proxy = "http://plain-proxy:3128";
  env.https_proxy = "secure-proxy:8080";
  env.no_proxy = ".internal";
  struct Case {
    const char* scheme;
    const char* host;
    ProxyRoute route;
    const char* proxy_host;
  };
  const Case cases[] = {
      {"https", "server.example", ProxyRoute::Proxy, "secure-proxy"},
      {"http", "server.example", ProxyRoute::Proxy, "plain-proxy"},
      {"https", "api.internal", ProxyRoute::Direct, ""},
      // A proxy elsewhere cannot reach this machine's own services.
      {"http", "localhost", ProxyRoute::Direct, ""},
      {"https", "127.0.0.5", ProxyRoute::Direct, ""},
      {"http", "[::1]", ProxyRoute::Direct, ""},
  };
  for (const Case& c : cases) {
    const ProxyChoice choice = choose_proxy(env, c.scheme, c.host);
    EXPECT_EQ(choice.route, c.route) << c.scheme << "://" << c.host;
    EXPECT_EQ(choice.host, c.proxy_host) << c.scheme << "://" << c.host;
  }
}

TEST(ChooseProxy, WithoutOrWithEmptyVariableGoesDirect) {
  ProxyEnvironment env;
  EXPECT_EQ(choose_proxy(env, "https", "server.example").route, ProxyRoute::Direct);
  env.https_proxy = "";
  EXPECT_EQ(choose_proxy(env, "https", "server.example").route, ProxyRoute::Direct);
  env.http_proxy = "plain:1";  // only for http
  EXPECT_EQ(choose_proxy(env, "https", "server.example").route, ProxyRoute::Direct);
  env.https_proxy = "socks5://s:1";
  EXPECT_EQ(choose_proxy(env, "https", "server.example").route, ProxyRoute::Unusable);
}

}  // namespace
}  // namespace brelmo
