// Preview frame benchmark: draws a screen-filling window (a desktop-like scene, then noise),
// and times every stage of the frame pipeline on the real screen, per profile, reporting
// medians. It also times variants of the pipeline side by side and says whether each gives
// the same pixels or JPEG bytes as the production path.
// Usage: preview_bench.exe [frames per measurement, default 20]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// After <cstdio>: jpeglib.h uses FILE without declaring it.
#include <jpeglib.h>

#include "preview/capture.h"
#include "preview/capture_stages_win32.h"
#include "preview/frame_pipeline.h"
#include "preview/jpeg_encoder.h"

// libjpeg-turbo's own SIMD dispatch (global in the static library, not in its headers).
extern "C" unsigned int jpeg_simd_cpu_support(void);
extern "C" int jsimd_can_rgb_ycc(void);
extern "C" int jsimd_can_h2v2_downsample(void);
extern "C" int jsimd_can_fdct_islow(void);
extern "C" int jsimd_can_quantize(void);
extern "C" int jsimd_can_huff_encode_one_block(void);

namespace brelmo {
namespace {

using BenchClock = std::chrono::steady_clock;

// Returns the milliseconds elapsed since start as a fraction, so sub-millisecond stages still show
// up in the medians.
double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// Takes the vector by value, so sorting leaves the caller's samples in their recorded order.
// Example: {3, 1, 2} sorts to {1, 2, 3} and gives 2; {4, 1, 3, 2} sorts to {1, 2, 3, 4} and gives
// (2 + 3) / 2 = 2.5. An empty vector gives 0, which is what a stage that never ran reports.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// ---- screen content -------------------------------------------------------------------------

enum class Content { Realistic, Noisy };
// Read by content_window_proc on each WM_PAINT and set by show_content before it repaints, so the
// window always draws the scene chosen last.
Content g_content = Content::Realistic;
// Filled once in run with screen width × height × 4 bytes. The noisy paint blits it over the whole
// client area, which matches the screen because the window covers the screen.
std::vector<std::uint8_t> g_noise;  // BGRX, whole screen

// The pixel buffer must hold width × height × 4 bytes, with the top row first, as
// top_down_bgrx_info describes.
void blit_bgrx(HDC dc, int x, int y, int width, int height, const std::uint8_t* pixels) {
  const BITMAPINFO info = top_down_bgrx_info({width, height});
  SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height),
                    pixels, &info, DIB_RGB_COLORS);
}

// The brush is made for this one fill and held by UniqueBrush only for the length of the call.
void fill(HDC dc, RECT rect, COLORREF colour) {
  const UniqueBrush brush(CreateSolidBrush(colour));
  FillRect(dc, &rect, brush.get());
}

// A negative height asks GDI for that character height in pixels rather than that cell height. The
// previous font is selected back before the new font leaves scope, so the DC never keeps a font
// object that is being released.
void text(HDC dc, int x, int y, int size, const wchar_t* face, COLORREF colour, const std::wstring& line) {
  const UniqueFont font(CreateFontW(-size, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, face));
  const HGDIOBJ previous = SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  TextOutW(dc, x, y, line.c_str(), static_cast<int>(line.size()));
  SelectObject(dc, previous);
}

// A desktop: wallpaper gradient, a photo, three application windows with text, a taskbar.
void paint_realistic(HDC dc, int width, int height) {
  // Paints the wallpaper in 4-pixel bands whose colour climbs with y. For example, with height
  // 1080 the band at y = 540 is RGB(20 + 30, 60 + 40, 120 + 50) = RGB(50, 100, 170).
  for (int y = 0; y < height; y += 4) {
    fill(dc, {0, y, width, y + 4}, RGB(20 + y * 60 / height, 60 + y * 80 / height, 120 + y * 100 / height));
  }
  // The photo is 2/5 of the screen on each side. Its fourth byte per pixel stays 0 from the
  // vector's zero fill.
  const int photo_w = width * 2 / 5;
  const int photo_h = height * 2 / 5;
  std::vector<std::uint8_t> photo(static_cast<std::size_t>(photo_w) * photo_h * 4);
  // The fixed seed makes every run paint the same grain, so frame sizes and JPEG bytes are
  // comparable between runs.
  std::uint32_t seed = 12345;
  for (int y = 0; y < photo_h; ++y) {
    for (int x = 0; x < photo_w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The top 4 bits of the generator, minus 8, give grain from -8 to 7, which is added to each
      // channel before clamping to 0..255.
      const int grain = static_cast<int>(seed >> 28) - 8;
      std::uint8_t* p = &photo[(static_cast<std::size_t>(y) * photo_w + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::clamp(110 + static_cast<int>(60 * std::sin(x / 37.0)) + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(
          std::clamp(120 + static_cast<int>(70 * std::cos(y / 23.0 + x / 90.0)) + grain, 0, 255));
      p[2] =
          static_cast<std::uint8_t>(std::clamp(140 + static_cast<int>(80 * std::sin((x + y) / 51.0)) + grain, 0, 255));
    }
  }
  // Placed 1/20 of the width in and 1/12 of the height down.
  blit_bgrx(dc, width / 20, height / 12, photo_w, photo_h, photo.data());

  // The body lines cycle through these faces by window and line number, so each window mixes three
  // fonts.
  const wchar_t* faces[] = {L"Tahoma", L"Arial", L"Courier New"};
  // Three half-screen windows, each shifted right by width/9 and down by height/10 from the one
  // before. Each is drawn over the previous, so they overlap like stacked application windows.
  for (int w = 0; w < 3; ++w) {
    const RECT frame{width / 3 + w * width / 9, height / 6 + w * height / 10, width / 3 + w * width / 9 + width / 2,
                     height / 6 + w * height / 10 + height / 2};
    fill(dc, frame, RGB(250, 250, 250));
    // A 30-pixel title bar whose blue component drops by 30 per window: 180, 150, 120.
    fill(dc, {frame.left, frame.top, frame.right, frame.top + 30}, RGB(40, 90, 180 - w * 30));
    text(dc, frame.left + 10, frame.top + 6, 16, L"Tahoma", RGB(255, 255, 255), L"Dokument " + std::to_wstring(w + 1));
    // Twenty-two lines at a 22-pixel pitch. Sizes cycle through 13, 15 and 17, and the text
    // includes non-ASCII letters, which exercises font rendering and anti-aliasing.
    for (int line = 0; line < 22; ++line) {
      text(dc, frame.left + 14, frame.top + 40 + line * 22, 13 + (line % 3) * 2, faces[(w + line) % 3],
           RGB(20 * (line % 4), 20, 30),
           L"Zażółć gęślą jaźń " + std::to_wstring(line * 137 + w) + L" — lorem ipsum dolor sit amet, consectetur");
    }
    // Six 30-pixel circles, 36 pixels apart, run leftward from the window's bottom-right corner.
    // Each has its own brush, which is deselected before the brush is released.
    for (int icon = 0; icon < 6; ++icon) {
      const UniqueBrush brush(CreateSolidBrush(RGB(40 * icon, 200 - 30 * icon, 90 + 25 * icon)));
      const HGDIOBJ previous = SelectObject(dc, brush.get());
      Ellipse(dc, frame.right - 40 - icon * 36, frame.bottom - 40, frame.right - 10 - icon * 36, frame.bottom - 10);
      SelectObject(dc, previous);
    }
  }
  // A 40-pixel taskbar along the bottom edge, with a line of text in it.
  fill(dc, {0, height - 40, width, height}, RGB(32, 32, 36));
  text(dc, 12, height - 30, 15, L"Tahoma", RGB(230, 230, 230), L"Start   Przeglądarka   Poczta   Zadania   12:34");
}

// Paints in client coordinates from (0, 0). The noisy scene relies on g_noise being exactly
// client.right × client.bottom pixels.
LRESULT CALLBACK content_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(window, &paint);
    RECT client;
    GetClientRect(window, &client);
    if (g_content == Content::Noisy) {
      blit_bgrx(dc, 0, 0, client.right, client.bottom, g_noise.data());
    } else {
      paint_realistic(dc, client.right, client.bottom);
    }
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Dispatches every queued message and then sleeps 10 ms until the deadline has passed. The body
// runs at least once, even for 0 ms.
void pump_messages_for(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  do {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  } while (GetTickCount64() < end);
}

// UpdateWindow sends WM_PAINT at once with the new g_content. The cursor is parked at the screen
// centre so that draw_cursor puts it in the same place in every frame. The 800 ms of pumping lets
// the screen settle before any measurement.
void show_content(HWND window, Content content) {
  g_content = content;
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2);
  pump_messages_for(800);
  SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

// ---- production path, stage by stage ----------------------------------------------------------

struct StageTimes {
  // Each vector gets one sample per frame from run_stages or run, and median reduces it later. If
  // opening the surfaces fails, run_stages pushes none of its stage samples for that frame, so
  // vectors can be shorter than the frame count.
  std::vector<double> objects, copy, cursor, scaling, read_back, cleanup, encode, conversion, encode_rgb, whole;
  // JPEG sizes are kept as doubles so the same median helper gives the typical frame size.
  std::vector<double> jpeg_bytes;
  // Counts frames where the RGB and BGRX encodings differ in bytes or either one fails.
  int rgb_mismatches = 0;
};

// Holds the last captured frame and its production JPEG, which the report uses for the frame size
// and to work out the quality that was used.
struct StagedFrame {
  CapturedFrame frame;
  std::vector<std::uint8_t> jpeg;
};

// Runs the production capture stage by stage, with a clock around each stage. It returns an empty
// StagedFrame when open_capture_surfaces reports a failure (it returns a value only then) or when
// read-back yields nothing.
StagedFrame run_stages(FrameSize screen, PreviewProfile profile, StageTimes& times) {
  const FrameSize target = target_frame_size(screen, profile);
  StagedFrame out;
  auto start = BenchClock::now();
  // Held by unique_ptr so that reset() below can time the release of the GDI objects as its own
  // stage.
  auto surfaces = std::make_unique<CaptureSurfaces>();
  if (open_capture_surfaces(*surfaces, screen, target)) return out;
  times.objects.push_back(ms_since(start));
  start = BenchClock::now();
  copy_screen(*surfaces);
  times.copy.push_back(ms_since(start));
  start = BenchClock::now();
  // The cursor is drawn onto the full-size source before scaling, as in the production order, so
  // it is shrunk along with the screen.
  draw_cursor(surfaces->source_dc.get());
  times.cursor.push_back(ms_since(start));
  start = BenchClock::now();
  scale_frame(*surfaces);
  times.scaling.push_back(ms_since(start));
  start = BenchClock::now();
  auto pixels = read_back(*surfaces);
  times.read_back.push_back(ms_since(start));
  start = BenchClock::now();
  // Releases the surfaces after read-back has copied the pixels out, so the stage called cleanup
  // is the cost of destroying them.
  surfaces.reset();
  times.cleanup.push_back(ms_since(start));
  if (!pixels) return out;
  // From here on, out.frame holds the scaled BGRX pixels. The same frame feeds the production
  // encoder and both comparison encodes.
  out.frame = {target.width, target.height, PixelLayout::Bgrx, std::move(*pixels)};

  start = BenchClock::now();
  // encode_frame picks its own quality for the profile. quality_used later finds which rung of the
  // ladder matches the byte size it produced.
  auto encoded = encode_frame(out.frame, profile);
  times.encode.push_back(ms_since(start));
  if (encoded) out.jpeg = std::move(encoded->jpeg);
  times.jpeg_bytes.push_back(static_cast<double>(out.jpeg.size()));

  // The path the BGRX input replaces: convert to RGB, then encode at the same quality.
  start = BenchClock::now();
  CapturedFrame rgb{target.width, target.height, PixelLayout::Rgb, bgrx_to_rgb(out.frame.pixels)};
  times.conversion.push_back(ms_since(start));
  // Both comparison encodes use the first rung of the profile's ladder, so they differ only in
  // input layout, whatever quality encode_frame settled on.
  const int quality = quality_ladder(profile)[0];
  start = BenchClock::now();
  const auto rgb_jpeg = encode_jpeg(rgb, quality);
  times.encode_rgb.push_back(ms_since(start));
  // Encoded again outside any timer, only to compare bytes with the RGB encode at the same
  // quality.
  const auto bgrx_jpeg = encode_jpeg(out.frame, quality);
  // Failure of either encode also counts, so a frame that cannot be encoded never passes as
  // identical.
  if (!rgb_jpeg || !bgrx_jpeg || *rgb_jpeg != *bgrx_jpeg) ++times.rgb_mismatches;
  return out;
}

// ---- variants ------------------------------------------------------------------------------

struct Bits {
  // pixels points into the bitmap's memory for a DIB section. It stays nullptr for a compatible
  // bitmap, which has no directly addressable memory.
  UniqueBitmap bitmap;
  void* pixels = nullptr;
};

// CreateDIBSection fills bits.pixels. On failure the bitmap is empty.
Bits make_dib_section(HDC screen, FrameSize size) {
  const BITMAPINFO info = top_down_bgrx_info(size);
  Bits bits;
  bits.bitmap.reset(CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits.pixels, nullptr, 0));
  return bits;
}

// The same GDI sequence with DIB sections for the source and/or target bitmap; the target's
// pixels are then copied straight out of its memory instead of through GetDIBits.
std::vector<std::uint8_t> capture_with_dib_sections(FrameSize screen, FrameSize target, bool dib_source,
                                                    bool dib_target) {
  // A separate source DC and target DC are needed because each can hold only one bitmap at a time.
  // The screen DC is used only to make compatible objects and as the BitBlt source.
  const WindowDc screen_dc(nullptr);
  const UniqueMemoryDc source_dc(CreateCompatibleDC(screen_dc.get()));
  const UniqueMemoryDc target_dc(CreateCompatibleDC(screen_dc.get()));
  Bits source = dib_source ? make_dib_section(screen_dc.get(), screen)
                           : Bits{UniqueBitmap(CreateCompatibleBitmap(screen_dc.get(), screen.width, screen.height))};
  Bits target_bits = dib_target
                         ? make_dib_section(screen_dc.get(), target)
                         : Bits{UniqueBitmap(CreateCompatibleBitmap(screen_dc.get(), target.width, target.height))};
  // The output is 4 bytes per target pixel, with rows tightly packed. 32-bit rows are always
  // DWORD-aligned, so there is no row padding.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(target.width) * target.height * 4);
  {
    const ScopedSelect source_selection(source_dc.get(), source.bitmap.get());
    // CAPTUREBLT also copies layered windows, which a plain SRCCOPY from the screen DC can miss.
    BitBlt(source_dc.get(), 0, 0, screen.width, screen.height, screen_dc.get(), 0, 0, SRCCOPY | CAPTUREBLT);
    draw_cursor(source_dc.get());
    const ScopedSelect target_selection(target_dc.get(), target_bits.bitmap.get());
    // HALFTONE averages source pixels when shrinking. After choosing it, the brush origin has to
    // be set, or the halftone pattern can be misaligned.
    SetStretchBltMode(target_dc.get(), HALFTONE);
    SetBrushOrgEx(target_dc.get(), 0, 0, nullptr);
    StretchBlt(target_dc.get(), 0, 0, target.width, target.height, source_dc.get(), 0, 0, screen.width, screen.height,
               SRCCOPY);
    // GDI may batch drawing calls. Flushing makes sure the StretchBlt has finished before the DIB
    // section's memory is read directly below.
    GdiFlush();
  }
  // The selections end with the block above, so the target bitmap is no longer selected into a DC
  // when GetDIBits reads it.
  if (dib_target) {
    // A DIB section from top_down_bgrx_info has the same top-down BGRX layout that GetDIBits would
    // produce, so a plain byte copy gives the same buffer.
    std::memcpy(pixels.data(), target_bits.pixels, pixels.size());
  } else {
    BITMAPINFO info = top_down_bgrx_info(target);
    GetDIBits(screen_dc.get(), target_bits.bitmap.get(), 0, static_cast<UINT>(target.height), pixels.data(), &info,
              DIB_RGB_COLORS);
  }
  return pixels;
}

// Keeps one set of surfaces for all frames: only the copy, cursor, scaling and read-back run
// per frame (the target bitmap is selected again before each scaling).
struct ReusedCapture {
  // Opened once by run. open records whether that succeeded, and capture_reusing is called only
  // when it did.
  CaptureSurfaces surfaces;
  // Set from open_capture_surfaces having returned no value, which is how that function signals
  // success.
  bool open = false;
};

std::vector<std::uint8_t> capture_reusing(ReusedCapture& reused) {
  CaptureSurfaces& s = reused.surfaces;
  // Emplaces the selection only when it is empty, so each frame starts with the target bitmap in
  // target_dc whatever state the previous read-back left.
  if (!s.target_selection) s.target_selection.emplace(s.target_dc.get(), s.target_bitmap.get());
  copy_screen(s);
  draw_cursor(s.source_dc.get());
  scale_frame(s);
  auto pixels = read_back(s);
  // A failed read-back gives an empty vector, which same_pixels never matches against a non-empty
  // reference.
  return pixels ? std::move(*pixels) : std::vector<std::uint8_t>{};
}

// Assumes both sizes are multiples of 4, which holds for BGRX buffers. Two empty buffers compare
// as equal.
bool same_pixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i += 4) {  // the fourth byte carries nothing
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) return false;
  }
  return true;
}

// production_ms and variant_ms are medians over the same frames. identical holds only if the
// variant and production both matched the reference on every frame.
struct VariantResult {
  std::string name;
  double production_ms;
  double variant_ms;
  bool identical;
};

// Change is relative to production. For example, 10 ms against 8 ms prints -20.0 %. A production
// median of 0 prints 0.0 rather than dividing by zero.
void print_variant(const VariantResult& v) {
  std::printf("  %-56s %8.2f ms   %8.2f ms   %+6.1f %%   %s\n", v.name.c_str(), v.production_ms, v.variant_ms,
              v.production_ms > 0 ? (v.variant_ms - v.production_ms) * 100 / v.production_ms : 0.0,
              v.identical ? "identical" : "DIFFERENT");
}

// ---- report ------------------------------------------------------------------------------

const char* content_name(Content c) { return c == Content::Noisy ? "noisy" : "realistic"; }
// Any profile other than FullScreen is printed as Default.
const char* profile_name(PreviewProfile p) { return p == PreviewProfile::FullScreen ? "FullScreen" : "Default"; }

// Re-encodes the frame at each rung of the ladder and returns the first quality whose output has
// exactly the recorded byte size. It returns 0 when none matches, for instance when the production
// encode failed and bytes is 0.
int quality_used(const CapturedFrame& frame, PreviewProfile profile, std::size_t bytes) {
  for (const std::uint8_t quality : quality_ladder(profile)) {
    const auto jpeg = encode_jpeg(frame, quality);
    if (jpeg && jpeg->size() == bytes) return quality;
  }
  return 0;
}

// Bit 0x80 is read as AVX2 and bit 0x08 as SSE2. JSIMD_FORCENONE is tested only for presence, and
// it overrides both in the summary.
void print_simd_support() {
  const unsigned flags = jpeg_simd_cpu_support();
  const char* simd = std::getenv("JSIMD_FORCENONE") ? "none (JSIMD_FORCENONE)"
                     : (flags & 0x80)               ? "AVX2"
                     : (flags & 0x08)               ? "SSE2"
                                                    : "none";
  std::printf("libjpeg-turbo %d: CPU SIMD flags 0x%02x (SSE2 %s, AVX2 %s); widest path used: %s\n",
              LIBJPEG_TURBO_VERSION_NUMBER, flags, flags & 0x08 ? "yes" : "no", flags & 0x80 ? "yes" : "no", simd);
  std::printf(
      "  SIMD in use for: colour conversion %s, 2x2 downsampling %s, forward DCT %s, quantisation %s, "
      "Huffman encoding %s (SSE2 only)\n",
      jsimd_can_rgb_ycc() ? "yes" : "no", jsimd_can_h2v2_downsample() ? "yes" : "no",
      jsimd_can_fdct_islow() ? "yes" : "no", jsimd_can_quantize() ? "yes" : "no",
      jsimd_can_huff_encode_one_block() ? "yes" : "no");
}

void run(int frames) {
  // The primary screen size sets the window size, the noise buffer and the full-size source of
  // every capture.
  const FrameSize screen = primary_screen_size();
  std::printf("screen %dx%d, %d frames per measurement, medians in ms\n", screen.width, screen.height, frames);
  print_simd_support();

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = content_window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = L"BrelmoPreviewBench";
  RegisterClassExW(&window_class);
  // A topmost borderless window covering the whole screen, so every capture sees only the bench
  // scene.
  const HWND window =
      CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"Brelmo preview bench", WS_POPUP | WS_VISIBLE, 0, 0,
                      screen.width, screen.height, nullptr, nullptr, window_class.hInstance, nullptr);
  // Brings the bench window to the front so the captured screen shows its content.
  SetForegroundWindow(window);
  g_noise.resize(static_cast<std::size_t>(screen.width) * screen.height * 4);
  // A fixed seed with the 13/7/17 shift triple, which is a xorshift generator. It gives the same
  // noise every run, and each byte takes bits 32 to 39 of the state.
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (auto& byte : g_noise) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    byte = static_cast<std::uint8_t>(seed >> 32);
  }

  std::printf(
      "\n| source | content | profile | frame | objects | screen copy | cursor | scaling | read-back | "
      "cleanup | encoding (BGRX) | conversion | encoding (RGB) | bytes/frame | quality | whole frame | "
      "unavoidable parts | overhead |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::vector<VariantResult> variants;
  // Realistic content runs first, so the variants below are measured on the desktop-like scene
  // while it is on screen.
  for (const Content content : {Content::Realistic, Content::Noisy}) {
    show_content(window, content);
    for (const PreviewProfile profile : {PreviewProfile::Default, PreviewProfile::FullScreen}) {
      StageTimes times;
      StagedFrame last;
      // Each frame runs the staged path and then the whole take_frame, which yields paired samples
      // under the same screen content.
      for (int i = 0; i < frames; ++i) {
        last = run_stages(screen, profile, times);
        const auto start = BenchClock::now();
        const auto whole = take_frame(profile);
        times.whole.push_back(ms_since(start));
        if (!whole) std::printf("take_frame failed\n");
      }
      // The sum of the production stage medians only. The conversion and RGB encode are comparison
      // work that take_frame does not do.
      const double parts = median(times.objects) + median(times.copy) + median(times.cursor) + median(times.scaling) +
                           median(times.read_back) + median(times.cleanup) + median(times.encode);
      // Overhead compares take_frame with the sum of its parts. For example, a whole of 30 ms
      // against parts of 25 ms gives +20.0 %.
      const double whole = median(times.whole);
      std::printf(
          "| %dx%d | %s | %s | %dx%d | %.2f | %.1f | %.2f | %.1f | %.2f | %.2f | %.2f | %.2f | %.2f | "
          "%.0f | %d | %.1f | %.1f | %+.1f %% |\n",
          screen.width, screen.height, content_name(content), profile_name(profile), last.frame.width,
          last.frame.height, median(times.objects), median(times.copy), median(times.cursor), median(times.scaling),
          median(times.read_back), median(times.cleanup), median(times.encode), median(times.conversion),
          median(times.encode_rgb), median(times.jpeg_bytes), quality_used(last.frame, profile, last.jpeg.size()),
          whole, parts, (whole - parts) * 100 / parts);
      // Printed only when at least one frame's BGRX and RGB encodes differed.
      if (times.rgb_mismatches != 0)
        std::printf("  BGRX and RGB input gave different JPEG bytes %d times\n", times.rgb_mismatches);

      // Variants are measured only on the realistic scene. The noisy pass reports just the
      // production stages.
      if (content != Content::Realistic) continue;
      // Variants, side by side with the production path on the same still screen.
      const FrameSize target = target_frame_size(screen, profile);
      ReusedCapture reused;
      // If opening fails, the reuse variant returns empty pixels on every frame and is reported as
      // DIFFERENT.
      reused.open = !open_capture_surfaces(reused.surfaces, screen, target).has_value();
      // Each variant keeps its own samples and a running flag that turns false at the first frame
      // whose pixels differ from the reference.
      struct Variant {
        std::string name;
        std::function<std::vector<std::uint8_t>()> capture;
        std::vector<double> ms;
        bool identical = true;
      };
      // Captures through the production capture_frame. A failed capture yields an empty vector.
      const auto production_capture = [&] {
        auto frame = capture_frame(profile);
        return frame ? std::move(frame->pixels) : std::vector<std::uint8_t>{};
      };
      // runs[0] must stay the production entry: the medians and identical flags below treat index
      // 0 as the baseline.
      Variant runs[] = {
          {"production", production_capture, {}},
          {"GDI objects reused across frames",
           [&] { return reused.open ? capture_reusing(reused) : std::vector<std::uint8_t>{}; },
           {}},
          {"target DIB section, no GetDIBits",
           [&] { return capture_with_dib_sections(screen, target, false, true); },
           {}},
          {"source DIB section", [&] { return capture_with_dib_sections(screen, target, true, false); }, {}},
          {"source and target DIB sections", [&] { return capture_with_dib_sections(screen, target, true, true); }, {}},
      };
      // The reference is taken once before timing. Every capture is compared with it, which
      // assumes the still screen does not change during the runs.
      const std::vector<std::uint8_t> reference = production_capture();
      constexpr int kRuns = static_cast<int>(std::size(runs));
      for (int i = 0; i < frames; ++i) {
        // With 5 variants, frame 0 runs 0..4, frame 1 runs 1, 2, 3, 4, 0, and so on. This spreads
        // cache and GDI warm-up effects evenly over the variants.
        for (int k = 0; k < kRuns; ++k) {  // rotated, so that no variant always runs after the same one
          Variant& v = runs[(i + k) % kRuns];
          const auto start = BenchClock::now();
          const std::vector<std::uint8_t> pixels = v.capture();
          v.ms.push_back(ms_since(start));
          v.identical = v.identical && same_pixels(reference, pixels);
        }
      }
      // The production median comes from the same rotated runs, so the baseline shares conditions
      // with each variant.
      const double production = median(runs[0].ms);
      const std::string prefix = std::string(profile_name(profile)) + ": ";
      // Starts at 1 because entry 0 is the baseline itself.
      for (int k = 1; k < kRuns; ++k) {
        // Including runs[0].identical means that if production itself drifted from the reference,
        // no variant is reported as identical.
        variants.push_back(
            {prefix + runs[k].name, production, median(runs[k].ms), runs[k].identical && runs[0].identical});
      }
      // Encoding: BGRX straight into the encoder (production) against conversion + RGB encoding.
      variants.push_back({prefix + "RGB copy + RGB encoding instead of BGRX encoding", median(times.encode),
                          median(times.conversion) + median(times.encode_rgb), times.rgb_mismatches == 0});
    }
  }
  std::printf("\nvariants on the realistic screen (capture only, encoding excluded unless named):\n");
  std::printf("  %-56s %11s   %11s   %8s\n", "variant", "production", "variant", "change");
  for (const VariantResult& v : variants) print_variant(v);
  // Destroying the window takes the bench scene off the screen. No message loop is needed
  // afterwards because the program exits.
  DestroyWindow(window);
}

}  // namespace
}  // namespace brelmo

int main(int argc, char** argv) {
  // Anything below 3 is raised to 3, so a non-numeric argument (which atoi reads as 0) or "1" runs
  // 3 frames, enough for a median of more than one sample.
  const int frames = argc > 1 ? std::max(3, std::atoi(argv[1])) : 20;
  brelmo::run(frames);
  return 0;
}
