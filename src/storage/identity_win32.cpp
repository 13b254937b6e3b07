/*
 * Loads the device identity from the data directory or creates it, and never overwrites an
 * existing identity.json. read_utf8_file sorts each read into three outcomes: text was read, the
 * file is missing, or the read failed. Only a missing file leads to create_identity.
 * create_identity makes a random key, protects it with DPAPI, serializes it with a random
 * identifier, writes a temporary file and moves it into place without replacing. If the move
 * fails, the file that is already there is read and adopted instead. parse_stored_identity plugs
 * the DPAPI and CNG steps into the portable parser.
 */
#include <windows.h>

#include <chrono>
#include <new>

#include "base/handle_win32.h"
#include "base/random.h"
#include "base/utf.h"
#include "storage/credential.h"
#include "storage/files.h"
#include "storage/identity.h"
#include "storage/key_protection.h"

namespace brelmo {
namespace {

// Kept as three outcomes so that a read error is never taken for a missing file.
enum class ReadOutcome { Read, Missing, Failed };

struct FileText {
  // Defaults to Failed, so every plain return {} below reports failure and discards any partial
  // text.
  ReadOutcome outcome = ReadOutcome::Failed;
  std::string text;
};

FileText read_utf8_file(const std::filesystem::path& path) {
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    // Only these two mean "no identity yet"; anything else (a directory of that name, access
    // denied, a sharing violation) must never lead to a new identity over the old one.
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return {missing ? ReadOutcome::Missing : ReadOutcome::Failed, {}};
  }
  FileText result;
  try {
    char buffer[4096];
    for (;;) {
      DWORD received = 0;
      if (!ReadFile(file.get(), buffer, sizeof buffer, &received, nullptr)) return {};
      if (received == 0) break;
      result.text.append(buffer, received);
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  // Text that is not valid UTF-8 counts as Failed, not Missing, so a damaged file is reported
  // instead of being replaced.
  if (!is_valid_utf8(result.text)) return {};
  result.outcome = ReadOutcome::Read;
  return result;
}

}  // namespace

Result<DeviceIdentity, std::string> parse_stored_identity(std::string_view text) {
  return parse_stored_identity_with(text, DeviceKeySteps{unprotect_device_key, derive_device_credential});
}

Result<DeviceIdentity, std::string> create_identity(const std::filesystem::path& data_directory) {
  if (!ensure_directory(data_directory)) return fail(std::string(kDataDirectoryCreateFailed));

  SecretBytes key(kDeviceKeySize);
  if (!fill_random(key.span())) return fail(std::string(kRandomGeneratorFailed));
  Result<SecretBytes, std::string> blob = protect_device_key(key.span());
  // The plain key is wiped as soon as it has been protected, before the early return below can
  // leave it behind.
  key.wipe();
  if (!blob) return fail(std::move(blob.error()));

  const std::optional<Uuid> device_id = new_random_uuid();
  if (!device_id) return fail(std::string(kRandomGeneratorFailed));
  const Result<std::string, std::string> text =
      serialize_stored_identity(StoredIdentity{*device_id, std::move(*blob)}, system_utc_now());
  if (!text) return fail(text.error());

  const std::filesystem::path temp_path = data_directory / temp_file_name("identity");
  if (MessageResult written = write_temp_file(temp_path, *text); !written) return fail(std::move(written.error()));

  const std::filesystem::path target = data_directory / kIdentityFileName;
  // On success the text just written is parsed instead of reading the file back, and that parse
  // also runs DPAPI and the credential derivation.
  if (commit_temp_file(temp_path, target, false)) return parse_stored_identity(*text);

  // Someone else's identity.json arrived first: theirs wins and is adopted as it stands.
  const FileText existing = read_utf8_file(target);
  // A move can also fail for other reasons; if no file can then be read, this is reported as a
  // failed save.
  if (existing.outcome != ReadOutcome::Read) return fail(std::string(kIdentitySaveFailed));
  return parse_stored_identity(existing.text);
}

Result<DeviceIdentity, std::string> load_or_create_identity(const std::filesystem::path& data_directory) {
  const FileText file = read_utf8_file(data_directory / kIdentityFileName);
  switch (file.outcome) {
    // Byte-order marks are removed here because read_members refuses text that starts with one.
    case ReadOutcome::Read: return parse_stored_identity(strip_byte_order_marks(file.text));
    case ReadOutcome::Missing: return create_identity(data_directory);
    case ReadOutcome::Failed: break;
  }
  return fail(std::string(kIdentityReadFailed));
}

}  // namespace brelmo
