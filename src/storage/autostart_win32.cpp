#include <windows.h>

#include "base/handle_win32.h"
#include "base/utf_win32.h"
#include "storage/autostart.h"

namespace brelmo {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Brelmo.Agent";
constexpr DWORD kReadBufferUnits = 32768;

UniqueRegistryKey open_run_key_for_writing() {
  HKEY raw_key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &raw_key,
                      nullptr) != ERROR_SUCCESS) {
    return UniqueRegistryKey();
  }
  return UniqueRegistryKey(raw_key);
}

std::optional<std::string> expected_command_line() {
  const std::optional<std::string> path = running_executable_path();
  if (!path) return std::nullopt;
  return autostart_command_line(*path);
}

}  // namespace

std::optional<std::string> running_executable_path() {
  // A truncated result fills the whole buffer; grow until the path fits. Long paths stop at
  // 32767 units, so a larger buffer means something is wrong.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    if (length < buffer.size()) return to_utf8(std::wstring_view(buffer.data(), length));
    if (buffer.size() >= 65536) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

bool is_autostart_enabled() {
  const std::optional<std::string> expected = expected_command_line();
  if (!expected) return false;
  std::wstring stored(kReadBufferUnits, L'\0');
  DWORD size = kReadBufferUnits * sizeof(wchar_t);
  // Without RRF_NOEXPAND a REG_EXPAND_SZ value is expanded and passes as REG_SZ; only a plain
  // REG_SZ counts.
  if (RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValueName, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, stored.data(),
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  stored.resize(wcsnlen(stored.c_str(), stored.size()));
  return autostart_command_matches(to_utf8(stored), *expected);
}

MessageResult set_autostart(bool enabled) {
  const UniqueRegistryKey key = open_run_key_for_writing();
  if (!key) return fail(std::string(kAutostartAccessDenied));

  LSTATUS status = ERROR_SUCCESS;
  if (enabled) {
    const std::optional<std::string> command = expected_command_line();
    if (!command) return fail(std::string(kExecutablePathUnknown));
    const std::wstring data = to_wide(*command);
    const DWORD bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key.get(), kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()), bytes);
  } else {
    status = RegDeleteValueW(key.get(), kValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return fail(std::string(kAutostartChangeFailed));
  return Ok{};
}

std::optional<AutostartEntry> read_autostart_entry() {
  HKEY raw_key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &raw_key);
  if (opened == ERROR_FILE_NOT_FOUND) return AutostartEntry{};
  if (opened != ERROR_SUCCESS) return std::nullopt;
  const UniqueRegistryKey key(raw_key);
  // RegQueryValueExW hands over the stored bytes unchanged (RegGetValueW would add a missing
  // terminator to text). The value may grow between the two calls: then ask again.
  for (int attempt = 0; attempt < 4; ++attempt) {
    AutostartEntry entry;
    entry.present = true;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), kValueName, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return AutostartEntry{};
    if (status != ERROR_SUCCESS) return std::nullopt;
    entry.data.resize(size);
    status = RegQueryValueExW(key.get(), kValueName, nullptr, &type, entry.data.data(), &size);
    if (status == ERROR_MORE_DATA) continue;
    if (status == ERROR_FILE_NOT_FOUND) return AutostartEntry{};
    if (status != ERROR_SUCCESS) return std::nullopt;
    entry.type = type;
    entry.data.resize(size);
    return entry;
  }
  return std::nullopt;
}

MessageResult restore_autostart_entry(const AutostartEntry& entry) {
  const UniqueRegistryKey key = open_run_key_for_writing();
  if (!key) return fail(std::string(kAutostartAccessDenied));
  LSTATUS status = ERROR_SUCCESS;
  if (entry.present) {
    // For text types RegSetValueExW counts in a terminator the size left out whenever the
    // character after the data happens to be zero; a non-zero one there keeps the bytes exact.
    std::vector<std::uint8_t> buffer = entry.data;
    buffer.insert(buffer.end(), {0xFF, 0xFF});
    status = RegSetValueExW(key.get(), kValueName, 0, entry.type, buffer.data(), static_cast<DWORD>(entry.data.size()));
  } else {
    status = RegDeleteValueW(key.get(), kValueName);
    if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status != ERROR_SUCCESS) return fail(std::string(kAutostartChangeFailed));
  return Ok{};
}

}  // namespace brelmo
