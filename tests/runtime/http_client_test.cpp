#include "runtime/http_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelmo {
namespace {

TEST(HeaderValue, OnlyVisibleAsciiSpacesAndTabsPass) {
  struct Case {
    std::string_view value;
    bool acceptable;
  };
  const Case cases[] = {
      {"", true},       {"Bearer abc.DEF-123_~+/=", true},    {"a b\tc", true}, {"abc\r\nX-Injected: 1", false},
      {"abc\n", false}, {std::string_view("a\0b", 3), false}, {"a\x7f", false}, {"\x1b[31m", false},
      {"żółw", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_acceptable_header_value(c.value), c.acceptable) << c.value;
}

// The steps of one request as WinHTTP would take them, scripted; records the calls in order.
struct ScriptedSteps {
  std::vector<ExchangeStep> sends;
  std::vector<ExchangeStep> receives;
  bool declare_works = true;
  std::string calls;

  ExchangeSteps steps() {
    ExchangeSteps s;
    s.send = [this] { return next(sends, 'S'); };
    s.receive = [this] { return next(receives, 'R'); };
    s.declare_no_client_certificate = [this] {
      calls += 'N';
      return declare_works;
    };
    return s;
  }
  ExchangeStep next(std::vector<ExchangeStep>& list, char name) {
    calls += name;
    if (list.empty()) return {ExchangeStep::Outcome::Done, 0};
    const ExchangeStep step = list.front();
    list.erase(list.begin());
    return step;
  }
};

// Windows' WinHTTP fails a request whose server asks for a client certificate until it is
// told there is none; Wine's carries on, so this path is shown here.
TEST(SendUntilHeaders, AnswersAClientCertificateRequestWithNoneAndSendsOnceMore) {
  using Outcome = ExchangeStep::Outcome;
  const ExchangeStep ok{Outcome::Done, 0};
  const ExchangeStep needs_certificate{Outcome::Failed, kClientCertificateNeeded};
  const ExchangeStep refused{Outcome::Failed, 12029};
  struct Case {
    const char* name;
    std::vector<ExchangeStep> sends;
    std::vector<ExchangeStep> receives;
    bool declare_works;
    Outcome outcome;
    std::string calls;
  };
  const Case cases[] = {
      {"plain", {ok}, {ok}, true, Outcome::Done, "SR"},
      {"asked while sending", {needs_certificate, ok}, {ok}, true, Outcome::Done, "SNSR"},
      {"asked while receiving", {ok, ok}, {needs_certificate, ok}, true, Outcome::Done, "SRNSR"},
      {"asked again after the answer", {needs_certificate, needs_certificate}, {}, true, Outcome::Failed, "SNS"},
      {"cannot say there is none", {needs_certificate}, {}, false, Outcome::Failed, "SN"},
      {"other failures are not repeated", {refused}, {}, true, Outcome::Failed, "S"},
      {"time-out", {ok}, {{Outcome::TimedOut, 0}}, true, Outcome::TimedOut, "SR"},
  };
  for (const Case& c : cases) {
    ScriptedSteps scripted{c.sends, c.receives, c.declare_works, {}};
    EXPECT_EQ(send_until_headers(scripted.steps()).outcome, c.outcome) << c.name;
    EXPECT_EQ(scripted.calls, c.calls) << c.name;
  }
}

}  // namespace
}  // namespace brelmo
