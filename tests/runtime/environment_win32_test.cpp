#include "runtime/environment.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace brelmo {
namespace {

constexpr const wchar_t* kName = L"BRELMO_TEST_ENVIRONMENT_VALUE";

class EnvironmentValue : public ::testing::Test {
 protected:
  ~EnvironmentValue() override { SetEnvironmentVariableW(kName, nullptr); }
};

TEST_F(EnvironmentValue, IsReadAsUtf8OrNotAtAll) {
  struct Case {
    const wchar_t* value;  // null: unset
    std::optional<std::string> read;
  };
  const wchar_t unpaired_high[] = {L'a', 0xD800, L'b', 0};
  const wchar_t unpaired_low[] = {0xDC00, 0};
  const wchar_t pair[] = {0xD83D, 0xDE00, 0};  // U+1F600
  const Case cases[] = {
      {nullptr, std::nullopt},
      {L"", std::string()},
      {L"  token-42 ", std::string("  token-42 ")},
      {L"żółw\u3000", std::string("żółw\u3000")},
      {pair, std::string("\U0001F600")},
      {unpaired_high, std::nullopt},
      {unpaired_low, std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(kName, c.value));
    const std::optional<SecretText> value = read_environment_secret("BRELMO_TEST_ENVIRONMENT_VALUE");
    ASSERT_EQ(value.has_value(), c.read.has_value());
    if (value) {
      EXPECT_EQ(std::string(value->view()), *c.read);
    }
  }
}

TEST_F(EnvironmentValue, LongValuesAreReadWhole) {
  const std::wstring long_value(5000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(kName, long_value.c_str()));
  const auto value = read_environment("BRELMO_TEST_ENVIRONMENT_VALUE");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::string(5000, 'x'));
}

}  // namespace
}  // namespace brelmo
