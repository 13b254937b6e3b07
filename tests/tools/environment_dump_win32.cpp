// Stands in for the agent in installer tests: records the enrolment token of the environment it
// was started with (empty when unset) in %TEMP%\brelmo-environment-dump.txt as UTF-8, then ends.
// It takes no arguments, as the installer starts the agent with none or only --startup.
#include <windows.h>

#include <string>

#include "base/handle_win32.h"
#include "base/utf_win32.h"

int main() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
  if (temp_length == 0 || temp_length > MAX_PATH) return 2;
  const std::wstring path = std::wstring(temp, temp_length) + L"brelmo-environment-dump.txt";

  std::wstring value(32767, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"BRELMO_AGENT_BOOTSTRAP_TOKEN", value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  const std::string text = brelmo::to_utf8(value);

  const brelmo::UniqueFileHandle file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 2;
  DWORD written = 0;
  if (!WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) return 2;
  return written == text.size() ? 0 : 2;
}
