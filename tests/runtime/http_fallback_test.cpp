#include "runtime/http_fallback.h"

#include <gtest/gtest.h>

#include "status/heartbeat.h"
#include "support/connection_harness.h"

namespace brelmo {
namespace {

using testing::answer;
using testing::FakeHttpClient;
using testing::ManualClock;
using testing::no_answer;

const Uuid kDevice = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");

TEST(HeartbeatRequest, PostsTheStatusWithTheSessionToken) {
  ManualClock clock;
  FakeHttpClient http(clock, "https://server.test/base");
  const ActivitySnapshot activity = testing::sample_activity();
  ASSERT_FALSE(send_heartbeat(http, "https://server.test/base", "tok\"en", activity).has_value());
  ASSERT_EQ(http.requests.size(), 1u);
  const auto& request = http.requests[0];
  EXPECT_EQ(request.method, HttpMethod::Post);
  EXPECT_EQ(request.url, "https://server.test/base/api/agent/heartbeat");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok\"en");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, "{\"status\":" + dump_compact_json(to_heartbeat_status(activity)) + "}");
  EXPECT_EQ(request.body.rfind("{\"status\":{\"activeProcessName\":", 0), 0u);
}

TEST(PreviewPollRequest, GetsTheStateForTheDeviceWithoutBody) {
  ManualClock clock;
  FakeHttpClient http(clock, "http://127.0.0.1:8080");
  ASSERT_TRUE(poll_preview_state(http, "http://127.0.0.1:8080", "tok", kDevice).has_value());
  ASSERT_EQ(http.requests.size(), 1u);
  const auto& request = http.requests[0];
  EXPECT_EQ(request.method, HttpMethod::Get);
  EXPECT_EQ(request.url, "http://127.0.0.1:8080/api/agent/preview-state?deviceId=a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_FALSE(request.header("Content-Type").has_value());
  EXPECT_TRUE(request.body.empty());
}

TEST(SendHeartbeat, NeedsA2xxJsonAnswer) {
  struct Case {
    const char* name;
    testing::FakeAnswer reply;
    std::optional<ConnectionOutcome> expected;
  };
  const Case cases[] = {
      {"empty object", answer(200), std::nullopt},
      {"any JSON", answer(202, "[]"), std::nullopt},
      {"204 without body", answer(204, ""), ConnectionOutcome::Interrupted},
      {"200 without body", answer(200, ""), ConnectionOutcome::Interrupted},
      {"401", answer(401), ConnectionOutcome::SessionRenewal},
      {"403", answer(403), ConnectionOutcome::AuthenticationFailed},
      {"500", answer(500), ConnectionOutcome::Interrupted},
      {"302", answer(302), ConnectionOutcome::Interrupted},
      {"no answer", no_answer(), ConnectionOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    FakeHttpClient http(clock, "https://s");
    http.set_default("/api/agent/heartbeat", c.reply);
    EXPECT_EQ(send_heartbeat(http, "https://s", "t", testing::sample_activity()), c.expected) << c.name;
  }
}

TEST(PollPreviewState, ReadsOnlyTheBooleanTrueAndTheExactProfileName) {
  struct Case {
    const char* body;
    PreviewRequest expected;
  };
  const Case cases[] = {
      {R"({"isRequested":true,"profile":"FullScreen"})", {true, true}},
      {R"({"isRequested":true,"profile":"Default"})", {true, false}},
      {R"({"isRequested":true})", {true, false}},
      {R"({"isRequested":true,"profile":"fullscreen"})", {true, false}},
      {R"({"isRequested":true,"profile":["FullScreen"]})", {true, false}},
      {R"({"isRequested":"true","profile":"FullScreen"})", {false, true}},
      {R"({"isRequested":1})", {false, false}},
      {R"({"isRequested":false,"profile":"FullScreen","other":1})", {false, true}},
      {R"({})", {false, false}},
      {R"([true])", {false, false}},
      {R"(null)", {false, false}},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    FakeHttpClient http(clock, "https://s");
    http.set_default("/api/agent/preview-state", answer(200, c.body));
    const auto result = poll_preview_state(http, "https://s", "t", kDevice);
    ASSERT_TRUE(result.has_value()) << c.body;
    EXPECT_EQ(*result, c.expected) << c.body;
  }
}

TEST(PollPreviewState, FailsLikeAnyJsonRequest) {
  ManualClock clock;
  FakeHttpClient http(clock, "https://s");
  http.script("/api/agent/preview-state", answer(401));
  http.script("/api/agent/preview-state", answer(200, "yes"));
  EXPECT_EQ(poll_preview_state(http, "https://s", "t", kDevice).error(), ConnectionOutcome::SessionRenewal);
  EXPECT_EQ(poll_preview_state(http, "https://s", "t", kDevice).error(), ConnectionOutcome::Interrupted);
}

}  // namespace
}  // namespace brelmo
