// Native counterparts so the portable code can run its tests on Linux.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "storage/files.h"

namespace brelmo {

std::filesystem::path data_directory() {
  // When the variable is unset the base is empty, join_data_path then returns the relative part
  // alone, and the directory is relative to the working directory.
  const char* base = std::getenv("LOCALAPPDATA");
  return join_data_path(std::filesystem::path(base != nullptr ? base : ""),
                        std::filesystem::path("BrelmoControl/Agent"));
}

bool ensure_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  // The error from create_directories is not checked; only this final test counts, so an existing
  // directory, or one another process has just made, is success.
  return std::filesystem::is_directory(directory, error);
}

MessageResult write_temp_file(const std::filesystem::path& path, std::string_view bytes) {
  // O_EXCL refuses an existing path, which keeps the create-new rule; mode 0600 lets only the
  // owner read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string(kTempFileCreateFailed));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A zero-byte result counts as failure, so the loop cannot
    // spin without making progress.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  ::close(fd);
  if (!ok) return fail(std::string(kPersistFailed));
  return Ok{};
}

bool commit_temp_file(const std::filesystem::path& temp_path, const std::filesystem::path& target_path,
                      bool replace_existing) {
  bool moved = false;
  if (replace_existing) {
    moved = ::rename(temp_path.c_str(), target_path.c_str()) == 0;
  } else {
    // link() refuses an existing target, like a move without replace.
    moved = ::link(temp_path.c_str(), target_path.c_str()) == 0;
  }
  ::unlink(temp_path.c_str());
  // After link() both names exist, and unlink drops the temporary one. After rename the name is
  // already gone, so the unlink fails without effect.
  return moved;
}

}  // namespace brelmo
