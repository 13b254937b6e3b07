#include "runtime/pairing.h"

#include <gtest/gtest.h>

#include "support/fake_http.h"

namespace brelmo {
namespace {

using testing::answer;
using testing::FakeHttpClient;
using testing::ManualClock;
using testing::no_answer;

const Uuid kDevice = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
const UtcTime kNow = ManualClock::kDefaultStart;  // 2025-03-14T09:26:53Z

TEST(ReadPairing, NeedsANonEmptyCodeAndAFutureExpiryGivenOnce) {
  struct Case {
    const char* body;
    std::optional<std::string> code;
  };
  const Case cases[] = {
      {R"({"expiresAtUtc":"2025-03-14T09:36:53Z","pairingCode":"ABCD-EFGH"})", "ABCD-EFGH"},
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T11:30:00+02:00","deviceId":"x"})", "K1"},
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T09:26:53.000000001Z"})", "K1"},
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T09:26:53Z"})", std::nullopt},  // expires now
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T09:00:00Z"})", std::nullopt},
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T10:00:00+02:00"})", std::nullopt},  // 08:00Z
      {R"({"pairingCode":"","expiresAtUtc":"2025-03-14T10:00:00Z"})", std::nullopt},
      {R"({"pairingCode":1234,"expiresAtUtc":"2025-03-14T10:00:00Z"})", std::nullopt},
      {R"({"pairingCode":null,"expiresAtUtc":"2025-03-14T10:00:00Z"})", std::nullopt},
      {R"({"expiresAtUtc":"2025-03-14T10:00:00Z"})", std::nullopt},
      {R"({"pairingCode":"K1"})", std::nullopt},
      {R"({"pairingCode":"K1","expiresAtUtc":"soon"})", std::nullopt},
      {R"({"pairingCode":"K1","expiresAtUtc":1741946213})", std::nullopt},
      {R"({"pairingCode":"K1","pairingCode":"K2","expiresAtUtc":"2025-03-14T10:00:00Z"})", std::nullopt},
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T10:00:00Z","expiresAtUtc":"2025-03-14T10:00:00Z"})",
       std::nullopt},
      {R"({"pairingCode":"K1","expiresAtUtc":"2025-03-14T10:00:00Z","note":1,"note":2})", "K1"},
      {R"([{"pairingCode":"K1","expiresAtUtc":"2025-03-14T10:00:00Z"}])", std::nullopt},
      {R"("K1")", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_json_answer(c.body);
    ASSERT_TRUE(parsed.has_value()) << c.body;
    const auto code = read_pairing(*parsed, kNow);
    EXPECT_EQ(code.has_value(), c.code.has_value()) << c.body;
    if (code && c.code) {
      EXPECT_EQ(code->code, *c.code) << c.body;
    }
  }
}

TEST(ReadPairing, ConvertsTheExpiryToUtc) {
  const auto code =
      read_pairing(*parse_json_answer(R"({"pairingCode":"K","expiresAtUtc":"2025-03-14T11:30:00+02:00"})"), kNow);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->expires_at, *parse_rfc3339("2025-03-14T09:30:00Z"));
}

TEST(BuildPairingRequest, PostsTheDeviceWithTheSessionToken) {
  const HttpRequest request = build_pairing_request("https://s/p", "tok", kDevice);
  EXPECT_EQ(request.method, HttpMethod::Post);
  EXPECT_EQ(request.url, "https://s/p/api/agent/pairing-code");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.body.data()), request.body.size()),
            R"({"deviceId":"a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6","protocolVersion":1})");
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[0].name, "Content-Type");
  EXPECT_EQ(request.headers[0].value.view(), "application/json");
  EXPECT_EQ(request.headers[1].name, "Authorization");
  EXPECT_EQ(request.headers[1].value.view(), "Bearer tok");
}

struct PairingFixture {
  ManualClock clock;
  FakeHttpClient http{clock, "https://s"};
  SharedState state;
  std::vector<std::string> texts_seen;  // pairing_text at the moment each request went out

  PairingFixture() {
    http.on_request = [this](const testing::RecordedRequest&) { texts_seen.push_back(state.state.pairing_text); };
  }
  std::optional<ConnectionOutcome> fetch() {
    return fetch_pairing_code(http, "https://s", "tok", kDevice, state, clock.clock());
  }
};

TEST(FetchPairingCode, StoresAGoodCodeAndSaysItIsReady) {
  PairingFixture f;
  f.http.script("/api/agent/pairing-code",
                answer(200, R"({"pairingCode":"ABCD","expiresAtUtc":"2025-03-14T09:36:53Z"})"));
  EXPECT_FALSE(f.fetch().has_value());
  EXPECT_EQ(f.texts_seen, std::vector<std::string>{kPairingGeneratingText});
  ASSERT_TRUE(f.state.state.pairing_code.has_value());
  EXPECT_EQ(f.state.state.pairing_code->code, "ABCD");
  EXPECT_EQ(f.state.state.pairing_code->expires_at, *parse_rfc3339("2025-03-14T09:36:53Z"));
  EXPECT_EQ(f.state.state.pairing_text, kPairingReadyText);
}

TEST(FetchPairingCode, FailuresKeepTheEarlierCodeAndOnly401EndsTheSession) {
  struct Case {
    const char* name;
    testing::FakeAnswer reply;
    std::optional<ConnectionOutcome> result;
    const char* text;
  };
  const Case cases[] = {
      {"401", answer(401), ConnectionOutcome::SessionRenewal, kPairingSessionExpiredText},
      {"403", answer(403), std::nullopt, kPairingFailedText},
      {"500", answer(500), std::nullopt, kPairingFailedText},
      {"no answer", no_answer(), std::nullopt, kPairingFailedText},
      {"not JSON", answer(200, "ABCD"), std::nullopt, kPairingFailedText},
      {"past expiry", answer(200, R"({"pairingCode":"NEW","expiresAtUtc":"2025-03-14T09:00:00Z"})"), std::nullopt,
       kPairingFailedText},
      {"numeric code", answer(200, R"({"pairingCode":7,"expiresAtUtc":"2025-03-14T10:00:00Z"})"), std::nullopt,
       kPairingFailedText},
  };
  for (const Case& c : cases) {
    PairingFixture f;
    f.state.state.pairing_code = PairingCode{"OLD", kNow + std::chrono::minutes(5)};
    f.http.script("/api/agent/pairing-code", c.reply);
    EXPECT_EQ(f.fetch(), c.result) << c.name;
    EXPECT_EQ(f.state.state.pairing_text, c.text) << c.name;
    ASSERT_TRUE(f.state.state.pairing_code.has_value()) << c.name;
    EXPECT_EQ(f.state.state.pairing_code->code, "OLD") << c.name;
  }
}

TEST(ExpirePairingCode, RemovesTheCodeWhenItsExpiryIsReached) {
  SharedState state;
  state.state.pairing_text = kPairingReadyText;
  state.state.pairing_code = PairingCode{"ABCD", kNow + std::chrono::seconds(10)};
  expire_pairing_code(state, kNow + std::chrono::seconds(9));
  EXPECT_TRUE(state.state.pairing_code.has_value());
  EXPECT_EQ(state.state.pairing_text, kPairingReadyText);
  expire_pairing_code(state, kNow + std::chrono::seconds(10));
  EXPECT_FALSE(state.state.pairing_code.has_value());
  EXPECT_EQ(state.state.pairing_text, kPairingExpiredText);
  // Without a code nothing changes any more.
  state.state.pairing_text = "x";
  expire_pairing_code(state, kNow + std::chrono::seconds(20));
  EXPECT_EQ(state.state.pairing_text, "x");
}

}  // namespace
}  // namespace brelmo
