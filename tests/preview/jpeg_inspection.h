// Test helper: takes a JPEG apart with libjpeg and a marker walk, so tests can check what the
// encoder wrote (segments, JFIF fields, sampling, tables) and what the pixels decode to.
#pragma once

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include <jpeglib.h>

namespace brelmo::testing {

struct JpegInspection {
  bool decoded = false;
  int width = 0;
  int height = 0;
  int components = 0;
  std::vector<std::uint8_t> rgb;  // decoded pixels, 3 bytes each, top-down

  std::vector<std::uint8_t> markers;  // marker codes from SOI up to and including SOS
  bool progressive = false;
  unsigned restart_interval = 0;
  std::array<int, 3> h_sampling{};
  std::array<int, 3> v_sampling{};
  std::array<int, 3> quant_table_of_component{};
  std::array<std::array<std::uint16_t, 64>, 2> quant_tables{};  // natural (row-major) order
  // bits[1..16] of the DC tables 0 and 1, then the AC tables 0 and 1.
  std::array<std::array<std::uint8_t, 17>, 4> huffman_bits{};
};

// Segment markers in file order; stops after SOS (the entropy-coded data follows).
inline std::vector<std::uint8_t> walk_markers(std::span<const std::uint8_t> jpeg) {
  std::vector<std::uint8_t> markers;
  if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return markers;
  markers.push_back(0xD8);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    markers.push_back(marker);
    if (marker == 0xDA) break;
    at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  }
  return markers;
}

namespace detail {

struct DecoderErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
};

[[noreturn]] inline void decoder_error_exit(j_common_ptr cinfo) {
  std::longjmp(static_cast<DecoderErrors*>(cinfo->client_data)->jump, 1);
}

inline void decoder_quiet(j_common_ptr) {}

inline bool decode_into(jpeg_decompress_struct& cinfo, std::span<const std::uint8_t> jpeg, JpegInspection& out) {
  if (setjmp(static_cast<DecoderErrors*>(cinfo.client_data)->jump) != 0) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  out.width = static_cast<int>(cinfo.image_width);
  out.height = static_cast<int>(cinfo.image_height);
  out.components = cinfo.num_components;
  out.progressive = cinfo.progressive_mode != 0;
  out.restart_interval = cinfo.restart_interval;
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    out.h_sampling[c] = cinfo.comp_info[c].h_samp_factor;
    out.v_sampling[c] = cinfo.comp_info[c].v_samp_factor;
    out.quant_table_of_component[c] = cinfo.comp_info[c].quant_tbl_no;
  }
  for (int t = 0; t < 2; ++t) {
    if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
    for (int i = 0; i < 64; ++i) out.quant_tables[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
  }
  JHUFF_TBL* huffman[4] = {cinfo.dc_huff_tbl_ptrs[0], cinfo.dc_huff_tbl_ptrs[1], cinfo.ac_huff_tbl_ptrs[0],
                           cinfo.ac_huff_tbl_ptrs[1]};
  for (int t = 0; t < 4; ++t) {
    if (huffman[t] == nullptr) continue;
    for (int i = 0; i < 17; ++i) out.huffman_bits[t][i] = huffman[t]->bits[i];
  }
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  out.rgb.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace detail

inline JpegInspection inspect_jpeg(std::span<const std::uint8_t> jpeg) {
  JpegInspection out;
  out.markers = walk_markers(jpeg);
  detail::DecoderErrors errors;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = detail::decoder_error_exit;
  errors.manager.output_message = detail::decoder_quiet;
  cinfo.client_data = &errors;
  out.decoded = detail::decode_into(cinfo, jpeg, out);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace brelmo::testing
