/*
 * Exercises autostart against the real per-user Run registry value: enabling and disabling it,
 * deciding which stored values count as enabled, and running a copy of the test program from an
 * unusual path. Raw read and write helpers bypass the code under test, so each test can plant any
 * type and bytes and inspect exactly what was written. The fixture saves the existing value,
 * deletes it so every test starts with it absent, and restores it afterwards.
 */
#include "storage/autostart.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <vector>

#include "base/utf.h"
#include "support/child_process_win32.h"
#include "support/temp_directory.h"

namespace brelmo {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Brelmo.Agent";

// The value as stored, so the fixture can put back both its type and its exact bytes.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Reads in two calls: first with a null buffer to learn the size, then into a buffer of that size,
// which is trimmed to the size the second call reports. Any failure, including an absent value,
// gives nullopt. RRF_NOEXPAND keeps REG_EXPAND_SZ text unexpanded, so it is restored as it was.
std::optional<RawValue> read_run_value() {
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value{type, std::vector<BYTE>(size)};
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_ANY | RRF_NOEXPAND, &type, value.data.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size);
  return value;
}

void write_run_value(DWORD type, const std::vector<BYTE>& data) {
  // ASSERT inside a void helper ends only this helper on failure; the calling test carries on.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

// The result is ignored because deleting an absent value is routine here, as in SetUp.
void delete_run_value() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName); }

// Builds the bytes a REG_SZ write stores: UTF-16 code units plus a terminating NUL, two bytes
// each. For "ab" that is 6 bytes.
std::vector<BYTE> utf16_with_nul(std::string_view text) {
  std::u16string wide = utf8_to_utf16(text);
  wide.push_back(u'\0');
  const auto* bytes = reinterpret_cast<const BYTE*>(wide.data());
  return std::vector<BYTE>(bytes, bytes + wide.size() * sizeof(char16_t));
}

std::string this_command_line() { return autostart_command_line(*running_executable_path()); }

// Tests write the real per-user Run value of the test prefix and put back what was there.
class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = read_run_value();
    delete_run_value();
  }
  void TearDown() override {
    delete_run_value();
    // Deleting first means that restoring nothing leaves the value absent, and restoring something
    // replaces whatever the test wrote.
    if (saved_) write_run_value(saved_->type, saved_->data);
  }

 private:
  std::optional<RawValue> saved_;
};

TEST_F(AutostartTest, AbsentValueIsDisabledAndDisablingSucceeds) {
  EXPECT_FALSE(is_autostart_enabled());
  EXPECT_TRUE(set_autostart(false).has_value());
  EXPECT_FALSE(read_run_value().has_value());
}

TEST_F(AutostartTest, EnablingWritesTheQuotedPathWithTheStartupSwitch) {
  ASSERT_TRUE(set_autostart(true).has_value());
  const std::optional<RawValue> value = read_run_value();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(value->type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(value->data, utf16_with_nul(this_command_line()));
  EXPECT_TRUE(this_command_line().ends_with(".exe\" --startup"));
  EXPECT_TRUE(is_autostart_enabled());

  ASSERT_TRUE(set_autostart(false).has_value());
  EXPECT_FALSE(read_run_value().has_value());
  EXPECT_FALSE(is_autostart_enabled());
}

TEST_F(AutostartTest, OnlyAPlainValueForThisExecutableCountsAsEnabled) {
  const std::string own = this_command_line();
  std::string lower_drive = own;
  // Index 0 is the opening quote, so index 1 is the drive letter. This assumes the test runs from
  // a path that starts with a drive letter.
  lower_drive[1] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_drive[1])));
  std::string other_drive = own;
  // Switching between Q and R guarantees a drive letter different from the program's own.
  other_drive[1] = other_drive[1] == 'Q' ? 'R' : 'Q';
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    bool enabled;
  };
  // own.size() - 10 cuts off the 10 characters of " --startup". The same text stored as
  // REG_EXPAND_SZ or REG_BINARY must not count. A 40000-character value, 80002 bytes in UTF-16,
  // must not count either.
  const Case cases[] = {
      {"own command line", REG_SZ, utf16_with_nul(own), true},
      {"lowercase drive letter", REG_SZ, utf16_with_nul(lower_drive), true},
      {"another copy of the program", REG_SZ, utf16_with_nul(other_drive), false},
      {"without the startup switch", REG_SZ, utf16_with_nul(own.substr(0, own.size() - 10)), false},
      {"with extra arguments", REG_SZ, utf16_with_nul(own + " --http-only"), false},
      {"REG_EXPAND_SZ with the same text", REG_EXPAND_SZ, utf16_with_nul(own), false},
      {"REG_BINARY with the same bytes", REG_BINARY, utf16_with_nul(own), false},
      {"longer than the read buffer", REG_SZ, utf16_with_nul(std::string(40000, 'x')), false},
  };
  // Each case overwrites the single value, so no case depends on the one before it.
  for (const Case& c : cases) {
    write_run_value(c.type, c.data);
    EXPECT_EQ(is_autostart_enabled(), c.enabled) << c.what;
  }
}

TEST_F(AutostartTest, EnablingReplacesAValueForAnotherCopy) {
  // A value naming a different executable path counts as disabled, and enabling must overwrite it
  // with this program's command line.
  write_run_value(REG_SZ, utf16_with_nul("\"C:\\Stary\\brelmo-agent.exe\" --startup"));
  ASSERT_FALSE(is_autostart_enabled());
  ASSERT_TRUE(set_autostart(true).has_value());
  EXPECT_TRUE(is_autostart_enabled());
  EXPECT_EQ(read_run_value()->data, utf16_with_nul(this_command_line()));
}

constexpr const wchar_t* kAutostartChildVariable = L"BRELMO_TEST_AUTOSTART_CHILD";

// Child side: the same checks from an executable whose path has spaces and Polish letters.
TEST_F(AutostartTest, ChildInUnusualPath) {
  // The parent test sets the variable; in an ordinary run this test is skipped.
  if (testing::child_variable(kAutostartChildVariable).empty()) GTEST_SKIP() << "runs only as a child";
  const std::optional<std::string> path = running_executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_NE(path->find("Mój Agent ąę"), std::string::npos) << *path;
  ASSERT_TRUE(set_autostart(true).has_value());
  // The stored bytes must match the UTF-16 of the exact path, so the non-ASCII letters must
  // survive the conversion both ways.
  EXPECT_EQ(read_run_value()->data, utf16_with_nul("\"" + *path + "\" --startup"));
  EXPECT_TRUE(is_autostart_enabled());
}

TEST_F(AutostartTest, PathWithSpacesAndNonAsciiLetters) {
  testing::TempDirectory dir;
  const std::filesystem::path folder = dir.path() / std::filesystem::path(u8"Mój Agent ąę");
  std::filesystem::create_directory(folder);
  const std::filesystem::path copy = folder / "brelmo tests.exe";
  // Copies the test program into a folder whose name has spaces and Polish letters, then reruns
  // only the child test from that copy. An exit code of 0 means the child's checks passed.
  std::filesystem::copy_file(testing::this_program(), copy);
  EXPECT_EQ(testing::run_test_child(L"AutostartTest.ChildInUnusualPath", {{kAutostartChildVariable, L"1"}}, copy), 0);
}

}  // namespace
}  // namespace brelmo
