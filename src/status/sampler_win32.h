// The foreground sampler's Windows side: one sample, the sampler thread, and what it asks
// Windows, as one replaceable record (the real one calls the system; tests put in what Wine
// cannot show: a Store app's frame hosting another process's window, a monitor query that
// fails or names another monitor).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "status/activity.h"
#include "status/sampler.h"

namespace brelmo {

// One sample of the foreground window; never fails (each failing call has a fixed
// substitute). Only utc_now of the clock is used; the first overload reads the precise
// system time.
ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id);
ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id, const Clock& clock);

// Product name and file description from an executable's version resource (the language
// and code page of its translation table, else 0x0409/0x04B0); empty when it has none.
std::vector<std::string> read_version_strings(const std::string& image_path);

// The executable name that the process snapshot lists for a process id; empty when none.
std::string process_name_from_snapshot(std::uint32_t process_id);

// Body of the activity sampler thread; `wakeup` is raised by the stop.
void run_activity_sampler(const std::atomic<bool>& stop, Wakeup& wakeup, const ActivitySink& publish,
                          const Uuid& device_id);
void run_activity_sampler(const std::atomic<bool>& stop, Wakeup& wakeup, const ActivitySink& publish,
                          const Uuid& device_id, const Clock& clock);

struct DesktopAccess {
  std::function<HWND()> foreground_window;
  std::function<DWORD(HWND window)> window_process_id;  // 0 when unknown
  std::function<std::string(HWND window)> window_title;
  std::function<std::vector<HWND>(HWND window)> child_windows;  // every descendant
  std::function<std::string(DWORD process_id)> image_path;      // empty when it cannot be read
  std::function<std::vector<std::string>(const std::string& image_path)> version_strings;
  std::function<std::string(DWORD process_id)> snapshot_process_name;
  // MonitorFromWindow (primary when the window is on none) and GetMonitorInfoW; false when
  // that fails.
  std::function<bool(HWND window, MONITORINFOEXW& info)> monitor_info;
  std::function<int(int index)> system_metric;
};

DesktopAccess system_desktop();

// take_activity_snapshot over the given desktop.
ActivitySnapshot take_activity_snapshot(SamplerState& state, const Uuid& device_id, const Clock& clock,
                                        const DesktopAccess& desktop);

// The monitor fields from a monitor query, or from the screen metrics when it failed.
ScreenInfo read_screen(const DesktopAccess& desktop, HWND window);

// ApplicationFrameHost.exe draws the frame of every Store app (Minecraft for Windows, Netflix,
// Settings, Calculator…); the app itself is a child window that belongs to another process.
bool is_store_app_frame_host(std::string_view process_name);

// That child: the first descendant of the frame owned by a process other than the frame's;
// null when none (an app that is starting or suspended).
HWND hosted_app_window(const DesktopAccess& desktop, HWND frame, DWORD frame_process_id);

}  // namespace brelmo
