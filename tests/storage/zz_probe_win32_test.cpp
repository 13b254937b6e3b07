/*
 * Six threads each open x.log 40 times for appending and write one log line, counting the opens
 * and writes that fail. The test then prints both counts and the number of newlines in the file,
 * which is 240 when nothing is lost. It asserts nothing.
 */
#include <windows.h>
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>
#include <string>
#include "support/temp_directory.h"
TEST(ZzProbe, Append) {
  brelmo::testing::TempDirectory dir;
  const auto file = dir.path() / "x.log";
  brelmo::testing::write_file(file, "");
  std::atomic<int> open_fail{0}, write_fail{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      // Opening with FILE_APPEND_DATA but no FILE_WRITE_DATA makes each write land at the current
      // end of the file. The share flags let the other threads open the file at the same time.
      HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) { ++open_fail; continue; }
      std::string line = "2026-12-16 09:37:03 +00:00 INFO Thread.Event\n";
      DWORD w = 0;
      if (!WriteFile(h, line.data(), (DWORD)line.size(), &w, nullptr) || w != line.size()) ++write_fail;
      CloseHandle(h);
    }
  });
  for (auto& th : threads) th.join();
  const std::string text = brelmo::testing::read_file(file);
  std::printf("open_fail=%d write_fail=%d lines=%zu\n", open_fail.load(), write_fail.load(), (size_t)std::count(text.begin(), text.end(), '\n'));
}
