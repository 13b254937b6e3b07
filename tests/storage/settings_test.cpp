/*
 * Tests reading and writing settings.json, and save_settings_with, which applies the autostart
 * choice and writes the file together. Serializing produces one exact layout, while parsing never
 * fails and falls back to false on anything it cannot use. Saving goes through an AutostartAccess
 * of three callbacks, replaced here by FakeAutostart, which records every set and restore call. A
 * failed save must put back the previous Run entry when it could be read and leave nothing new but
 * the log directory. It must also log one event, which log_events pulls out of the log files.
 */
#include "storage/settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "storage/autostart.h"
#include "storage/files.h"
#include "support/temp_directory.h"

namespace brelmo {
namespace {

using testing::TempDirectory;

// Byte for byte what serialize_settings writes: two-space indent and no trailing newline.
constexpr const char* kTrueFile = "{\n  \"StartWithWindows\": true\n}";
constexpr const char* kFalseFile = "{\n  \"StartWithWindows\": false\n}";

TEST(SerializeSettings, WritesTheExactThreeLineFile) {
  const Result<std::string, std::string> on = serialize_settings(Settings{true});
  const Result<std::string, std::string> off = serialize_settings(Settings{false});
  ASSERT_TRUE(on.has_value() && off.has_value());
  EXPECT_EQ(*on, kTrueFile);
  // 1 for "{", 1 newline, 2 spaces, 18 for the quoted key, 2 for ": ", 4 for true, 1 newline and 1
  // for "}" make 30; false is one letter longer, giving 31.
  EXPECT_EQ(on->size(), 30u);
  EXPECT_EQ(*off, kFalseFile);
  EXPECT_EQ(off->size(), 31u);
}

TEST(ParseSettings, ReadsTolerantly) {
  struct Case {
    const char* what;
    std::string text;
    bool start_with_windows;
  };
  const Case cases[] = {
      {"as written", kTrueFile, true},
      {"false", kFalseFile, false},
      {"byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"StartWithWindows\":true}", true},
      {"unknown keys", "{\"Theme\": [1, 2], \"StartWithWindows\": true, \"x\": null}", true},
      {"missing key", "{\"Theme\": 1}", false},
      {"wrong type", "{\"StartWithWindows\": \"true\"}", false},
      {"not an object", "[true]", false},
      {"malformed", "{\"StartWithWindows\": tru", false},
      {"empty", "", false},
  };
  // Only a JSON object whose StartWithWindows is the boolean true gives true; other keys are
  // ignored and every error yields false instead of a failure.
  for (const Case& c : cases) EXPECT_EQ(parse_settings(c.text).start_with_windows, c.start_with_windows) << c.what;
}

TEST(LoadSettings, ReadsTheFileAndTreatsAMissingOneAsFalse) {
  TempDirectory dir;
  // A directory with no settings file yet counts as false.
  EXPECT_FALSE(load_settings(dir.path()).start_with_windows);
  testing::write_file(dir.path() / kSettingsFileName, std::string("\xEF\xBB\xBF") + kTrueFile);
  EXPECT_TRUE(load_settings(dir.path()).start_with_windows);
}

// The Run entry: set() writes our command line or removes the value and fails while `refuse`
// holds a message; restore() puts back what it is given; read() fails while `unreadable`.
struct FakeAutostart {
  // The current Run entry; the default-constructed value means no entry.
  AutostartEntry entry;
  // While set, every set call fails with this message and leaves entry untouched.
  std::optional<std::string> refuse;
  bool unreadable = false;
  // Each value asked of set, in order, including refused calls.
  std::vector<bool> set_calls;
  // Every entry passed to restore, so tests can see what was put back and how often.
  std::vector<AutostartEntry> restores;

  // The fixed entry the fake writes when enabled; enabled() is true only for an exact match with
  // it.
  static AutostartEntry ours() { return AutostartEntry{true, 1, {'"', 0, 'a', 0, '"', 0, 0, 0}}; }
  bool enabled() const { return entry == ours(); }
  void set_enabled(bool on) { entry = on ? ours() : AutostartEntry{}; }

  AutostartAccess access() {
    // The callbacks capture this, so the fake must outlive every use of the access it returns.
    return AutostartAccess{[this]() -> std::optional<AutostartEntry> {
                             if (unreadable) return std::nullopt;
                             return entry;
                           },
                           [this](bool wanted) -> MessageResult {
                             // Recorded before the refusal check, so a refused call still shows
                             // up.
                             set_calls.push_back(wanted);
                             if (refuse) return fail(*refuse);
                             set_enabled(wanted);
                             return Ok{};
                           },
                           [this](const AutostartEntry& previous) -> MessageResult {
                             restores.push_back(previous);
                             entry = previous;
                             return Ok{};
                           }};
  }
};

std::vector<std::string> log_events(const std::filesystem::path& data_directory) {
  std::vector<std::string> events;
  for (const std::string& name : testing::file_names(data_directory / "logs")) {
    std::istringstream lines(testing::read_file(data_directory / "logs" / name));
    // Keeps the text after the last space, so a line ending in " Settings.Saved" gives
    // "Settings.Saved"; a line without a space is kept whole, because npos + 1 wraps to 0.
    for (std::string line; std::getline(lines, line);) events.push_back(line.substr(line.rfind(' ') + 1));
  }
  return events;
}

TEST(SaveSettings, AppliesTheChoiceAndWritesTheFile) {
  struct Case {
    bool wanted;
    bool previous;
    const char* file;
  };
  // Turning on, turning off, and saving off while already off.
  const Case cases[] = {{true, false, kTrueFile}, {false, true, kFalseFile}, {false, false, kFalseFile}};
  for (const Case& c : cases) {
    TempDirectory dir;
    const std::filesystem::path data = dir.path() / "BrelmoControl/Agent";
    FakeAutostart autostart;
    autostart.set_enabled(c.previous);
    const MessageResult outcome = save_settings_with(data, c.wanted, autostart.access());
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(autostart.enabled(), c.wanted);
    // A successful save restores nothing.
    EXPECT_TRUE(autostart.restores.empty());
    EXPECT_EQ(testing::read_file(data / kSettingsFileName), c.file);
    // Besides the settings file only the log directory appears, so no temporary file is left.
    EXPECT_EQ(testing::file_names(data), (std::vector<std::string>{"logs", "settings.json"}));
    EXPECT_EQ(log_events(data), std::vector<std::string>{"Settings.Saved"});
  }
}

TEST(SaveSettings, SavingTheSameChoiceTwiceRewritesTheSameFile) {
  TempDirectory dir;
  FakeAutostart autostart;
  ASSERT_TRUE(save_settings_with(dir.path(), true, autostart.access()).has_value());
  ASSERT_TRUE(save_settings_with(dir.path(), true, autostart.access()).has_value());
  EXPECT_EQ(testing::read_file(dir.path() / kSettingsFileName), kTrueFile);
  // Each save writes the file and logs again, even when nothing changed.
  EXPECT_EQ(log_events(dir.path()), (std::vector<std::string>{"Settings.Saved", "Settings.Saved"}));
}

// Runs a test step with the process in another working directory (for the relative paths an
// empty data directory produces).
void in_directory(const std::filesystem::path& directory, const std::function<void()>& step) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(directory);
  step();
  // Runs after step returns; a failing ASSERT inside step returns only from that lambda, so the
  // working directory is still restored.
  std::filesystem::current_path(previous);
}

TEST(SaveSettings, EveryFailureRestoresTheEntryAndKeepsTheOldFile) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const std::filesystem::path& root)> prepare;  // returns the data directory
    std::optional<std::string> refuse;
    std::string expected;
    bool logged;  // false where the log directory cannot be created either
  };
  const Case cases[] = {
      {"Run key refused", [](const std::filesystem::path& root) { return root; }, std::string(kAutostartAccessDenied),
       kAutostartAccessDenied, true},
      {"no parent directory", [](const std::filesystem::path&) { return std::filesystem::path(); }, std::nullopt,
       kNoDataDirectory, true},
      {"directory blocked by a file",
       [](const std::filesystem::path& root) {
         testing::write_file(root / "blocker", "x");
         return root / "blocker" / "Agent";
       },
       std::nullopt, kDataDirectoryCreateFailed, false},
  };
  for (const Case& c : cases) {
    TempDirectory dir;
    in_directory(dir.path(), [&] {
      // Runs inside in_directory, so an empty data path resolves under the temporary directory.
      const std::filesystem::path data = c.prepare(dir.path());
      const std::vector<std::string> before = testing::file_names(dir.path());
      FakeAutostart autostart;
      // The entry starts as ours and the save asks for false, so a restore must bring ours back.
      autostart.set_enabled(true);
      autostart.refuse = c.refuse;
      const MessageResult outcome = save_settings_with(data, false, autostart.access());
      ASSERT_FALSE(outcome.has_value()) << c.what;
      EXPECT_EQ(outcome.error(), c.expected) << c.what;
      EXPECT_TRUE(autostart.enabled()) << c.what;
      EXPECT_EQ(autostart.restores, std::vector<AutostartEntry>{FakeAutostart::ours()})
          << c.what << ": the previous entry is put back last";
      // Nothing but the log directory is new: no settings file, no temporary file.
      std::vector<std::string> after = testing::file_names(dir.path());
      // Only the log directory may be new; anything else new would be a leftover file.
      std::erase(after, "logs");
      EXPECT_EQ(after, before) << c.what;
      if (c.logged) {
        // With an empty data directory the log lands in the working directory, which is dir.path()
        // here.
        const std::filesystem::path log_directory = data.empty() ? dir.path() : data;
        EXPECT_EQ(log_events(log_directory), std::vector<std::string>{"Settings.SaveFailed"}) << c.what;
      }
    });
  }
}

TEST(SaveSettings, FailedMoveLeavesTheOldFileAndNoTemporaryFile) {
  TempDirectory dir;
  // A directory where the temporary file would be moved makes the replacing move fail.
  const std::filesystem::path target = dir.path() / kSettingsFileName;
  // A non-empty directory under the settings file name, which the replacing move cannot overwrite.
  std::filesystem::create_directory(target);
  testing::write_file(target / "inside", "old");
  FakeAutostart autostart;
  const MessageResult outcome = save_settings_with(dir.path(), true, autostart.access());
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), kSettingsWriteFailed);
  EXPECT_FALSE(autostart.enabled());
  // The entry returns to exactly the empty entry it started as, not merely to some disabled state.
  EXPECT_EQ(autostart.entry, AutostartEntry{});
  // The directory and its contents survive the failed save.
  EXPECT_EQ(testing::read_file(target / "inside"), "old");
  EXPECT_EQ(testing::file_names(dir.path()), (std::vector<std::string>{"logs", "settings.json"}));
}

// Someone else's value (another copy of the program, other arguments, another type) is put back
// as it was, not replaced by "ours" or deleted because it was not ours.
TEST(SaveSettings, AFailedSavePutsBackAForeignEntryExactly) {
  // Enabled, but not equal to ours().
  const AutostartEntry foreign{true, 2, {'%', 0, 'X', 0, '%', 0}};
  for (const bool wanted : {true, false}) {
    TempDirectory dir;
    const std::filesystem::path target = dir.path() / kSettingsFileName;
    std::filesystem::create_directory(target);  // makes the replacing move fail
    FakeAutostart autostart;
    autostart.entry = foreign;
    ASSERT_FALSE(save_settings_with(dir.path(), wanted, autostart.access()).has_value());
    // set is called once with the wanted value, and whatever it changed is undone back to the
    // foreign entry, whichever the choice was.
    EXPECT_EQ(autostart.set_calls, std::vector<bool>{wanted});
    EXPECT_EQ(autostart.entry, foreign) << wanted;
  }
}

// Without knowing what was there, nothing can be put back: the entry stays as the save left it.
TEST(SaveSettings, AnUnreadableEntryIsNotRestored) {
  TempDirectory dir;
  std::filesystem::create_directory(dir.path() / kSettingsFileName);
  FakeAutostart autostart;
  // Reading fails, so the save cannot learn the previous entry.
  autostart.unreadable = true;
  ASSERT_FALSE(save_settings_with(dir.path(), true, autostart.access()).has_value());
  EXPECT_TRUE(autostart.restores.empty());
  // set still ran, and its change stays after the failed move.
  EXPECT_TRUE(autostart.enabled());
}

}  // namespace
}  // namespace brelmo
