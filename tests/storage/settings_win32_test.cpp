/*
 * Tests that save_settings writes settings.json, sets or clears the current user's Run value named
 * Brelmo.Agent, and logs an event. When the file cannot be replaced, the tests check that the save
 * fails and that the Run value is put back. The fixture saves the live Run value, clears it for
 * each test and writes it back afterwards. The helpers read the value as text or as raw type plus
 * bytes, so a failed save can be checked byte for byte, and they read the last logged event from
 * the data directory's logs folder.
 */
#include "storage/settings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <vector>

#include "base/handle_win32.h"
#include "base/utf_win32.h"
#include "storage/autostart.h"
#include "storage/files.h"
#include "support/temp_directory.h"

namespace brelmo {
namespace {

using testing::TempDirectory;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValueName = L"Brelmo.Agent";

std::optional<std::wstring> run_value() {
  // 32768 wide characters, which holds any value this test writes; a longer value makes the call
  // fail and reads as absent.
  std::wstring data(32768, L'\0');
  DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ, nullptr, data.data(), &size) !=
      ERROR_SUCCESS) {
    // A missing value, a type other than the requested string, or any other failure all come back
    // as no value.
    return std::nullopt;
  }
  // The byte count includes the terminator: "ab" gives 6 bytes, which is 3 characters, and
  // dropping the terminator leaves 2.
  data.resize(size / sizeof(wchar_t) - 1);
  return data;
}

void set_run_value(const std::optional<std::wstring>& value) {
  if (!value) {
    // The result is ignored, so deleting a value that is already absent does no harm.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
    return;
  }
  // The size counts the terminator, so a 10-character path is stored as 22 bytes.
  RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, REG_SZ, value->c_str(),
                  static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t)));
}

// Keeps the text after the last space of the last line read, going through the log files in the
// order file_names lists them. A line with no space gives rfind npos, and npos + 1 wraps to 0, so
// the whole line is kept. With no log lines the result is empty.
std::string last_log_event(const std::filesystem::path& data) {
  std::string last;
  for (const std::string& name : testing::file_names(data / "logs")) {
    std::istringstream lines(testing::read_file(data / "logs" / name));
    for (std::string line; std::getline(lines, line);) last = line.substr(line.rfind(' ') + 1);
  }
  return last;
}

// Saves go to the real Run value of the test prefix; whatever was there is put back.
class SaveSettingsTest : public ::testing::Test {
 protected:
  // Each test starts with autostart off, whatever the machine had.
  void SetUp() override {
    saved_ = run_value();
    set_run_value(std::nullopt);
  }
  // Puts the saved text back as REG_SZ, or deletes the value if there was none.
  void TearDown() override { set_run_value(saved_); }

 private:
  std::optional<std::wstring> saved_;
};

TEST_F(SaveSettingsTest, CheckedThenClearedUpdatesRunValueAndFile) {
  TempDirectory dir;
  const MessageResult on = save_settings(dir.path(), true);
  ASSERT_TRUE(on.has_value()) << on.error();
  EXPECT_TRUE(is_autostart_enabled());
  EXPECT_EQ(testing::read_file(dir.path() / "settings.json"), "{\n  \"StartWithWindows\": true\n}");
  EXPECT_EQ(last_log_event(dir.path()), "Settings.Saved");

  const MessageResult off = save_settings(dir.path(), false);
  ASSERT_TRUE(off.has_value()) << off.error();
  EXPECT_FALSE(run_value().has_value());
  EXPECT_EQ(testing::read_file(dir.path() / "settings.json"), "{\n  \"StartWithWindows\": false\n}");
  // Only the log folder and the settings file remain, so the save leaves no temporary file behind.
  EXPECT_EQ(testing::file_names(dir.path()), (std::vector<std::string>{"logs", "settings.json"}));
}

TEST_F(SaveSettingsTest, LockedFileFailsAndRestoresTheRunValue) {
  struct Case {
    const char* what;
    bool enabled_before;
    bool wanted;
  };
  const Case cases[] = {{"enabled, clearing", true, false}, {"disabled, checking", false, true}};
  for (const Case& c : cases) {
    TempDirectory dir;
    // The registry is put in the starting state through the code under test, so `before` is
    // exactly what that code writes.
    ASSERT_TRUE(set_autostart(c.enabled_before).has_value());
    const std::optional<std::wstring> before = run_value();
    // "old" is not what save_settings writes, so an unchanged file shows that no partial write
    // replaced it.
    const std::string old_file = c.enabled_before ? "{\n  \"StartWithWindows\": true\n}" : "old";
    testing::write_file(dir.path() / "settings.json", old_file);
    // Held open by another program that does not allow it to be replaced. (Wine, unlike
    // Windows, lets a move replace a read-only file, so a read-only target cannot show this.)
    UniqueFileHandle held(CreateFileW((dir.path() / "settings.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());

    const MessageResult outcome = save_settings(dir.path(), c.wanted);
    // The handle is released as soon as the save returns, so the checks and the directory cleanup
    // do not run against a file that is still held open.
    held.reset();
    ASSERT_FALSE(outcome.has_value()) << c.what;
    EXPECT_EQ(outcome.error(), kSettingsWriteFailed) << c.what;
    // The Run value must match its text from before the save, not just the on/off state.
    EXPECT_EQ(run_value(), before) << c.what;
    EXPECT_EQ(is_autostart_enabled(), c.enabled_before) << c.what;
    EXPECT_EQ(testing::read_file(dir.path() / "settings.json"), old_file) << c.what;
    EXPECT_EQ(testing::file_names(dir.path()), (std::vector<std::string>{"logs", "settings.json"})) << c.what;
    EXPECT_EQ(last_log_event(dir.path()), "Settings.SaveFailed") << c.what;
  }
}

// Type and bytes are compared together, so the same bytes stored under another type still count as
// a difference.
struct RawRunValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  friend bool operator==(const RawRunValue&, const RawRunValue&) = default;
};

// The value byte for byte, as regedit would export it.
std::optional<RawRunValue> raw_run_value() {
  HKEY raw_key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &raw_key) != ERROR_SUCCESS) return std::nullopt;
  const UniqueRegistryKey key(raw_key);
  RawRunValue value;
  DWORD size = 0;
  // The first query passes no buffer and only learns the type and the size in bytes.
  if (RegQueryValueExW(key.get(), kValueName, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size);
  if (RegQueryValueExW(key.get(), kValueName, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Trims the buffer to the byte count the second query reports.
  value.data.resize(size);
  return value;
}

// Raw UTF-16 bytes; L"ab" gives 4 bytes, or 6 with the two-byte terminator.
std::vector<BYTE> wide_bytes(std::wstring_view text, bool with_nul) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
  std::vector<BYTE> data(bytes, bytes + text.size() * sizeof(wchar_t));
  if (with_nul) data.insert(data.end(), sizeof(wchar_t), 0);
  return data;
}

// A value that is not ours (another copy of the program, other arguments, another type, bytes
// that a text round trip would change) survives a failed save exactly, whichever way the box
// was set; so does the absence of a value.
TEST_F(SaveSettingsTest, FailedSavePutsBackAForeignValueByteForByte) {
  struct Case {
    const char* what;
    std::optional<RawRunValue> before;
  };
  const Case cases[] = {
      {"another copy", RawRunValue{REG_SZ, wide_bytes(L"\"C:\\Inny\\brelmo-agent.exe\" --startup", true)}},
      {"other arguments",
       RawRunValue{REG_SZ, wide_bytes(L"\"" + to_wide(*running_executable_path()) + L"\" --startup --verbose", true)}},
      {"expandable path", RawRunValue{REG_EXPAND_SZ, wide_bytes(L"\"%LOCALAPPDATA%\\Brelmo\\agent.exe\"", true)}},
      {"text without its terminator", RawRunValue{REG_SZ, wide_bytes(L"C:\\Narz\u0119dzie.exe", false)}},
      {"binary data", RawRunValue{REG_BINARY, {0x00, 0xFF, 0x10}}},
      {"no value", std::nullopt},
  };
  for (const Case& c : cases) {
    // Each foreign value is tried with both a failed enable and a failed disable.
    for (const bool wanted : {true, false}) {
      TempDirectory dir;
      // Starts from an absent value, so the "no value" case really has none.
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName);
      if (c.before) {
        // Followed by a non-zero character, or the system would count in a terminator.
        std::vector<BYTE> buffer = c.before->data;
        buffer.insert(buffer.end(), {0xFF, 0xFF});
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kValueName, c.before->type, buffer.data(),
                                  static_cast<DWORD>(c.before->data.size())),
                  ERROR_SUCCESS);
      }
      // Confirms the setup stored exactly the intended bytes before the failed save is tried.
      ASSERT_EQ(raw_run_value(), c.before) << c.what;
      testing::write_file(dir.path() / "settings.json", "old");
      UniqueFileHandle held(CreateFileW((dir.path() / "settings.json").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(held.valid());

      const MessageResult outcome = save_settings(dir.path(), wanted);
      held.reset();
      ASSERT_FALSE(outcome.has_value()) << c.what;
      EXPECT_EQ(raw_run_value(), c.before) << c.what << (wanted ? ", checking" : ", clearing");
      EXPECT_EQ(last_log_event(dir.path()), "Settings.SaveFailed") << c.what;
    }
  }
}

}  // namespace
}  // namespace brelmo
