// Runs this test program again as a child process, limited to some tests, so a test can
// check what happens across processes (concurrent creation, another executable path, another
// time zone).
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/handle_win32.h"

namespace brelmo::testing {

inline std::filesystem::path this_program() {
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return std::filesystem::path(buffer);
}

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// Sets variables that child processes inherit, and puts the previous values back afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& variables) {
    for (const auto& [name, value] : variables) {
      std::wstring previous(32768, L'\0');
      const DWORD length = GetEnvironmentVariableW(name.c_str(), previous.data(), static_cast<DWORD>(previous.size()));
      const bool existed = length > 0 && length < previous.size();
      previous.resize(existed ? length : 0);
      saved_.push_back({name, existed, previous});
      SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const Saved& s : saved_) SetEnvironmentVariableW(s.name.c_str(), s.existed ? s.value.c_str() : nullptr);
  }

 private:
  struct Saved {
    std::wstring name;
    bool existed;
    std::wstring value;
  };
  std::vector<Saved> saved_;
};

// Starts `program` (this one by default) with only the tests matching the filter.
inline UniqueKernelHandle start_test_child(const std::wstring& gtest_filter,
                                           const std::filesystem::path& program = this_program()) {
  std::wstring command = L"\"" + program.wstring() + L"\" --gtest_brief=1 --gtest_filter=" + gtest_filter;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return UniqueKernelHandle();
  }
  CloseHandle(info.hThread);
  return UniqueKernelHandle(info.hProcess);
}

// Waits for the child; its exit code, or -1 when it did not start or did not end in a minute.
inline long wait_for_child(const UniqueKernelHandle& process) {
  if (!process || WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(process.get(), &code)) return -1;
  return static_cast<long>(code);
}

inline long run_test_child(const std::wstring& gtest_filter, const Environment& environment,
                           const std::filesystem::path& program = this_program()) {
  const ScopedEnvironment scoped(environment);
  return wait_for_child(start_test_child(gtest_filter, program));
}

// The child's side: the value of a variable its parent set, empty when run as a normal test.
inline std::wstring child_variable(const wchar_t* name) {
  std::wstring value(32768, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  value.resize(length < value.size() ? length : 0);
  return value;
}

}  // namespace brelmo::testing
