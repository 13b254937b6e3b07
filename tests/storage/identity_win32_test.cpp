/*
 * Tests, on Windows, how load_or_create_identity and create_identity turn a data directory into a
 * device identity stored in a six-line identity.json. A first call creates the directories and the
 * file, and later calls read the file back without rewriting it. Every unusable file is left byte
 * for byte as it was, with a message that tells the kind of failure apart. The race test starts
 * copies of this test binary as child processes that share one data directory through an
 * environment variable and report through per-process result files, which the parent compares with
 * what it loads itself.
 */
#include "storage/identity.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>

#include "base/base64.h"
#include "base/handle_win32.h"
#include "base/random.h"
#include "storage/files.h"
#include "storage/key_protection.h"
#include "support/child_process_win32.h"
#include "support/temp_directory.h"

namespace brelmo {
namespace {

using testing::TempDirectory;

// Splits on '\n' and always keeps the piece after the last newline, so "a\nb\n" gives three lines,
// the last one empty, and "" gives one empty line; the six-line check below therefore also proves
// the file has no trailing newline.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

TEST(LoadOrCreateIdentity, FirstStartCreatesTheSixLineFile) {
  TempDirectory dir;
  // Two levels below the temporary directory, neither of which exists yet, so the load must create
  // the whole chain.
  const std::filesystem::path data = dir.path() / "BrelmoControl/Agent";
  const auto before = std::chrono::system_clock::now();
  const Result<DeviceIdentity, std::string> identity = load_or_create_identity(data);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->device_credential.size(), 32u);
  // In the canonical 8-4-4-4-12 text form, index 14 is the first digit of the third group, which
  // holds the UUID version, so this checks for a random (version 4) id.
  EXPECT_EQ(format_uuid(identity->device_id)[14], '4');

  // Creating the folders and the file leaves nothing else behind, such as a temporary file.
  EXPECT_EQ(testing::file_names(data), std::vector<std::string>{"identity.json"});
  const std::string text = testing::read_file(data / "identity.json");
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_EQ(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "{");
  EXPECT_EQ(lines[1], "  \"FormatVersion\": 1,");
  EXPECT_EQ(lines[2], "  \"DeviceId\": \"" + format_uuid(identity->device_id) + "\",");
  // The key is random, so only the frame around its value is checked.
  EXPECT_TRUE(lines[3].starts_with("  \"ProtectedDeviceKey\": \"") && lines[3].ends_with("\",")) << lines[3];
  EXPECT_TRUE(lines[4].starts_with("  \"CreatedAtUtc\": \"") && lines[4].ends_with("+00:00\"")) << lines[4];
  EXPECT_EQ(lines[5], "}");

  // The prefix `  "CreatedAtUtc": "` is 19 characters and one more character is the closing quote,
  // so this keeps exactly the timestamp text between the quotes.
  const std::string created = lines[4].substr(19, lines[4].size() - 20);
  const std::optional<UtcTime> created_at = parse_rfc3339(created);
  ASSERT_TRUE(created_at.has_value()) << created;
  // The one-second slack still accepts a stored time that keeps less precision than system_clock.
  EXPECT_GE(*created_at, std::chrono::time_point_cast<std::chrono::nanoseconds>(before) - std::chrono::seconds(1));
  EXPECT_LE(*created_at, system_utc_now());
}

TEST(LoadOrCreateIdentity, LaterStartsLoadTheSameIdentityAndLeaveTheFileAlone) {
  TempDirectory dir;
  const Result<DeviceIdentity, std::string> first = load_or_create_identity(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  // Kept as written so that each round prepends byte-order marks to the very same bytes.
  const std::string written = testing::read_file(dir.path() / "identity.json");

  // Byte-order marks in front (as an editor may add them) are skipped.
  for (const std::string prefix : {"", "\xEF\xBB\xBF", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF"}) {
    testing::write_file(dir.path() / "identity.json", prefix + written);
    const Result<DeviceIdentity, std::string> again = load_or_create_identity(dir.path());
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->device_id, first->device_id);
    EXPECT_EQ(again->device_credential, first->device_credential);
    // The load neither strips the marks nor rewrites the file.
    EXPECT_EQ(testing::read_file(dir.path() / "identity.json"), prefix + written);
  }
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"identity.json"});
}

TEST(LoadOrCreateIdentity, TwoDevicesGetDifferentIdsAndCredentials) {
  TempDirectory a;
  TempDirectory b;
  const Result<DeviceIdentity, std::string> first = load_or_create_identity(a.path());
  const Result<DeviceIdentity, std::string> second = load_or_create_identity(b.path());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->device_id, second->device_id);
  EXPECT_FALSE(first->device_credential == second->device_credential);
}

// A well-formed identity whose blob protects the given key bytes.
std::string identity_protecting(std::size_t key_size) {
  // Only the blob varies: the id and time are fixed, and the time uses the Z suffix rather than
  // +00:00. The 16- and 33-byte cases below reach the key-length check, which shows the loader
  // accepts that suffix.
  std::vector<std::uint8_t> key(key_size);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a void function and this one
  // returns a string.
  EXPECT_TRUE(fill_random(key));
  const Result<SecretBytes, std::string> blob = protect_device_key(key);
  EXPECT_TRUE(blob.has_value());
  return "{\"FormatVersion\": 1, \"DeviceId\": \"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10\", \"ProtectedDeviceKey\": \"" +
         base64_encode(blob->span()) + "\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}";
}

TEST(LoadOrCreateIdentity, AnUnusableFileGivesItsMessageAndStaysAsItIs) {
  TempDirectory source;
  ASSERT_TRUE(load_or_create_identity(source.path()).has_value());
  const std::string valid = testing::read_file(source.path() / "identity.json");
  std::string tampered = valid;
  // Flip one Base64 digit in the blob's closing signature: still canonical, no longer a blob
  // this account can open (Wine does not tell accounts apart, so tampering stands in for one).
  const std::size_t inside = tampered.find("\",\n  \"CreatedAtUtc\"") - 20;
  // Writing 'B' over an 'A' and 'A' over anything else makes sure the digit really changes.
  tampered[inside] = tampered[inside] == 'A' ? 'B' : 'A';
  std::string repeated = valid;
  // The written file ends with "\n}", so inserting at size() - 2 puts a second DeviceId member
  // right after the CreatedAtUtc value, giving otherwise valid JSON with a duplicate key.
  repeated.insert(repeated.size() - 2, ",\n  \"DeviceId\": \"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10\"");
  std::string version_two = valid;
  // The first `": 1,` in the file is the FormatVersion value, and five characters are replaced by
  // five.
  version_two.replace(version_two.find("\": 1,"), 5, "\": 2,");
  std::string version_text = valid;
  version_text.replace(version_text.find("\": 1,"), 5, "\": \"1\",");

  struct Case {
    const char* what;
    std::string content;
    const char* expected;
  };
  // Syntax errors, duplicate keys and wrongly typed fields give kIdentityDamaged, while
  // well-formed values the loader does not accept give kIdentityInvalid. Key problems are split
  // into bad Base64, a blob DPAPI will not open, and a key of the wrong length. The non-canonical
  // key string differs from the month-13 one only in its last digit before the padding, whose
  // unused low bits are then non-zero. Bytes that are not UTF-8 count as a read failure.
  const Case cases[] = {
      {"empty", "", kIdentityDamaged},
      {"only byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF", kIdentityDamaged},
      {"cut short", valid.substr(0, valid.size() / 2), kIdentityDamaged},
      {"repeated DeviceId", repeated, kIdentityDamaged},
      {"FormatVersion as text", version_text, kIdentityDamaged},
      {"FormatVersion 2", version_two, kIdentityInvalid},
      {"month 13",
       "{\"FormatVersion\": 1, \"DeviceId\": \"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10\", "
       "\"ProtectedDeviceKey\": \"AQIDBA==\", \"CreatedAtUtc\": \"2026-13-01T00:00:00Z\"}",
       kIdentityInvalid},
      {"key not canonical Base64",
       "{\"FormatVersion\": 1, \"DeviceId\": \"3f0c2a9e-5b1d-4c6e-9a7f-0d2e4b6c8a10\", "
       "\"ProtectedDeviceKey\": \"AQIDBB==\", \"CreatedAtUtc\": \"2026-03-01T10:15:30Z\"}",
       kProtectedKeyInvalid},
      {"blob of another account (tampered)", tampered, kDpapiFailed},
      {"blob of a 16-byte key", identity_protecting(16), kDeviceKeyLengthInvalid},
      {"blob of a 33-byte key", identity_protecting(33), kDeviceKeyLengthInvalid},
      {"not UTF-8", "{\"FormatVersion\": 1, \"\xFF\": 0}", kIdentityReadFailed},
  };
  // Each case gets a fresh directory, so no file from an earlier case is seen.
  for (const Case& c : cases) {
    TempDirectory dir;
    testing::write_file(dir.path() / "identity.json", c.content);
    const Result<DeviceIdentity, std::string> identity = load_or_create_identity(dir.path());
    ASSERT_FALSE(identity.has_value()) << c.what;
    EXPECT_EQ(identity.error(), c.expected) << c.what;
    // A failure never repairs, replaces or backs up the file: both its bytes and the directory
    // listing stay unchanged.
    EXPECT_EQ(testing::read_file(dir.path() / "identity.json"), c.content) << c.what;
    EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"identity.json"}) << c.what;
  }
}

// A file that exists but cannot be read is an error, not a reason to create a new identity.
TEST(LoadOrCreateIdentity, OnlyAMissingFileLeadsToANewIdentity) {
  {
    TempDirectory dir;
    std::filesystem::create_directory(dir.path() / "identity.json");
    const Result<DeviceIdentity, std::string> identity = load_or_create_identity(dir.path());
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), kIdentityReadFailed);
    // The directory standing in for the file is neither removed nor replaced.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "identity.json"));
  }
  {
    TempDirectory dir;
    // Read in full, "{}" would count as damaged, so getting the read message shows the lock
    // stopped the load before parsing.
    testing::write_file(dir.path() / "identity.json", "{}");
    // Another program holds the file without sharing it.
    const UniqueFileHandle locked(CreateFileW((dir.path() / "identity.json").c_str(), GENERIC_READ, 0, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Share mode 0 in the CreateFileW call means no other open of the file succeeds while this
    // handle lives.
    ASSERT_TRUE(locked.valid());
    const Result<DeviceIdentity, std::string> identity = load_or_create_identity(dir.path());
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), kIdentityReadFailed);
  }
}

TEST(LoadOrCreateIdentity, DataDirectoryThatCannotBeCreated) {
  TempDirectory dir;
  // A plain file named BrelmoControl makes it impossible to create BrelmoControl/Agent.
  testing::write_file(dir.path() / "BrelmoControl", "a file where the folder belongs");
  const Result<DeviceIdentity, std::string> identity = load_or_create_identity(dir.path() / "BrelmoControl/Agent");
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), kDataDirectoryCreateFailed);
  // The blocking file is not deleted to make room.
  EXPECT_EQ(testing::read_file(dir.path() / "BrelmoControl"), "a file where the folder belongs");
}

// When create_identity finds an identity.json already in place, it returns that identity instead
// of writing its own and leaves the file as it found it.
TEST(CreateIdentity, AdoptsTheIdentityThatAppearedBeforeTheMove) {
  TempDirectory other;
  const Result<DeviceIdentity, std::string> theirs = load_or_create_identity(other.path());
  ASSERT_TRUE(theirs.has_value());
  const std::string their_file = testing::read_file(other.path() / "identity.json");

  TempDirectory dir;
  testing::write_file(dir.path() / "identity.json", their_file);
  const Result<DeviceIdentity, std::string> adopted = create_identity(dir.path());
  ASSERT_TRUE(adopted.has_value()) << adopted.error();
  EXPECT_EQ(adopted->device_id, theirs->device_id);
  EXPECT_EQ(adopted->device_credential, theirs->device_credential);
  EXPECT_EQ(testing::read_file(dir.path() / "identity.json"), their_file);
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"identity.json"});
}

// When the existing path cannot be read, create_identity reports the save message rather than the
// read one and leaves no other file.
TEST(CreateIdentity, UnreadableWinnerGivesTheSaveMessage) {
  TempDirectory dir;
  std::filesystem::create_directory(dir.path() / "identity.json");
  const Result<DeviceIdentity, std::string> identity = create_identity(dir.path());
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), kIdentitySaveFailed);
  EXPECT_EQ(testing::file_names(dir.path()), std::vector<std::string>{"identity.json"});
}

// Carries the data directory from the race test to its child processes.
constexpr const wchar_t* kRaceDirectoryVariable = L"BRELMO_TEST_IDENTITY_DIR";

// Child side of the race below: creates or loads the identity and leaves its id and
// credential in a file of its own.
TEST(IdentityRaceChild, LoadOrCreate) {
  const std::wstring directory = testing::child_variable(kRaceDirectoryVariable);
  // An empty value means the variable is unset, as in an ordinary run of the whole suite, so the
  // test then does nothing.
  if (directory.empty()) GTEST_SKIP() << "runs only as a child of the race test";
  const Result<DeviceIdentity, std::string> identity = load_or_create_identity(std::filesystem::path(directory));
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // Result files go beside the data directory, not into it, and are named by process id so the
  // children do not overwrite one another.
  std::ofstream out(
      std::filesystem::path(directory).parent_path() / ("result-" + std::to_string(GetCurrentProcessId())),
      std::ios::binary);
  // Written as "<uuid> <base64 credential>", the same form the parent builds as its expected text.
  out << format_uuid(identity->device_id) << ' ' << base64_encode(identity->device_credential.span());
}

TEST(IdentityRace, ProcessesCreatingAtOnceEndWithOneIdentity) {
  TempDirectory dir;
  const std::filesystem::path data = dir.path() / "Agent";
  std::vector<UniqueKernelHandle> children;
  {
    // The variable is set only while the children are being started and is gone again before the
    // parent's own load.
    const testing::ScopedEnvironment environment({{kRaceDirectoryVariable, data.wstring()}});
    // Four children run load_or_create_identity on the same, still missing, directory at the same
    // time.
    for (int i = 0; i < 4; ++i) children.push_back(testing::start_test_child(L"IdentityRaceChild.*"));
  }
  // Exit code 0 means each child's load succeeded and its result file was written.
  for (const UniqueKernelHandle& child : children) EXPECT_EQ(testing::wait_for_child(child), 0);

  const Result<DeviceIdentity, std::string> stored = load_or_create_identity(data);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  const std::string expected = format_uuid(stored->device_id) + ' ' + base64_encode(stored->device_credential.span());
  std::size_t results = 0;
  for (const std::string& name : testing::file_names(dir.path())) {
    if (!name.starts_with("result-")) continue;
    ++results;
    EXPECT_EQ(testing::read_file(dir.path() / name), expected) << name;
  }
  // Counting catches a child that wrote nothing, which the comparison loop alone would not notice.
  EXPECT_EQ(results, children.size());
  // However the race went, only one identity.json remains, with no temporary file beside it.
  EXPECT_EQ(testing::file_names(data), std::vector<std::string>{"identity.json"});
}

}  // namespace
}  // namespace brelmo
