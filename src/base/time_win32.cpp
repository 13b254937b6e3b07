#include <windows.h>

#include "base/time_win32.h"

namespace brelmo {
namespace {

// FILETIME counts 100 ns from 1601-01-01; this many of them lie before 1970-01-01.
constexpr long long kFileTimeUnixEpoch = 116'444'736'000'000'000LL;

SYSTEMTIME to_system_time(const CivilTime& c) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(c.year);
  st.wMonth = static_cast<WORD>(c.month);
  st.wDay = static_cast<WORD>(c.day);
  st.wHour = static_cast<WORD>(c.hour);
  st.wMinute = static_cast<WORD>(c.minute);
  st.wSecond = static_cast<WORD>(c.second);
  return st;
}

}  // namespace

UtcTime precise_utc_now() {
  FILETIME file_time{};
  GetSystemTimePreciseAsFileTime(&file_time);
  const long long ticks = static_cast<long long>((static_cast<unsigned long long>(file_time.dwHighDateTime) << 32) |
                                                 file_time.dwLowDateTime);
  return UtcTime(std::chrono::nanoseconds((ticks - kFileTimeUnixEpoch) * 100));
}

int local_offset_minutes(UtcTime t) {
  const CivilTime utc = civil_from_utc(std::chrono::floor<std::chrono::seconds>(t));
  // The rules of the instant's own year, so a log line written in another year than the
  // one the zone data was loaded for still gets that year's DST dates.
  DYNAMIC_TIME_ZONE_INFORMATION* dynamic_zone = nullptr;
  TIME_ZONE_INFORMATION zone{};
  if (!GetTimeZoneInformationForYear(static_cast<USHORT>(utc.year), dynamic_zone, &zone)) return 0;
  const SYSTEMTIME utc_st = to_system_time(utc);
  SYSTEMTIME local_st{};
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc_st, &local_st)) return 0;
  CivilTime local;
  local.year = local_st.wYear;
  local.month = local_st.wMonth;
  local.day = local_st.wDay;
  local.hour = local_st.wHour;
  local.minute = local_st.wMinute;
  local.second = local_st.wSecond;
  const auto difference = utc_from_civil(local) - utc_from_civil(utc);
  return static_cast<int>(std::chrono::duration_cast<std::chrono::minutes>(difference).count());
}

}  // namespace brelmo
