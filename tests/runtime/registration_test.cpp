#include "runtime/registration.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "support/fake_http.h"

namespace brelmo {
namespace {

using testing::answer;
using testing::FakeHttpClient;
using testing::ManualClock;
using testing::no_answer;

const Uuid kDevice = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
constexpr std::uint8_t kCredential[32] = {0xFB, 0xFF, 0x00, 1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13,
                                          14,   15,   16,   17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};

std::optional<std::string> header_of(const HttpRequest& request, std::string_view name) {
  for (const HttpHeader& h : request.headers) {
    if (h.name == name) return std::string(h.value.view());
  }
  return std::nullopt;
}

TEST(BuildRegisterRequest, PostsTheDeviceWithItsCredential) {
  const HttpRequest request = build_register_request("https://h.example:8443/base/", "Q1JFRA==", kDevice, std::nullopt);
  EXPECT_EQ(request.method, HttpMethod::Post);
  // The base is used verbatim: its trailing slash doubles.
  EXPECT_EQ(request.url, "https://h.example:8443/base//api/agent/register");
  EXPECT_EQ(header_of(request, "Authorization"), "DeviceCredential Q1JFRA==");
  EXPECT_EQ(header_of(request, "Content-Type"), "application/json");
  EXPECT_FALSE(header_of(request, "X-Agent-Bootstrap-Token").has_value());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.body.data()), request.body.size()),
            R"({"deviceId":"a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6","protocolVersion":1})");
}

TEST(TrimUnicodeWhiteSpace, RemovesEveryWhiteSpaceScalarAtBothEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  token  ", "token"},
      {"tok en", "tok en"},
      {"\u00A0\u2003\u3000token\u2028\u0085", "token"},
      {"\u200Btoken", "\u200Btoken"},  // zero-width space is not White_Space
      {"żółw ", "żółw"},
      {"\u3000", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

TEST(RegisterDevice, SendsTheBootstrapTokenOnlyOverHttpsTrimmedAndWhenNotBlank) {
  struct Case {
    const char* base;
    std::optional<std::string> variable;
    std::optional<std::string> header;
  };
  const Case cases[] = {
      {"https://server.test", std::nullopt, std::nullopt},
      {"https://server.test", "", std::nullopt},
      {"https://server.test", " \t\u00A0\u3000 ", std::nullopt},
      {"https://server.test", "enrol-42", "enrol-42"},
      {"https://server.test", "  enrol 42\u2003", "enrol 42"},
      {"http://127.0.0.1:8080", "enrol-42", std::nullopt},
      {"http://localhost:8080", "enrol-42", std::nullopt},
      {"HTTPS://server.test", "enrol-42", std::nullopt},  // the prefix check is exact
  };
  for (const Case& c : cases) {
    ManualClock clock;
    FakeHttpClient http(clock, c.base);
    http.set_default("/api/agent/register", answer(200, R"({"sessionToken":"t"})"));
    int reads = 0;
    const BootstrapTokenReader reader = [&]() -> std::optional<SecretText> {
      ++reads;
      if (!c.variable) return std::nullopt;
      return SecretText(*c.variable);
    };
    ASSERT_TRUE(register_device(http, c.base, kCredential, kDevice, reader, clock.clock()).has_value()) << c.base;
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].header("X-Agent-Bootstrap-Token"), c.header)
        << c.base << " " << c.variable.value_or("-");
    EXPECT_EQ(http.requests[0].header("Authorization"), "DeviceCredential " + base64_encode(kCredential));
    // Over http the variable is not even read.
    EXPECT_EQ(reads, std::string_view(c.base).substr(0, 8) == "https://" ? 1 : 0) << c.base;
  }
}

TEST(RegisterDevice, ClassifiesTheAnswer) {
  struct Case {
    const char* name;
    testing::FakeAnswer reply;
    std::optional<ConnectionOutcome> expected;  // nothing: a grant
  };
  const Case cases[] = {
      {"good", answer(200, R"({"sessionToken":"abc"})"), std::nullopt},
      {"401 means refused at registration", answer(401), ConnectionOutcome::AuthenticationFailed},
      {"403", answer(403), ConnectionOutcome::AuthenticationFailed},
      {"500", answer(500), ConnectionOutcome::Interrupted},
      {"302 is not followed", answer(302, R"({"sessionToken":"abc"})"), ConnectionOutcome::Interrupted},
      {"not JSON", answer(200, "sessionToken=abc"), ConnectionOutcome::Interrupted},
      {"empty", answer(200, ""), ConnectionOutcome::Interrupted},
      {"array", answer(200, R"([{"sessionToken":"abc"}])"), ConnectionOutcome::Interrupted},
      {"bare string", answer(200, R"("abc")"), ConnectionOutcome::Interrupted},
      {"null", answer(200, "null"), ConnectionOutcome::Interrupted},
      {"no answer", no_answer(), ConnectionOutcome::Interrupted},
      {"time-out", no_answer(HttpFailureKind::Timeout), ConnectionOutcome::Interrupted},
      {"refused header", no_answer(HttpFailureKind::InvalidRequest), ConnectionOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    FakeHttpClient http(clock, "https://server.test");
    http.set_default("/api/agent/register", c.reply);
    const auto result = register_device(http, "https://server.test", kCredential, kDevice, {}, clock.clock());
    if (c.expected) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      ASSERT_TRUE(result.has_value()) << c.name;
      EXPECT_EQ(result->session_token.view(), "abc");
    }
  }
}

TEST(ReadSessionGrant, AcceptsTokensOfOneTo4095Bytes) {
  struct Case {
    std::string token_json;
    bool accepted;
  };
  const Case cases[] = {
      {"\"x\"", true},
      {"\"" + std::string(4095, 't') + "\"", true},
      {"\"" + std::string(4096, 't') + "\"", false},
      {"\"\"", false},
      {"42", false},
      {"null", false},
      {"[\"x\"]", false},
      {"\"ż\"", true},
  };
  const UtcTime now = ManualClock::kDefaultStart;
  for (const Case& c : cases) {
    const auto answer = parse_json_answer(R"({"sessionToken":)" + c.token_json + "}");
    ASSERT_TRUE(answer.has_value());
    const auto grant = read_session_grant(*answer, now);
    EXPECT_EQ(grant.has_value(), c.accepted) << c.token_json.size();
    if (!c.accepted) {
      EXPECT_EQ(grant.error(), ConnectionOutcome::Interrupted);
    }
  }
  const auto missing = read_session_grant(*parse_json_answer(R"({"token":"x"})"), now);
  ASSERT_FALSE(missing.has_value());
}

TEST(ReadSessionGrant, TakesTheExpiryInUtcOrDefaultsTo1740Seconds) {
  struct Case {
    std::string expiry_member;
    UtcTime expected;
  };
  const UtcTime now = ManualClock::kDefaultStart;  // 2025-03-14T09:26:53Z
  const UtcTime default_expiry = now + std::chrono::seconds(1740);
  const Case cases[] = {
      {"", default_expiry},
      {R"(,"sessionExpiresAtUtc":"tomorrow")", default_expiry},
      {R"(,"sessionExpiresAtUtc":1741946213)", default_expiry},
      {R"(,"sessionExpiresAtUtc":null)", default_expiry},
      {R"(,"sessionExpiresAtUtc":"2025-03-14T10:00:00Z")", *parse_rfc3339("2025-03-14T10:00:00Z")},
      {R"(,"sessionExpiresAtUtc":"2025-03-14T12:00:00+02:00")", *parse_rfc3339("2025-03-14T10:00:00Z")},
      {R"(,"sessionExpiresAtUtc":"2025-03-14T10:00:00.5-01:30")", *parse_rfc3339("2025-03-14T11:30:00.5Z")},
      // Not in the future by this clock (it runs ahead of the server's): as if none was given.
      {R"(,"sessionExpiresAtUtc":"2025-03-14T09:26:53Z")", default_expiry},
      {R"(,"sessionExpiresAtUtc":"2025-03-14T07:26:53Z")", default_expiry},
      {R"(,"sessionExpiresAtUtc":"2025-03-14T09:26:53.000000001Z")", *parse_rfc3339("2025-03-14T09:26:53.000000001Z")},
  };
  for (const Case& c : cases) {
    const auto grant = read_session_grant(*parse_json_answer(R"({"sessionToken":"t")" + c.expiry_member + "}"), now);
    ASSERT_TRUE(grant.has_value()) << c.expiry_member;
    EXPECT_EQ(grant->expires_at, c.expected) << c.expiry_member;
  }
}

TEST(RegisterDevice, DefaultExpiryCountsFromWhenTheAnswerWasRead) {
  ManualClock clock;
  FakeHttpClient http(clock, "https://server.test");
  testing::FakeAnswer slow = answer(200, R"({"sessionToken":"t"})");
  slow.takes = std::chrono::seconds(7);
  http.set_default("/api/agent/register", slow);
  const UtcTime started = clock.utc_now();
  const auto grant = register_device(http, "https://server.test", kCredential, kDevice, {}, clock.clock());
  ASSERT_TRUE(grant.has_value());
  EXPECT_EQ(grant->expires_at, started + std::chrono::seconds(7 + 1740));
}

}  // namespace
}  // namespace brelmo
