#include "runtime/session_loop.h"

#include <gtest/gtest.h>

#include "runtime/pairing.h"
#include "runtime/preview_control.h"
#include "support/connection_harness.h"

namespace brelmo {
namespace {

using namespace std::chrono_literals;
using testing::answer;
using testing::ConnectionHarness;
using testing::count_event;
using testing::FakeAnswer;
using testing::no_answer;

constexpr const char* kHeartbeat = "/api/agent/heartbeat";
constexpr const char* kPoll = "/api/agent/preview-state";
constexpr const char* kPairing = "/api/agent/pairing-code";

std::vector<std::chrono::milliseconds> times_of(const std::vector<testing::RecordedRequest>& requests) {
  std::vector<std::chrono::milliseconds> times;
  for (const auto& r : requests) times.push_back(r.at);
  return times;
}

// Every gap between consecutive times lies in [low, high).
void expect_gaps(const std::vector<std::chrono::milliseconds>& times, std::chrono::milliseconds low,
                 std::chrono::milliseconds high, const char* what) {
  for (std::size_t i = 1; i < times.size(); ++i) {
    const auto gap = times[i] - times[i - 1];
    EXPECT_GE(gap, low) << what << " gap " << i;
    EXPECT_LT(gap, high) << what << " gap " << i;
  }
}

// --- Heartbeats over HTTP -------------------------------------------------------------

TEST(SessionLoop, HttpOnlySendsOneHeartbeatAndOnePollEvery5sFromTheEndOfTheLastSuccess) {
  ConnectionHarness h;
  h.http_only = true;
  FakeAnswer slow = answer(200);
  slow.takes = 200ms;
  h.http.set_default(kHeartbeat, slow);
  h.stop_at(31s);
  EXPECT_FALSE(h.run_session().has_value());

  const auto beats = times_of(h.http.to(kHeartbeat));
  const auto polls = times_of(h.http.to(kPoll));
  ASSERT_EQ(beats.size(), 6u);
  ASSERT_EQ(polls.size(), beats.size());
  for (std::size_t i = 0; i < beats.size(); ++i) EXPECT_EQ(polls[i], beats[i] + 200ms) << i;
  // 5 s after the poll that ended the previous pair, at most one 30 ms turn late.
  expect_gaps(beats, 5200ms, 5230ms, "heartbeat");
  EXPECT_TRUE(h.links.attempts.empty());
  EXPECT_EQ(count_event(h.events(), "Connection.HttpFallback"), 0);
  EXPECT_EQ(h.snapshot().transport, "HTTPS");
}

TEST(SessionLoop, ShowsConnectedOnlyAfterTheFirstSuccessfulHeartbeat) {
  ConnectionHarness h;
  h.http_only = true;
  std::vector<bool> connected_at_requests;
  h.http.on_request = [&](const testing::RecordedRequest& r) {
    if (r.path == kHeartbeat) connected_at_requests.push_back(h.snapshot().connected);
  };
  h.stop_at(6s);
  h.run_session();
  ASSERT_EQ(connected_at_requests.size(), 2u);
  EXPECT_FALSE(connected_at_requests[0]);
  EXPECT_TRUE(connected_at_requests[1]);
  EXPECT_EQ(h.snapshot().connection_text, kConnectedText);

  ConnectionHarness failing;
  failing.http_only = true;
  failing.http.set_default(kHeartbeat, answer(500));
  EXPECT_EQ(failing.run_session(), ConnectionOutcome::Interrupted);
  EXPECT_FALSE(failing.snapshot().connected);
  EXPECT_EQ(failing.snapshot().connection_text, kConnectingText);
}

TEST(SessionLoop, HttpFailuresEndTheSessionWithTheRequestsOutcome) {
  struct Case {
    const char* name;
    const char* path;
    FakeAnswer reply;
    ConnectionOutcome outcome;
  };
  const Case cases[] = {
      {"heartbeat 500", kHeartbeat, answer(500), ConnectionOutcome::Interrupted},
      {"heartbeat 401", kHeartbeat, answer(401), ConnectionOutcome::SessionRenewal},
      {"heartbeat 403", kHeartbeat, answer(403), ConnectionOutcome::AuthenticationFailed},
      {"heartbeat 204", kHeartbeat, answer(204, ""), ConnectionOutcome::Interrupted},
      {"heartbeat unanswered", kHeartbeat, no_answer(HttpFailureKind::Timeout), ConnectionOutcome::Interrupted},
      {"poll 401", kPoll, answer(401), ConnectionOutcome::SessionRenewal},
      {"poll 403", kPoll, answer(403), ConnectionOutcome::AuthenticationFailed},
      {"poll not JSON", kPoll, answer(200, "yes"), ConnectionOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    ConnectionHarness h;
    h.http_only = true;
    h.http.script(c.path, answer(200, R"({"isRequested":false})"));  // the first pair succeeds
    h.http.script(c.path, c.reply);
    EXPECT_EQ(h.run_session(), c.outcome) << c.name;
    EXPECT_GE(h.clock.elapsed(), 5000ms) << c.name;
    EXPECT_LT(h.clock.elapsed(), 5030ms) << c.name;
  }
}

// --- The WebSocket link -----------------------------------------------------------------

TEST(SessionLoop, ARefusedLinkIsTriedAgainEvery30sWhileHttpHeartbeatsContinue) {
  ConnectionHarness h;
  h.stop_at(95s);
  EXPECT_FALSE(h.run_session().has_value());
  EXPECT_EQ(h.links.attempts, (std::vector<std::chrono::milliseconds>{0ms, 30000ms, 60000ms, 90000ms}));
  const auto events = h.events();
  EXPECT_EQ(count_event(events, "Connection.HttpFallback"), 4);
  EXPECT_EQ(count_event(events, "Connection.WssConnected"), 0);
  const auto beats = times_of(h.http.to(kHeartbeat));
  EXPECT_EQ(beats.size(), 19u);
  expect_gaps(beats, 5000ms, 5030ms, "heartbeat");
  EXPECT_EQ(h.snapshot().transport, "HTTPS");
  EXPECT_EQ(h.links.tokens[0], "token-1");
}

TEST(SessionLoop, WithTheLinkUpHeartbeatsGoOverItAndNoHttpRequestIsMade) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  h.stop_at(21s);
  EXPECT_FALSE(h.run_session().has_value());
  EXPECT_TRUE(h.http.requests.empty());
  const auto beats = link->times_sent("heartbeat");
  ASSERT_EQ(beats.size(), 5u);
  EXPECT_EQ(beats[0], 0ms);  // the first heartbeat of the session already uses the link
  expect_gaps(beats, 5000ms, 5030ms, "link heartbeat");
  EXPECT_EQ(link->sent_texts[0].rfind(R"({"protocolVersion":1,"status":{"activeProcessName":)", 0), 0u);
  EXPECT_EQ(count_event(h.events(), "Connection.WssConnected"), 1);
  EXPECT_EQ(h.snapshot().transport, "WSS");
  EXPECT_EQ(h.snapshot().connection_text, kConnectedText);
  // Stopping is the one end that says goodbye with a close frame.
  EXPECT_TRUE(link->close_sent);
  EXPECT_TRUE(link->dropped);
}

TEST(SessionLoop, ALinkSilentForMoreThan70sIsDroppedAndReopenedForTheDueHeartbeat) {
  ConnectionHarness h;
  h.links.accept_all();
  h.stop_at(75s);
  h.run_session();
  ASSERT_EQ(h.links.opened.size(), 2u);
  const auto& first = *h.links.opened[0];
  ASSERT_TRUE(first.dropped_at.has_value());
  EXPECT_GT(*first.dropped_at, 70000ms);
  EXPECT_LE(*first.dropped_at, 70030ms);
  EXPECT_FALSE(first.close_sent);
  // The last attempt was 70 s old, so the next turn opens a new link and the heartbeat due
  // at once goes over it.
  const auto& second = *h.links.opened[1];
  EXPECT_LE(second.opened_at - *first.dropped_at, 30ms);
  ASSERT_FALSE(second.sent_texts.empty());
  EXPECT_EQ(second.times_sent("heartbeat").front(), second.opened_at);
  EXPECT_TRUE(h.http.to(kHeartbeat).empty());
  EXPECT_EQ(count_event(h.events(), "Connection.WssConnected"), 2);
}

TEST(SessionLoop, PingFramesAloneKeepTheLinkAlive) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  for (auto at : {60s, 120s, 180s}) link->push(at, LinkEventKind::Control);
  h.stop_at(240s);
  h.run_session();
  EXPECT_EQ(h.links.attempts.size(), 1u);
  EXPECT_EQ(link->flushes, 3);
  EXPECT_TRUE(link->close_sent);
  EXPECT_GE(*link->dropped_at, 240000ms);
  EXPECT_TRUE(h.http.requests.empty());
}

TEST(SessionLoop, PingMessagesAreAnsweredAndOtherMessagesIgnored) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  link->push(10s, LinkEventKind::Text, R"({"type":"ping","protocolVersion":1})");
  link->push(20s, LinkEventKind::Text, R"({"type":"authenticated"})");
  link->push(30s, LinkEventKind::Text, R"({"type":"news","text":"x"})");
  link->push(40s, LinkEventKind::Binary);
  link->push(60s, LinkEventKind::Text, R"(["ping"])");
  link->push(100s, LinkEventKind::Text, R"({"type":"ping"})");
  h.stop_at(120s);
  EXPECT_FALSE(h.run_session().has_value());
  EXPECT_EQ(link->times_sent("pong"), (std::vector<std::chrono::milliseconds>{10000ms, 100000ms}));
  EXPECT_EQ(h.links.opened.size(), 1u);  // text messages kept it alive past 70 s
}

TEST(SessionLoop, LinkMessagesThatEndTheSession) {
  struct Case {
    const char* name;
    std::string message;
    bool pong_fails;
    ConnectionOutcome outcome;
  };
  const Case cases[] = {
      {"error", R"({"type":"error","message":"session expired","code":1})", false, ConnectionOutcome::SessionRenewal},
      {"not JSON", "hello", false, ConnectionOutcome::Interrupted},
      {"JSON with trailing text", R"({"type":"ping"} x)", false, ConnectionOutcome::Interrupted},
      {"pong cannot be sent", R"({"type":"ping"})", true, ConnectionOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    ConnectionHarness h;
    auto link = h.links.accept_next();
    link->push(2s, LinkEventKind::Text, c.message);
    if (c.pong_fails) h.clock.at(1s, [link] { link->fail_text_sends = true; });
    EXPECT_EQ(h.run_session(), c.outcome) << c.name;
    EXPECT_EQ(h.clock.elapsed(), 2000ms) << c.name;
    EXPECT_TRUE(link->dropped) << c.name;
    EXPECT_FALSE(link->close_sent) << c.name;
  }
}

TEST(SessionLoop, ALostLinkFallsBackToHttpAtOnce) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  link->push(1s, LinkEventKind::Text, R"({"type":"preview.state","enabled":true})");
  link->push(12s, LinkEventKind::Lost);
  h.stop_at(14s);
  h.run_session();
  EXPECT_EQ(*link->dropped_at, 12000ms);
  EXPECT_FALSE(link->close_sent);
  const auto beats = times_of(h.http.to(kHeartbeat));
  ASSERT_FALSE(beats.empty());
  EXPECT_LE(beats[0] - 12000ms, 30ms);
  EXPECT_EQ(h.snapshot().transport, "HTTPS");
  EXPECT_FALSE(h.snapshot().preview_active);
  const auto events = h.events();
  EXPECT_EQ(count_event(events, "Preview.StartedOrProfileChanged"), 1);
  EXPECT_EQ(count_event(events, "Preview.Stopped"), 1);
}

TEST(SessionLoop, AHeartbeatTheLinkCannotSendGoesOverHttpInTheSameTurn) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  h.clock.at(4s, [link] { link->fail_text_sends = true; });
  h.stop_at(6s);
  h.run_session();
  const auto beats = times_of(h.http.to(kHeartbeat));
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0], *link->dropped_at);
  EXPECT_EQ(h.http.to(kPoll).size(), 1u);
  EXPECT_FALSE(link->close_sent);
  EXPECT_EQ(h.snapshot().transport, "HTTPS");
}

// --- Expiry and stop ---------------------------------------------------------------------

TEST(SessionLoop, EndsWithRenewalWithin30msOfTheExpiryWhileHeartbeatsSucceed) {
  ConnectionHarness h;
  h.http_only = true;
  EXPECT_EQ(h.run_session(h.grant(60s)), ConnectionOutcome::SessionRenewal);
  EXPECT_GE(h.clock.elapsed(), 60000ms);
  EXPECT_LT(h.clock.elapsed(), 60030ms);
  EXPECT_EQ(h.http.to(kHeartbeat).size(), 12u);
}

TEST(SessionLoop, TheExpiryFollowsTheWallClock) {
  ConnectionHarness h;
  h.http_only = true;
  h.clock.at(10s, [&h] { h.clock.set_utc(h.clock.utc_now() + 2h); });
  EXPECT_EQ(h.run_session(h.grant(1h)), ConnectionOutcome::SessionRenewal);
  EXPECT_LT(h.clock.elapsed(), 10030ms);
}

TEST(SessionLoop, AStopFlagSetBeforehandEndsTheSessionWithoutTraffic) {
  ConnectionHarness h;
  h.stop->store(true);
  EXPECT_FALSE(h.run_session().has_value());
  EXPECT_TRUE(h.http.requests.empty());
  EXPECT_TRUE(h.links.attempts.empty());
}

TEST(SessionLoop, TheStopEndsTheSessionAtOnceWithOrWithoutALink) {
  for (const bool over_link : {false, true}) {
    ConnectionHarness h;
    if (over_link) h.links.accept_next();
    h.stop_at(7s + 10ms);
    EXPECT_FALSE(h.run_session().has_value());
    EXPECT_EQ(h.clock.elapsed(), 7010ms) << over_link;
  }
}

// --- Sleeping between things to do ------------------------------------------------------

// An idle session wakes for its heartbeats and nothing else: no polling in between.
TEST(SessionLoop, AnIdleSessionSleepsFromOneThingToDoToTheNext) {
  ConnectionHarness h;
  h.http_only = true;
  h.stop_at(60s + 1ms);
  h.run_session();
  EXPECT_EQ(h.http.to(kHeartbeat).size(), 13u);
  EXPECT_LE(h.wakeup->waits, 14);

  ConnectionHarness linked;
  auto link = linked.links.accept_next();
  linked.stop_at(60s + 1ms);
  linked.run_session();
  EXPECT_EQ(link->count_sent("heartbeat"), 13);
  EXPECT_LE(link->reads, 14);
}

TEST(SessionLoop, TheSleepEndsForEachDueThing) {
  ConnectionHarness h;
  h.http_only = true;
  // A code that runs out 2.5 s in, a session that ends at 3.7 s.
  h.http.script(kPairing, answer(200, R"({"pairingCode":"ABCD","expiresAtUtc":"2025-03-14T09:26:55.500Z"})"));
  request_pairing_code(h.pairing_sender);
  std::optional<bool> present_after;
  h.clock.at(2500ms + 1ns, [&] { present_after = h.snapshot().pairing_code.has_value(); });
  EXPECT_EQ(h.run_session(h.grant(3700ms)), ConnectionOutcome::SessionRenewal);
  EXPECT_EQ(present_after, false);
  EXPECT_EQ(h.clock.elapsed(), 3700ms);
}

// A wait inside a link's opening can take the raise meant for the loop; the stop and the
// queued request must not then wait for the next heartbeat.
TEST(SessionLoop, AWakeTakenDuringALinkOpeningIsNotLost) {
  for (const bool stop : {true, false}) {
    ConnectionHarness h;
    h.links.attempt_takes = 2s;
    h.clock.at(1s, [&h, stop] {
      if (stop) {
        h.stop->store(true);
        h.wakeup->raise();
      } else {
        request_pairing_code(h.pairing_sender);
      }
      h.wakeup->wait_until(h.clock.monotonic_now());  // the opening's read takes the raise
    });
    if (!stop) h.stop_at(10s);
    h.run_session();
    if (stop) {
      EXPECT_EQ(h.clock.elapsed(), 2000ms);
    } else {
      EXPECT_EQ(times_of(h.http.to(kPairing)), std::vector<std::chrono::milliseconds>{2000ms});
    }
  }
}

TEST(SessionLoop, TwoHeartbeatsEstablishTheSession) {
  struct Case {
    int good_heartbeats;
    bool established;
  };
  for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}}) {
    ConnectionHarness h;
    h.http_only = true;
    h.http.script(kHeartbeat, answer(200), c.good_heartbeats);
    h.http.script(kHeartbeat, answer(401));
    EXPECT_EQ(h.run_session(), ConnectionOutcome::SessionRenewal) << c.good_heartbeats;
    EXPECT_EQ(h.last_session_established, c.established) << c.good_heartbeats;
  }
}

// --- Pairing ----------------------------------------------------------------------------

TEST(SessionLoop, ServesEveryQueuedPairingRequestOnePerTurnAndTheLastCodeWins) {
  ConnectionHarness h;
  h.http_only = true;
  h.http.script(kPairing, answer(200, R"({"pairingCode":"FIRST","expiresAtUtc":"2025-03-14T09:36:53Z"})"));
  h.http.script(kPairing, answer(200, R"({"pairingCode":"SECOND","expiresAtUtc":"2025-03-14T09:36:54Z"})"));
  request_pairing_code(h.pairing_sender);
  request_pairing_code(h.pairing_sender);
  h.stop_at(3s);
  h.run_session();
  const auto pairs = h.http.to(kPairing);
  ASSERT_EQ(pairs.size(), 2u);
  // The sends woke the loop: both at once, in the first two turns.
  EXPECT_EQ(pairs[0].at, 0ms);
  EXPECT_EQ(pairs[1].at, 0ms);
  EXPECT_EQ(pairs[0].header("Authorization"), "Bearer token-1");
  const AgentState state = h.snapshot();
  ASSERT_TRUE(state.pairing_code.has_value());
  EXPECT_EQ(state.pairing_code->code, "SECOND");
  EXPECT_EQ(state.pairing_text, kPairingReadyText);
  // Nothing of pairing reaches the daily log.
  for (const std::string& event : h.events()) {
    EXPECT_EQ(event.find("SECOND"), std::string::npos);
    EXPECT_EQ(event.find("Pairing"), std::string::npos);
  }
}

// Each request may take a whole request time-out: a queue of them must not hold off the
// heartbeat (or the expiry and idle checks) for more than one request's time.
TEST(SessionLoop, AQueueOfSlowPairingRequestsHoldsOffAHeartbeatByOneRequestAtMost) {
  ConnectionHarness h;
  h.http_only = true;
  FakeAnswer slow = answer(200, R"({"pairingCode":"SLOW","expiresAtUtc":"2099-01-01T00:00:00Z"})");
  slow.takes = 4s;
  h.http.set_default(kPairing, slow);
  for (int i = 0; i < 3; ++i) request_pairing_code(h.pairing_sender);
  h.stop_at(14s);
  h.run_session();
  EXPECT_EQ(times_of(h.http.to(kPairing)), (std::vector<std::chrono::milliseconds>{0ms, 4000ms, 8000ms}));
  EXPECT_EQ(times_of(h.http.to(kHeartbeat)), (std::vector<std::chrono::milliseconds>{0ms, 8000ms, 13000ms}));
}

TEST(SessionLoop, APairingRequestWakesTheLoopAtOnce) {
  for (const bool over_link : {false, true}) {
    ConnectionHarness h;
    h.http_only = !over_link;
    if (over_link) h.links.accept_next();
    h.clock.at(2500ms, [&h] { request_pairing_code(h.pairing_sender); });
    h.stop_at(4s);
    h.run_session();
    EXPECT_EQ(times_of(h.http.to(kPairing)), std::vector<std::chrono::milliseconds>{2500ms}) << over_link;
  }
}

TEST(SessionLoop, APairing401EndsTheSessionAndLeavesTheOtherRequestsForTheNext) {
  ConnectionHarness h;
  h.http_only = true;
  h.http.script(kPairing, answer(401));
  request_pairing_code(h.pairing_sender);
  request_pairing_code(h.pairing_sender);
  EXPECT_EQ(h.run_session(), ConnectionOutcome::SessionRenewal);
  EXPECT_EQ(h.http.to(kPairing).size(), 1u);
  EXPECT_EQ(h.snapshot().pairing_text, kPairingSessionExpiredText);

  h.http.set_default(kPairing, answer(200, R"({"pairingCode":"NEXT","expiresAtUtc":"2099-01-01T00:00:00Z"})"));
  h.stop_at(h.clock.elapsed() + 1s);
  h.run_session();
  EXPECT_EQ(h.http.to(kPairing).size(), 2u);
  EXPECT_EQ(h.snapshot().pairing_code->code, "NEXT");
}

TEST(SessionLoop, AnExpiredCodeIsRemovedAtItsExpiry) {
  ConnectionHarness h;
  h.http_only = true;
  // Ten seconds after the clock's start.
  h.http.script(kPairing, answer(200, R"({"pairingCode":"ABCD","expiresAtUtc":"2025-03-14T09:27:03Z"})"));
  request_pairing_code(h.pairing_sender);
  std::optional<bool> present_before;
  std::optional<bool> present_after;
  h.clock.at(9999ms, [&] { present_before = h.snapshot().pairing_code.has_value(); });
  h.clock.at(10000ms + 1ns, [&] { present_after = h.snapshot().pairing_code.has_value(); });
  h.stop_at(11s);
  h.run_session();
  EXPECT_EQ(present_before, true);
  EXPECT_EQ(present_after, false);
  EXPECT_EQ(h.snapshot().pairing_text, kPairingExpiredText);
}

// --- Preview ------------------------------------------------------------------------------

TEST(SessionLoop, PreviewOverTheLinkFollowsTheProfilesSpacing) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  const std::string full = R"({"type":"preview.state","enabled":true,"profile":"FullScreen"})";
  link->push(1s, LinkEventKind::Text, full);
  link->push(3s, LinkEventKind::Text, full);
  link->push(5s, LinkEventKind::Text, R"({"type":"preview.state","enabled":true,"profile":"Default"})");
  link->push(6s, LinkEventKind::Text, R"({"type":"preview.state","enabled":false})");
  h.stop_at(7s);
  h.run_session();

  std::vector<std::chrono::milliseconds> full_screen, standard;
  for (const auto& frame : h.frames.taken) {
    EXPECT_TRUE(frame.over_link);
    (frame.full_screen ? full_screen : standard).push_back(frame.at);
  }
  ASSERT_FALSE(full_screen.empty());
  EXPECT_EQ(full_screen.front(), 1000ms);
  EXPECT_GE(full_screen.size(), 7u);  // four seconds at one frame per 500-530 ms
  EXPECT_LE(full_screen.size(), 8u);
  expect_gaps(full_screen, 500ms, 530ms, "full-screen frames");
  ASSERT_FALSE(standard.empty());
  EXPECT_GE(standard.front(), full_screen.back() + 500ms);
  EXPECT_LT(standard.back(), 6000ms);
  expect_gaps(standard, 250ms, 280ms, "default frames");
  EXPECT_EQ(link->binaries_sent, static_cast<int>(h.frames.taken.size()));

  const auto events = h.events();
  EXPECT_EQ(count_event(events, "Preview.StartedOrProfileChanged"), 2);  // start, then the profile change
  EXPECT_EQ(count_event(events, "Preview.Stopped"), 1);
  EXPECT_EQ(count_event(events, "Preview.FrameFailed"), 0);
}

TEST(SessionLoop, HttpPreviewOutcomes) {
  struct Case {
    const char* name;
    FrameSendResult first;
    std::optional<ConnectionOutcome> outcome;
    std::chrono::milliseconds second_frame_after;  // 0: no second frame before the next poll
    int failed_events;
    int stopped_events;
  };
  const Case cases[] = {
      {"sent", FrameSendResult::Sent, std::nullopt, 250ms, 0, 0},
      {"409 withdraws without a failure", FrameSendResult::Withdrawn, std::nullopt, 0ms, 0, 1},
      {"500 retries 2 s later", FrameSendResult::Failed, std::nullopt, 2000ms, 1, 0},
      {"401 renews the session", FrameSendResult::RenewalNeeded, ConnectionOutcome::SessionRenewal, 0ms, 0, 0},
      {"no upload possible", FrameSendResult::UploadImpossible, ConnectionOutcome::Interrupted, 0ms, 0, 0},
  };
  for (const Case& c : cases) {
    ConnectionHarness h;
    h.http_only = true;
    h.http.script(kPoll, answer(200, R"({"isRequested":true,"profile":"Default"})"));
    h.frames.script(c.first);
    h.stop_at(4s);
    EXPECT_EQ(h.run_session(), c.outcome) << c.name;
    const auto& taken = h.frames.taken;
    ASSERT_FALSE(taken.empty()) << c.name;
    EXPECT_EQ(taken[0].at, 0ms) << c.name;  // the first turn's frame step
    EXPECT_FALSE(taken[0].over_link) << c.name;
    if (c.second_frame_after > 0ms) {
      ASSERT_GE(taken.size(), 2u) << c.name;
      EXPECT_GE(taken[1].at - taken[0].at, c.second_frame_after) << c.name;
      EXPECT_LT(taken[1].at - taken[0].at, c.second_frame_after + 30ms) << c.name;
    } else {
      EXPECT_EQ(taken.size(), 1u) << c.name;
    }
    const auto events = h.events();
    EXPECT_EQ(count_event(events, "Preview.FrameFailed"), c.failed_events) << c.name;
    EXPECT_EQ(count_event(events, "Preview.Stopped"), c.stopped_events) << c.name;
  }
}

TEST(SessionLoop, AFailedFrameOnTheLinkDropsItAndTheNextHeartbeatGoesOverHttp) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  link->push(1s, LinkEventKind::Text, R"({"type":"preview.state","enabled":true})");
  h.frames.script(FrameSendResult::Sent);
  h.frames.script(FrameSendResult::Failed);
  std::vector<std::string> transport_at_http_heartbeat;
  h.http.on_request = [&](const testing::RecordedRequest& r) {
    if (r.path == kHeartbeat) transport_at_http_heartbeat.push_back(h.snapshot().transport);
  };
  h.stop_at(2s);
  h.run_session();
  ASSERT_EQ(h.frames.taken.size(), 2u);
  EXPECT_EQ(*link->dropped_at, h.frames.taken[1].at);
  EXPECT_FALSE(link->close_sent);
  EXPECT_EQ(count_event(h.events(), "Preview.FrameFailed"), 1);
  EXPECT_FALSE(h.snapshot().preview_active);
  // The heartbeat due at once follows in the next turn; until it, `transport` stays.
  ASSERT_EQ(transport_at_http_heartbeat.size(), 1u);
  EXPECT_EQ(transport_at_http_heartbeat[0], "WSS");
  EXPECT_EQ(h.http.to(kHeartbeat)[0].at - h.frames.taken[1].at, 0ms);
  EXPECT_EQ(h.snapshot().transport, "HTTPS");
}

TEST(SessionLoop, TheFrameSequenceIsCountedPerSession) {
  ConnectionHarness h;
  auto link = h.links.accept_next();
  link->push(0s, LinkEventKind::Text, R"({"type":"preview.state","enabled":true})");
  std::vector<std::uint64_t> sequences;
  ConnectionServices services = h.services();
  const FrameSender counting = services.send_frame;
  services.send_frame = [&](bool full, FrameChannel& channel) {
    const FrameSendResult result = counting(full, channel);
    sequences.push_back(channel.sequence.last_used);
    return result;
  };
  h.stop_at(1s);
  RuntimeConfig config = h.make_config();
  run_session(config, services, h.http, h.grant());
  ASSERT_GE(sequences.size(), 3u);
  for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], i + 1);
}

TEST(PreviewLapse, AppliesOnlyToARequestUnconfirmedForMoreThan12s) {
  const MonoTime start = testing::ManualClock::mono_at(0s);
  struct Case {
    bool requested;
    std::chrono::milliseconds since_confirmed;
    bool lapsed;
  };
  const Case cases[] = {{true, 12000ms, false}, {true, 12001ms, true}, {false, 60000ms, false}, {true, 0ms, false}};
  for (const Case& c : cases) {
    PreviewControl control = start_preview_control(start);
    control.requested = c.requested;
    EXPECT_EQ(preview_lapsed(control, start + c.since_confirmed), c.lapsed) << c.since_confirmed.count();
  }
}

}  // namespace
}  // namespace brelmo
