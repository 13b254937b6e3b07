#include "preview/jpeg_encoder.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <new>

#include <jpeglib.h>
// After jpeglib.h, which it builds on.
#include <jerror.h>

namespace brelmo {

namespace {

// Both ladders in one table: Default uses the first three entries, FullScreen the last four.
constexpr std::array<std::uint8_t, 7> kQualityTable{65, 50, 35, 80, 75, 70, 65};

constexpr std::size_t kFirstOutputChunk = 64 * 1024;
constexpr JDIMENSION kRowsPerWrite = 16;

// libjpeg reports errors by calling error_exit, which must not return: it jumps back to the
// setjmp in compress(). Only trivially destructible objects live in the frames it skips.
struct EncoderState {
  jpeg_error_mgr errors{};
  jpeg_destination_mgr destination{};
  std::jmp_buf jump{};
  std::vector<std::uint8_t> output;
};

// Compression and error callbacks get different views of the same struct; both carry client_data.
template <typename Info>
EncoderState& state_of(Info* cinfo) {
  return *static_cast<EncoderState*>(cinfo->client_data);
}

[[noreturn]] void jump_out(j_common_ptr cinfo) { std::longjmp(state_of(cinfo).jump, 1); }

void ignore_message(j_common_ptr) {}

void start_output(j_compress_ptr cinfo) {
  EncoderState& state = state_of(cinfo);
  state.destination.next_output_byte = state.output.data();
  state.destination.free_in_buffer = state.output.size();
}

// Called when the buffer is full: double it and go on writing behind the old end.
boolean grow_output(j_compress_ptr cinfo) {
  EncoderState& state = state_of(cinfo);
  const std::size_t used = state.output.size();
  bool grown = false;
  try {
    state.output.resize(used * 2);
    grown = true;
  } catch (const std::bad_alloc&) {
  }
  if (!grown) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
  state.destination.next_output_byte = state.output.data() + used;
  state.destination.free_in_buffer = state.output.size() - used;
  return TRUE;
}

void finish_output(j_compress_ptr cinfo) {
  EncoderState& state = state_of(cinfo);
  state.output.resize(state.output.size() - state.destination.free_in_buffer);
}

void apply_settings(jpeg_compress_struct& cinfo, const CapturedFrame& frame, int quality) {
  cinfo.image_width = static_cast<JDIMENSION>(frame.width);
  cinfo.image_height = static_cast<JDIMENSION>(frame.height);
  if (frame.layout == PixelLayout::Bgrx) {
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
  } else {
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
  }
  jpeg_set_defaults(&cinfo);  // YCbCr, standard Huffman tables, no restarts, JFIF header
  jpeg_set_quality(&cinfo, quality, TRUE);
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.optimize_coding = FALSE;
  cinfo.restart_interval = 0;
  cinfo.restart_in_rows = 0;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.write_Adobe_marker = FALSE;
}

// Runs one whole compression; false when libjpeg reported an error.
bool compress(jpeg_compress_struct& cinfo, const CapturedFrame& frame, int quality) {
  if (setjmp(state_of(&cinfo).jump) != 0) return false;
  jpeg_create_compress(&cinfo);
  cinfo.dest = &state_of(&cinfo).destination;
  apply_settings(cinfo, frame, quality);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * bytes_per_pixel(frame.layout);
  // libjpeg's row type is not const, but the encoder only reads the rows.
  auto* pixels = const_cast<JSAMPLE*>(frame.pixels.data());
  JSAMPROW rows[kRowsPerWrite];
  while (cinfo.next_scanline < cinfo.image_height) {
    const JDIMENSION count = std::min(kRowsPerWrite, cinfo.image_height - cinfo.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) rows[i] = pixels + (cinfo.next_scanline + i) * row_bytes;
    jpeg_write_scanlines(&cinfo, rows, count);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

}  // namespace

std::span<const std::uint8_t> quality_ladder(PreviewProfile profile) {
  const std::span<const std::uint8_t> table(kQualityTable);
  return profile == PreviewProfile::FullScreen ? table.subspan(3, 4) : table.subspan(0, 3);
}

std::optional<std::vector<std::uint8_t>> encode_jpeg(const CapturedFrame& frame, int quality) {
  if (!has_consistent_size(frame) || quality < 1 || quality > 100) return std::nullopt;
  EncoderState state;
  // Sized so that most frames never make the encoder ask for more room.
  state.output.resize(std::max(kFirstOutputChunk, frame.pixels.size() / 8));

  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&state.errors);
  state.errors.error_exit = jump_out;
  state.errors.output_message = ignore_message;
  cinfo.client_data = &state;
  state.destination.init_destination = start_output;
  state.destination.empty_output_buffer = grow_output;
  state.destination.term_destination = finish_output;

  const bool encoded = compress(cinfo, frame, quality);
  jpeg_destroy_compress(&cinfo);
  if (!encoded) return std::nullopt;
  return std::move(state.output);
}

Result<EncodedFrame, EncodeFailure> encode_frame(const CapturedFrame& frame, PreviewProfile profile) {
  for (const std::uint8_t quality : quality_ladder(profile)) {
    std::optional<std::vector<std::uint8_t>> jpeg = encode_jpeg(frame, quality);
    if (!jpeg) return fail(EncodeFailure::EncodingFailed);
    if (jpeg->size() <= kMaxFrameJpegBytes) return EncodedFrame{std::move(*jpeg), frame.width, frame.height};
  }
  return fail(EncodeFailure::FrameTooLarge);
}

}  // namespace brelmo
