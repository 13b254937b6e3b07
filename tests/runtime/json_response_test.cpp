#include "runtime/json_response.h"

#include <gtest/gtest.h>

#include <string>

namespace brelmo {
namespace {

HttpResponse response(int status, std::string_view body, BodyRead read = BodyRead::Complete) {
  HttpResponse r;
  r.status = status;
  r.body_read = read;
  r.body = SecretBytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  return r;
}

// A JSON string literal of exactly `size` bytes, quotes included.
std::string json_string_of_size(std::size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; }

TEST(ReadJsonResponse, ClassifiesStatusSizeAndSyntax) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    BodyRead read;
    std::optional<ConnectionOutcome> expected;  // nothing: a JSON value
  };
  const Case cases[] = {
      {"empty object", 200, "{}", BodyRead::Complete, std::nullopt},
      {"white space around", 201, " \n{\"a\":1}\t ", BodyRead::Complete, std::nullopt},
      {"an array is JSON", 200, "[1,2]", BodyRead::Complete, std::nullopt},
      {"a bare string is JSON", 299, "\"x\"", BodyRead::Complete, std::nullopt},
      {"exactly 16384 bytes", 200, json_string_of_size(16384), BodyRead::Complete, std::nullopt},
      {"16385 bytes", 200, json_string_of_size(16385), BodyRead::TooLong, ConnectionOutcome::Interrupted},
      {"16385 bytes said complete", 200, json_string_of_size(16385), BodyRead::Complete,
       ConnectionOutcome::Interrupted},
      {"empty body", 200, "", BodyRead::Complete, ConnectionOutcome::Interrupted},
      {"204 without body", 204, "", BodyRead::Complete, ConnectionOutcome::Interrupted},
      {"not JSON", 200, "<html>", BodyRead::Complete, ConnectionOutcome::Interrupted},
      {"trailing text", 200, "{} x", BodyRead::Complete, ConnectionOutcome::Interrupted},
      {"two values", 200, "{}{}", BodyRead::Complete, ConnectionOutcome::Interrupted},
      {"cut off while reading", 200, "{\"a\":", BodyRead::Failed, ConnectionOutcome::Interrupted},
      {"302 with JSON", 302, "{}", BodyRead::NotRead, ConnectionOutcome::Interrupted},
      {"401", 401, "{}", BodyRead::NotRead, ConnectionOutcome::SessionRenewal},
      {"403", 403, "", BodyRead::NotRead, ConnectionOutcome::AuthenticationFailed},
      {"404", 404, "{}", BodyRead::NotRead, ConnectionOutcome::Interrupted},
      {"500", 500, "{}", BodyRead::NotRead, ConnectionOutcome::Interrupted},
      {"199", 199, "{}", BodyRead::Complete, ConnectionOutcome::Interrupted},
      {"300", 300, "{}", BodyRead::Complete, ConnectionOutcome::Interrupted},
  };
  for (const Case& c : cases) {
    const auto result = read_json_response(response(c.status, c.body, c.read));
    if (c.expected) {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error(), *c.expected) << c.name;
    } else {
      EXPECT_TRUE(result.has_value()) << c.name;
    }
  }
}

TEST(ReadJsonResponse, AFailedSendIsInterrupted) {
  for (HttpFailureKind kind :
       {HttpFailureKind::InvalidRequest, HttpFailureKind::Timeout, HttpFailureKind::NoResponse}) {
    const auto result = read_json_response(Result<HttpResponse, HttpFailure>(fail(HttpFailure{kind, 12029})));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), ConnectionOutcome::Interrupted);
  }
}

TEST(ParseJsonAnswer, ReportsMembersRepeatedInTheTopLevelObjectOnly) {
  const auto answer = parse_json_answer(R"({"a":1,"b":{"c":1,"c":2},"a":2,"d":[{"e":1,"e":1}]})");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->repeated_members(), (std::set<std::string>{"a"}));
  EXPECT_EQ(answer->value()["a"], 2);

  const auto in_array = parse_json_answer(R"([{"a":1,"a":2}])");
  ASSERT_TRUE(in_array.has_value());
  EXPECT_TRUE(in_array->repeated_members().empty());
}

TEST(ParseJsonAnswer, SurvivesDeepNestingAndInvalidUtf8) {
  EXPECT_TRUE(parse_json_answer(std::string(8000, '[') + std::string(8000, ']')).has_value());
  EXPECT_FALSE(parse_json_answer(std::string(8000, '[')).has_value());
  EXPECT_FALSE(parse_json_answer("\"\xC3\x28\"").has_value());
}

TEST(WipeJsonStrings, ZeroesEveryStringValueInPlace) {
  nlohmann::json value =
      nlohmann::json::parse(R"({"token":"secret-token-longer-than-sso","list":["a",{"x":"yz"}],"n":1})");
  wipe_json_strings(value);
  for (const std::string& text : {value["token"].get<std::string>(), value["list"][0].get<std::string>(),
                                  value["list"][1]["x"].get<std::string>()}) {
    EXPECT_EQ(text, std::string(text.size(), '\0'));
  }
  EXPECT_EQ(value["token"].get_ref<const std::string&>().size(), std::string("secret-token-longer-than-sso").size());
  EXPECT_EQ(value["n"], 1);
}

TEST(FindStringMember, TakesOnlyStringsOfObjects) {
  const nlohmann::json object = nlohmann::json::parse(R"({"s":"v","n":1})");
  ASSERT_NE(find_string_member(object, "s"), nullptr);
  EXPECT_EQ(*find_string_member(object, "s"), "v");
  EXPECT_EQ(find_string_member(object, "n"), nullptr);
  EXPECT_EQ(find_string_member(object, "missing"), nullptr);
  EXPECT_EQ(find_string_member(nlohmann::json::parse(R"(["s"])"), "s"), nullptr);
}

}  // namespace
}  // namespace brelmo
