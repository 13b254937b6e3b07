#include <windows.h>

#include <system_error>

#include "base/handle_win32.h"
#include "storage/files.h"

namespace brelmo {

std::filesystem::path data_directory() {
  // Taken as the raw UTF-16 value: a profile path is never validated or re-encoded.
  std::wstring base;
  DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  while (size > 0) {
    base.resize(size);
    const DWORD written = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size);
    if (written < size) {
      base.resize(written);
      break;
    }
    size = written;
  }
  if (size == 0) base.clear();
  return join_data_path(std::filesystem::path(base), std::filesystem::path(L"BrelmoControl/Agent"));
}

bool ensure_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // Another process may have created it meanwhile; what counts is that it is there now.
  return std::filesystem::is_directory(directory, error);
}

MessageResult write_temp_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(std::string(kTempFileCreateFailed));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      return fail(std::string(kPersistFailed));
    }
    done += written;
  }
  if (!FlushFileBuffers(file.get())) return fail(std::string(kPersistFailed));
  return Ok{};
}

bool commit_temp_file(const std::filesystem::path& temp_path, const std::filesystem::path& target_path,
                      bool replace_existing) {
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace_existing ? MOVEFILE_REPLACE_EXISTING : 0);
  const bool moved = MoveFileExW(temp_path.c_str(), target_path.c_str(), flags) != 0;
  // After a move the name is gone; after a failed one this removes the orphan.
  DeleteFileW(temp_path.c_str());
  return moved;
}

}  // namespace brelmo
