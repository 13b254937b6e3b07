/*
 * Computes a SHA-1 digest in one pass: the message's whole 64-byte blocks go straight to compress,
 * then the remainder is copied into a local tail buffer, padded and compressed as one or two
 * further blocks. compress folds each block into the five-word state that sha1 starts from the
 * standard initial values, and the final state is written out big-endian as the 20-byte digest.
 */
#include "base/sha1.h"

#include <bit>

namespace brelmo {
namespace {

struct Sha1State {
  std::array<std::uint32_t, 5> h{0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
};

// Expands the block's 16 big-endian words into 80 with a one-bit rotation, runs 80 rounds whose
// mixing function and constant change every 20 rounds, then adds the result into the state.
void compress(Sha1State& state, const std::uint8_t* block) {
  std::array<std::uint32_t, 80> w{};
  for (std::size_t t = 0; t < 16; ++t) {
    w[t] = (std::uint32_t{block[4 * t]} << 24) | (std::uint32_t{block[4 * t + 1]} << 16) |
           (std::uint32_t{block[4 * t + 2]} << 8) | std::uint32_t{block[4 * t + 3]};
  }
  for (std::size_t t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  std::uint32_t a = state.h[0], b = state.h[1], c = state.h[2], d = state.h[3], e = state.h[4];
  for (std::size_t t = 0; t < 80; ++t) {
    std::uint32_t f = 0;
    std::uint32_t k = 0;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    const std::uint32_t temp = std::rotl(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = std::rotl(b, 30);
    b = a;
    a = temp;
  }
  state.h[0] += a;
  state.h[1] += b;
  state.h[2] += c;
  state.h[3] += d;
  state.h[4] += e;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> data) {
  Sha1State state;
  std::size_t offset = 0;
  for (; offset + 64 <= data.size(); offset += 64) compress(state, data.data() + offset);

  // Padding: 0x80, zeros, then the message length in bits as a 64-bit big-endian number;
  // one or two final blocks depending on how much room the tail leaves.
  std::array<std::uint8_t, 128> tail{};
  const std::size_t rest = data.size() - offset;
  for (std::size_t i = 0; i < rest; ++i) tail[i] = data[offset + i];
  tail[rest] = 0x80;
  // The tail must hold the leftover bytes, the 0x80 marker and 8 length bytes: 55 leftover bytes
  // fit in 64 (55+1+8), while 56 need 128.
  const std::size_t tail_size = rest + 1 + 8 <= 64 ? 64 : 128;
  const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8;
  // Writes the length from the last byte backwards, lowest byte first, which leaves it big-endian.
  for (std::size_t i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
  for (std::size_t block = 0; block < tail_size; block += 64) compress(state, tail.data() + block);

  Sha1Digest digest{};
  for (std::size_t i = 0; i < 5; ++i) {
    digest[4 * i] = static_cast<std::uint8_t>(state.h[i] >> 24);
    digest[4 * i + 1] = static_cast<std::uint8_t>(state.h[i] >> 16);
    digest[4 * i + 2] = static_cast<std::uint8_t>(state.h[i] >> 8);
    digest[4 * i + 3] = static_cast<std::uint8_t>(state.h[i]);
  }
  return digest;
}

Sha1Digest sha1(std::string_view text) {
  return sha1(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace brelmo
