// Captures the real (Xvfb) screen under Wine: a window of known colours is drawn full-screen,
// a cursor with its hot spot in the middle is placed on it, and the frames are checked.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>
#include <cstdlib>
#include <string>

#include "preview/capture.h"
#include "preview/capture_stages_win32.h"
#include "preview/frame_pipeline.h"
#include "preview/jpeg_inspection.h"

namespace brelmo {
namespace {

constexpr wchar_t kPatternClass[] = L"BrelmoPreviewTestPattern";
constexpr FrameSize kTestScreen{1920, 1080};

// A 4 x 2 grid over the whole screen; block 3 (top right) is white and holds the cursor.
constexpr std::array<COLORREF, 8> kPatternColours = {
    RGB(255, 0, 0), RGB(0, 255, 0),   RGB(0, 0, 255),   RGB(255, 255, 255),
    RGB(0, 0, 0),   RGB(255, 255, 0), RGB(0, 255, 255), RGB(128, 64, 192),
};

LRESULT CALLBACK pattern_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    for (int block = 0; block < 8; ++block) {
      const RECT rect{client.right * (block % 4) / 4, client.bottom * (block / 4) / 2,
                      client.right * (block % 4 + 1) / 4, client.bottom * (block / 4 + 1) / 2};
      const UniqueBrush brush(CreateSolidBrush(kPatternColours[block]));
      FillRect(dc, &rect, brush.get());
    }
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void pump_messages_for(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  do {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  } while (GetTickCount64() < end);
}

// A 32 x 32 black square whose hot spot is its centre (16, 16), unlike the arrow's corner.
UniqueIcon make_square_cursor() {
  std::array<std::uint8_t, 32 * 32 / 8> and_mask{};  // 0: draw the XOR bit
  std::array<std::uint8_t, 32 * 32 / 8> xor_mask{};  // 0 with AND 0: black
  return UniqueIcon(CreateCursor(GetModuleHandleW(nullptr), 16, 16, 32, 32, and_mask.data(), xor_mask.data()));
}

// ShowCursor counts: every hide must be undone, also when an assertion leaves the test early.
struct HiddenCursor {
  HiddenCursor() { ShowCursor(FALSE); }
  ~HiddenCursor() { ShowCursor(TRUE); }
  HiddenCursor(const HiddenCursor&) = delete;
  HiddenCursor& operator=(const HiddenCursor&) = delete;
};

struct ScopedWindow {
  HWND handle = nullptr;
  ~ScopedWindow() {
    if (handle != nullptr) DestroyWindow(handle);
  }
};

class ScreenCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(primary_screen_size(), kTestScreen) << "these tests expect the 1920x1080 display of scripts/test.sh";
    cursor_ = make_square_cursor();
    ASSERT_TRUE(cursor_);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = pattern_window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = cursor_.get();
    window_class.lpszClassName = kPatternClass;
    ASSERT_NE(RegisterClassExW(&window_class), 0);
    window_.handle =
        CreateWindowExW(WS_EX_TOPMOST, kPatternClass, L"Brelmo preview pattern", WS_POPUP | WS_VISIBLE, 0, 0,
                        kTestScreen.width, kTestScreen.height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window_.handle, nullptr);
    SetForegroundWindow(window_.handle);
    UpdateWindow(window_.handle);
    place_cursor(kCursorSpot);
  }

  void TearDown() override {
    if (window_.handle != nullptr) DestroyWindow(window_.handle);
    window_.handle = nullptr;
    UnregisterClassW(kPatternClass, GetModuleHandleW(nullptr));
  }

  void place_cursor(POINT spot) {
    SetCursorPos(spot.x, spot.y);
    pump_messages_for(300);  // let Wine move the pointer and flush the window to the X server
    SetCursor(cursor_.get());
  }

  static constexpr POINT kCursorSpot{1680, 270};  // centre of the white block
  UniqueIcon cursor_;
  ScopedWindow window_;
};

struct Pixel {
  int r, g, b;
};

Pixel bgrx_pixel(const CapturedFrame& frame, int x, int y) {
  const std::uint8_t* p = &frame.pixels[(static_cast<std::size_t>(y) * frame.width + x) * 4];
  return {p[2], p[1], p[0]};
}

int brightness(Pixel p) { return (p.r + p.g + p.b) / 3; }

TEST_F(ScreenCapture, FrameSizeFollowsTheProfile) {
  struct Case {
    PreviewProfile profile;
    FrameSize expected;
  };
  const Case cases[] = {{PreviewProfile::FullScreen, {1600, 900}}, {PreviewProfile::Default, {1280, 720}}};
  for (const Case& c : cases) {
    const auto frame = capture_frame(c.profile);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ((FrameSize{frame->width, frame->height}), c.expected);
    EXPECT_EQ(frame->layout, PixelLayout::Bgrx);
    EXPECT_EQ(frame->pixels.size(), static_cast<std::size_t>(c.expected.width) * c.expected.height * 4);
  }
}

TEST_F(ScreenCapture, KnownColoursSurviveCaptureScalingAndJpeg) {
  const HiddenCursor hidden;
  for (const PreviewProfile profile : {PreviewProfile::FullScreen, PreviewProfile::Default}) {
    const auto encoded = take_frame(profile);
    ASSERT_TRUE(encoded.has_value());
    const auto decoded = testing::inspect_jpeg(encoded->jpeg);
    ASSERT_TRUE(decoded.decoded);
    ASSERT_EQ(decoded.width, encoded->width);
    ASSERT_EQ(decoded.height, encoded->height);
    for (int block = 0; block < 8; ++block) {
      // Several points well inside each block, away from the blurred edges.
      for (const auto& [fx, fy] : {std::pair{0.5, 0.5}, std::pair{0.2, 0.2}, std::pair{0.8, 0.8}}) {
        const int x = static_cast<int>(decoded.width * ((block % 4) + fx) / 4);
        const int y = static_cast<int>(decoded.height * ((block / 4) + fy) / 2);
        const std::uint8_t* p = &decoded.rgb[(static_cast<std::size_t>(y) * decoded.width + x) * 3];
        const COLORREF want = kPatternColours[block];
        SCOPED_TRACE("block " + std::to_string(block) + " at " + std::to_string(x) + "," + std::to_string(y));
        EXPECT_LE(std::abs(p[0] - GetRValue(want)), 8);
        EXPECT_LE(std::abs(p[1] - GetGValue(want)), 8);
        EXPECT_LE(std::abs(p[2] - GetBValue(want)), 8);
      }
    }
  }
}

// Points of the full-screen frame (scale 1600 / 1920) around the cursor spot: the square spans
// 16 screen pixels (13.3 frame pixels) on each side of the hot spot.
struct Probe {
  int dx, dy;
  bool inside;
};
constexpr Probe kCursorProbes[] = {
    {0, 0, true},    {-9, -9, true}, {9, 9, true},    {-9, 9, true},  {9, -9, true},
    {-20, 0, false}, {20, 0, false}, {0, -20, false}, {0, 20, false},
};

TEST_F(ScreenCapture, CursorIsDrawnAtItsHotSpot) {
  const auto frame = capture_frame(PreviewProfile::FullScreen);
  ASSERT_TRUE(frame.has_value());
  const int cx = kCursorSpot.x * 1600 / 1920;
  const int cy = kCursorSpot.y * 900 / 1080;
  for (const Probe& probe : kCursorProbes) {
    const int level = brightness(bgrx_pixel(*frame, cx + probe.dx, cy + probe.dy));
    if (probe.inside) {
      EXPECT_LT(level, 40) << "inside the cursor at offset " << probe.dx << "," << probe.dy;
    } else {
      EXPECT_GT(level, 215) << "outside the cursor at offset " << probe.dx << "," << probe.dy;
    }
  }
}

TEST_F(ScreenCapture, HiddenCursorLeavesTheFrameClean) {
  const auto frame = [] {
    const HiddenCursor hidden;
    return capture_frame(PreviewProfile::FullScreen);
  }();
  ASSERT_TRUE(frame.has_value());
  const int cx = kCursorSpot.x * 1600 / 1920;
  const int cy = kCursorSpot.y * 900 / 1080;
  for (const Probe& probe : kCursorProbes) {
    EXPECT_GT(brightness(bgrx_pixel(*frame, cx + probe.dx, cy + probe.dy)), 215)
        << "at offset " << probe.dx << "," << probe.dy;
  }
}

// A bitmap still selected into a DC cannot be deleted, so a handle that outlives the surfaces
// also shows a wrong release order.
TEST_F(ScreenCapture, SurfacesReleaseEveryGdiObject) {
  struct Case {
    const char* name;
    FrameSize target;
    std::optional<CaptureFailure> failure;
  };
  const Case cases[] = {
      {"whole capture", {1600, 900}, std::nullopt},
      {"target bitmap GDI cannot make", {200000, 200000}, CaptureFailure::FrameObjectsUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<HGDIOBJ> made;
    {
      CaptureSurfaces surfaces;
      ASSERT_EQ(open_capture_surfaces(surfaces, kTestScreen, c.target), c.failure);
      for (const HGDIOBJ object :
           {static_cast<HGDIOBJ>(surfaces.source_dc.get()), static_cast<HGDIOBJ>(surfaces.target_dc.get()),
            static_cast<HGDIOBJ>(surfaces.source_bitmap.get()), static_cast<HGDIOBJ>(surfaces.target_bitmap.get())}) {
        if (object != nullptr) made.push_back(object);
      }
      if (!c.failure) {
        EXPECT_TRUE(copy_screen(surfaces));
        EXPECT_TRUE(scale_frame(surfaces));
        EXPECT_TRUE(read_back(surfaces).has_value());
      }
    }
    EXPECT_GE(made.size(), 3u);
    for (const HGDIOBJ object : made) EXPECT_EQ(GetObjectType(object), 0u) << "still alive: " << object;
  }
}

}  // namespace
}  // namespace brelmo
