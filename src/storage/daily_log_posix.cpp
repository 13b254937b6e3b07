/*
 * Appends one log line with POSIX calls: O_APPEND sends each write to the current end, the size
 * cap is checked on the open descriptor, and failures are dropped.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage/daily_log.h"

namespace brelmo {

void append_line_to_file(const std::filesystem::path& file, std::string_view line) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  struct stat status {};
  // A file at or above the cap gets no further lines that day.
  if (::fstat(fd, &status) != 0 || static_cast<std::uintmax_t>(status.st_size) >= kMaxDailyLogBytes) {
    ::close(fd);
    return;
  }
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace brelmo
