#include "base/url.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(Url, SplitsAnAddressIntoItsParts) {
  const auto url = parse_url("HTTPS://Ola:Tajne@Example.COM:8443/a/b?x=1#top");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "Ola");
  EXPECT_EQ(url->password, "Tajne");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path_segments, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(url->query, "x=1");
  EXPECT_EQ(url->fragment, "top");
  EXPECT_EQ(serialize_url(*url), "https://Ola:Tajne@example.com:8443/a/b?x=1#top");
}

TEST(Url, SerialisesHostsCanonically) {
  struct Case {
    const char* input;
    const char* host;
  };
  const Case cases[] = {
      {"http://LOCALHOST/", "localhost"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://%31%32%37.0.0.1/", "127.0.0.1"},
      {"http://EX%41MPLE.com/", "example.com"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[::FFFF:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[1:0:2:0:3:0:4:0]/", "[1:0:2:0:3:0:4:0]"},
      {"foo://Host/", "Host"},
      {"file://localhost/x", ""},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
  }
}

TEST(Url, RejectsWhatIsNotAnAbsoluteUrl) {
  for (const char* input : {
           // clang-format off
           "", "   ", "relative/path", "/absolute/path", "//example.com/", "1http://x/", "http://",
           "http://user@/", "http://256.0.0.1/", "http://4294967296/", "http://1.2.3.4.5/", "http://09/",
           "http://[::1", "http://[::1%25eth0]/", "http://[1::2::3]/", "http://[1:2:3:4:5:6:7:8:9]/",
           "http://ex ample/", "http://ex%00ample/", "http://h:65536/", "http://h:8a/",
           // clang-format on
           "http://zażółć.pl/",  // would need IDNA
           "http://h/\xff",      // not UTF-8
       }) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

TEST(Url, ElidesDefaultPortsAndKeepsOthers) {
  struct Case {
    const char* input;
    std::optional<std::uint16_t> port;
    std::optional<std::uint16_t> effective;
  };
  const Case cases[] = {
      {"http://h:80/", std::nullopt, 80},       {"https://h:443/", std::nullopt, 443}, {"https://h:80/", 80, 80},
      {"ws://h:00080/", std::nullopt, 80},      {"wss://h/", std::nullopt, 443},       {"http://h:0/", 0, 0},
      {"http://h:65535/", 65535, 65535},        {"http://h:/", std::nullopt, 80},      {"foo://h:80/", 80, 80},
      {"foo://h/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(url->port, c.port) << c.input;
    EXPECT_EQ(effective_port(*url), c.effective) << c.input;
  }
}

TEST(Url, NormalisesPaths) {
  struct Case {
    const char* input;
    const char* path;
  };
  const Case cases[] = {
      {"http://h", "/"},
      {"http://h/a/./b/../c", "/a/c"},
      {"http://h/a/%2E%2e/b", "/b"},
      {"http://h/../../x", "/x"},
      {"http://h/a/..", "/"},
      {"http:\\\\h\\a\\b", "/a/b"},
      {"foo://h/a\\b", "/a\\b"},
      {"http://h/a b/\"{}`", "/a%20b/%22%7B%7D%60"},
      {"http://h/ł", "/%C5%82"},
      {"\t http://h/a\tb\n \x01", "/ab"},
      {"foo:bar baz", "bar baz"},
      {"file:///c|/x/../..", "/c:/"},
  };
  for (const Case& c : cases) {
    const auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input;
    EXPECT_EQ(serialize_path(*url), c.path) << c.input;
  }
}

TEST(Url, TellsHostlessUrlsFromThoseWithAnEmptyHost) {
  const auto hostless = parse_url("foo:bar");
  ASSERT_TRUE(hostless.has_value());
  EXPECT_FALSE(hostless->host.has_value());
  EXPECT_EQ(hostless->opaque_path, "bar");

  const auto empty_host = parse_url("foo:///x");
  ASSERT_TRUE(empty_host.has_value());
  EXPECT_EQ(empty_host->host, "");

  // "/." keeps a leading empty segment from reading back as an authority.
  const auto slashes = parse_url("foo:/.//a");
  ASSERT_TRUE(slashes.has_value());
  EXPECT_EQ(serialize_url(*slashes), "foo:/.//a");
  EXPECT_EQ(parse_url(serialize_url(*slashes)), slashes);
}

TEST(Url, DistinguishesAnEmptyQueryFromNone) {
  EXPECT_EQ(parse_url("http://h/")->query, std::nullopt);
  EXPECT_EQ(parse_url("http://h/?")->query, "");
  EXPECT_EQ(parse_url("http://h/#")->fragment, "");
  EXPECT_EQ(parse_url("http://h/?a b'")->query, "a%20b%27");
  EXPECT_EQ(parse_url("foo://h/?a b'")->query, "a%20b'");
}

TEST(Url, ParsesOnlyStrictDottedIpv4) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint8_t, 4>> address;
  };
  using A = std::array<std::uint8_t, 4>;
  const Case cases[] = {
      // clang-format off
      {"127.0.0.1", A{127, 0, 0, 1}}, {"0.0.0.0", A{0, 0, 0, 0}}, {"255.255.255.255", A{255, 255, 255, 255}},
      {"127.1", std::nullopt},        {"0x7f.0.0.1", std::nullopt}, {"0177.0.0.1", std::nullopt},
      {"256.0.0.1", std::nullopt},    {"1.2.3.4.", std::nullopt},   {"1.2.3.4.5", std::nullopt},
      {"", std::nullopt},             {"1..2.3", std::nullopt},     {"1.2.3.-4", std::nullopt},
      // clang-format on
  };
  for (const Case& c : cases) EXPECT_EQ(parse_dotted_ipv4(c.text), c.address) << c.text;
}

TEST(Url, ParsesIpv6InEveryAcceptedForm) {
  struct Case {
    const char* text;
    std::optional<std::array<std::uint16_t, 8>> address;
  };
  using A = std::array<std::uint16_t, 8>;
  const A loopback{0, 0, 0, 0, 0, 0, 0, 1};
  const Case cases[] = {
      {"::1", loopback},
      {"0:0:0:0:0:0:0:1", loopback},
      {"0000:0000:0000:0000:0000:0000:0000:0001", loopback},
      {"::0.0.0.1", loopback},
      {"::", A{}},
      {"1::", A{1, 0, 0, 0, 0, 0, 0, 0}},
      {"::ffff:127.0.0.1", A{0, 0, 0, 0, 0, 0xffff, 0x7f00, 1}},
      {"1:2:3:4:5:6:7:8", A{1, 2, 3, 4, 5, 6, 7, 8}},
      {"[::1]", std::nullopt},
      {"::1%eth0", std::nullopt},
      {":1", std::nullopt},
      {"1:", std::nullopt},
      {"1::2::3", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"12345::", std::nullopt},
      {"::01.2.3.4", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"1:2:3:4:5:6:7:1.2.3.4", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_ipv6(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace brelmo
