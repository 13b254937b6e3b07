// Counts that Wine cannot report through the usual calls (GetProcessHandleCount answers 0
// there): for every process whose executable is NAME, prints "pid threads handles" on one
// line. Handles come from the system-wide handle table.
//   process_counts.exe NAME
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/handle_win32.h"

namespace {

// The information class for the system-wide extended handle table, whose entries HandleEntry
// mirrors.
constexpr ULONG kSystemExtendedHandleInformation = 64;
// The NTSTATUS for a buffer too small for the table, which is the only status that makes the loop
// retry.
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// One row of the system handle table. Its field order and sizes must match the layout the system
// writes, because rows are read in place from the raw buffer.
struct HandleEntry {
  PVOID object;
  ULONG_PTR process_id;
  ULONG_PTR handle;
  ULONG granted_access;
  USHORT creator_back_trace_index;
  USHORT object_type_index;
  ULONG attributes;
  ULONG reserved;
};

// A count followed by that many entries. entries[1] only marks where the array starts, and the
// loop reads past it up to count.
struct HandleTable {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntry entries[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

// Handles per process id; empty when the table cannot be read.
std::map<ULONG_PTR, std::size_t> handles_per_process() {
  // Stays empty on any failure below, so every process then prints 0 handles.
  std::map<ULONG_PTR, std::size_t> counts;
  // NtQuerySystemInformation is looked up at run time from the already loaded ntdll rather than
  // linked.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return counts;
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (query == nullptr) return counts;
  // Starts with 1 MiB. The table can grow between calls, so each retry takes the larger of double
  // the buffer and needed plus 64 KiB. For example, 1 MiB with needed at 3 MiB becomes 3 MiB + 64
  // KiB.
  std::vector<unsigned char> buffer(1 << 20);
  for (int attempt = 0; attempt < 8; ++attempt) {
    ULONG needed = 0;
    const LONG status =
        query(kSystemExtendedHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) {
      buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 65536));
      continue;
    }
    // Any other error gives an empty map. So do eight mismatches in a row, by falling out of the
    // loop.
    if (status < 0) return counts;
    const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
    // Every handle counts toward the process that owns it, so the map holds one total per process
    // id.
    for (ULONG_PTR i = 0; i < table->count; ++i) ++counts[table->entries[i].process_id];
    return counts;
  }
  return counts;
}

}  // namespace

int main() {
  int argc = 0;
  // argv[0] is the program itself, so exactly one NAME means argc == 2.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // Holds the LocalAlloc'd argument array from CommandLineToArgvW. It is made even when argv is
  // null, before the check below.
  const brelmo::UniqueLocalMemory arguments(reinterpret_cast<HLOCAL>(argv));
  if (argv == nullptr || argc != 2) {
    std::fputs("usage: process_counts.exe NAME\n", stderr);
    return 2;
  }
  const std::wstring wanted = argv[1];
  const std::map<ULONG_PTR, std::size_t> handles = handles_per_process();
  const brelmo::UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 1;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  int found = 0;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    // The executable name is compared case-insensitively, so every running instance of NAME is
    // printed.
    if (_wcsicmp(entry.szExeFile, wanted.c_str()) != 0) continue;
    // A process missing from the handle map prints 0 handles.
    const auto handle_count = handles.find(entry.th32ProcessID);
    std::printf("%lu %lu %zu\n", static_cast<unsigned long>(entry.th32ProcessID),
                static_cast<unsigned long>(entry.cntThreads), handle_count == handles.end() ? 0 : handle_count->second);
    ++found;
  }
  // Returns 0 only if at least one matching process was printed, 1 when none matched or the
  // snapshot failed, and 2 for wrong usage.
  return found > 0 ? 0 : 1;
}
