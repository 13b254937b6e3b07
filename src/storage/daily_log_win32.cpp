#include <windows.h>

#include "base/handle_win32.h"
#include "storage/daily_log.h"

namespace brelmo {

void append_line_to_file(const std::filesystem::path& file, std::string_view line) {
  // Append-only access makes every WriteFile land at the current end of the file, so whole
  // lines from several threads never interleave.
  UniqueFileHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle.get(), &size) || static_cast<std::uintmax_t>(size.QuadPart) >= kMaxDailyLogBytes) return;
  DWORD written = 0;
  WriteFile(handle.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace brelmo
