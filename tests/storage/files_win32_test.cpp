/*
 * Tests the storage file helpers: building the data directory from LOCALAPPDATA, naming temporary
 * files and creating them exclusively, and committing a temporary file onto a target with and
 * without replacement, including while the target is held open. The cases expect a write followed
 * by a commit to leave only the target file in the directory, whether the commit succeeds or
 * fails.
 */
#include "storage/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/handle_win32.h"
#include "support/child_process_win32.h"
#include "support/temp_directory.h"

namespace brelmo {
namespace {

using testing::TempDirectory;

TEST(DataDirectory, JoinsLocalAppDataWithTheProductFolder) {
  struct Case {
    const wchar_t* local_app_data;  // nullptr: unset
    const wchar_t* expected;
  };
  // The product folder is appended with a forward slash, and a trailing separator in the variable
  // is not doubled. An unset variable yields a relative path.
  const Case cases[] = {
      {L"C:\\Users\\Ola\\AppData\\Local", L"C:\\Users\\Ola\\AppData\\Local\\BrelmoControl/Agent"},
      {L"C:\\Users\\Ola\\AppData\\Local\\", L"C:\\Users\\Ola\\AppData\\Local\\BrelmoControl/Agent"},
      {L"D:/Profile/", L"D:/Profile/BrelmoControl/Agent"},
      {nullptr, L"BrelmoControl/Agent"},
  };
  // The saved value is restored at the end; an empty saved value is restored as unset.
  const std::wstring saved = testing::child_variable(L"LOCALAPPDATA");
  for (const Case& c : cases) {
    SetEnvironmentVariableW(L"LOCALAPPDATA", c.local_app_data);
    EXPECT_EQ(data_directory().wstring(), c.expected);
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved.empty() ? nullptr : saved.c_str());
}

TEST(WriteTempFile, WritesTheBytesUnderAFreshName) {
  TempDirectory dir;
  const std::string first = temp_file_name("settings");
  const std::string second = temp_file_name("settings");
  EXPECT_NE(first, second);
  EXPECT_TRUE(first.starts_with("settings-") && first.ends_with(".tmp")) << first;
  // The name is the prefix, 36 characters, then ".tmp": for "settings" that is 9 + 36 + 4 = 49
  // characters.
  EXPECT_EQ(first.size(), std::string("settings-").size() + 36 + 4);

  ASSERT_TRUE(write_temp_file(dir.path() / first, "one").has_value());
  ASSERT_TRUE(write_temp_file(dir.path() / second, "two").has_value());
  EXPECT_EQ(testing::read_file(dir.path() / first), "one");
  EXPECT_EQ(testing::read_file(dir.path() / second), "two");
}

TEST(WriteTempFile, RefusesAnExistingNameAndAMissingDirectory) {
  TempDirectory dir;
  testing::write_file(dir.path() / "taken.tmp", "keep");
  // Creation must fail rather than overwrite, and the existing content must stay as it was.
  const MessageResult existing = write_temp_file(dir.path() / "taken.tmp", "new");
  ASSERT_FALSE(existing.has_value());
  EXPECT_EQ(existing.error(), kTempFileCreateFailed);
  EXPECT_EQ(testing::read_file(dir.path() / "taken.tmp"), "keep");

  // A missing parent directory is not created; it gives the same create-failed message.
  const MessageResult missing = write_temp_file(dir.path() / "absent" / "x.tmp", "new");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), kTempFileCreateFailed);
}

TEST(CommitTempFile, MoveWithoutReplaceKeepsTheTargetAndRemovesTheTemporaryFile) {
  TempDirectory dir;
  testing::write_file(dir.path() / "identity.json", "first");
  const std::filesystem::path temp = dir.path() / temp_file_name("identity");
  ASSERT_TRUE(write_temp_file(temp, "second").has_value());
  // With replace false and a target already present, the commit returns false, the target keeps
  // its content, and the temporary file is removed anyway.
  EXPECT_FALSE(commit_temp_file(temp, dir.path() / "identity.json", false));
  EXPECT_EQ(testing::read_file(dir.path() / "identity.json"), "first");
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"identity.json"});
}

// Two quick commits with replace true onto the same target; the second must overwrite the first.
TEST(CommitTempFile, QuickSuccessiveSavesLeaveTheLastContent) {
  TempDirectory dir;
  for (const char* content : {"one", "two"}) {
    const std::filesystem::path temp = dir.path() / temp_file_name("settings");
    ASSERT_TRUE(write_temp_file(temp, content).has_value());
    EXPECT_TRUE(commit_temp_file(temp, dir.path() / "settings.json", true));
  }
  EXPECT_EQ(testing::read_file(dir.path() / "settings.json"), "two");
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(CommitTempFile, LockedTargetIsNotReplaced) {
  TempDirectory dir;
  const std::filesystem::path target = dir.path() / "settings.json";
  testing::write_file(target, "old");
  const std::filesystem::path temp = dir.path() / temp_file_name("settings");
  ASSERT_TRUE(write_temp_file(temp, "new").has_value());
  {
    // Another program has the file open without allowing it to be deleted or renamed over.
    const UniqueFileHandle held(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held.valid());
    // The commit must report false while the handle is open. Once the handle closes, the old text
    // remains and no temporary file is left behind.
    EXPECT_FALSE(commit_temp_file(temp, target, true));
  }
  EXPECT_EQ(testing::read_file(target), "old");
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"settings.json"});
}

}  // namespace
}  // namespace brelmo
