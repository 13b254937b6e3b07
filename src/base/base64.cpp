/*
 * Encodes bytes as padded Base64 text and decodes it back, with one template pair serving both the
 * plain and the secret-buffer variants. The encoder turns each three bytes into four alphabet
 * symbols; the decoder maps symbols through a 256-entry table built at compile time from the same
 * alphabet. The public functions only pick the container, reserve space and turn a failed decode
 * into nullopt.
 */
#include "base/base64.h"

#include <array>

namespace brelmo {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

// Every entry starts as kNotInAlphabet, so any character outside the 64 symbols, "=" included,
// maps to the marker; each symbol's alphabet index then becomes its 6-bit value.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kNotInAlphabet;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecodeTable = make_decode_table();

// Four symbols for each started group of three bytes: 4 bytes give (4+2)/3*4 = 8 characters.
std::size_t encoded_size(std::size_t byte_count) { return (byte_count + 2) / 3 * 4; }

template <typename Text>
void encode_into(std::span<const std::uint8_t> bytes, Text& out) {
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  // One leftover byte gives two symbols and "==", two give three symbols and "=".
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t group = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
  out.push_back(kAlphabet[(group >> 18) & 0x3F]);
  out.push_back(kAlphabet[(group >> 12) & 0x3F]);
  out.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
  out.push_back('=');
}

template <typename Bytes>
bool decode_into(std::string_view text, Bytes& out) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // Only the last two characters are checked for padding; a "=" anywhere earlier fails in the loop
  // because it is not in the table.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  out.reserve(symbols * 3 / 4);

  std::uint32_t group = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    const std::uint8_t value = kDecodeTable[static_cast<unsigned char>(text[i])];
    if (value == kNotInAlphabet) return false;  // also catches a misplaced "="
    group = (group << 6) | value;
    if (i % 4 == 3) {
      out.push_back(static_cast<std::uint8_t>(group >> 16));
      out.push_back(static_cast<std::uint8_t>(group >> 8));
      out.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  // A final group of two symbols carries 8 bits (4 unused), of three symbols 16 bits (2 unused).
  if (padding == 2) {
    // For "QQ==" the group is 16<<6|16 = 1040; its low 4 bits are zero, and 1040>>4 = 0x41 is the
    // one byte.
    if ((group & 0x0F) != 0) return false;
    out.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (padding == 1) {
    if ((group & 0x03) != 0) return false;
    out.push_back(static_cast<std::uint8_t>(group >> 10));
    out.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return true;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(encoded_size(bytes.size()));
  encode_into(bytes, out);
  return out;
}

SecretText base64_encode_secret(std::span<const std::uint8_t> bytes) {
  SecretText out;
  out.reserve(encoded_size(bytes.size()));
  encode_into(bytes, out);
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

std::optional<SecretBytes> base64_decode_secret(std::string_view text) {
  SecretBytes out;
  if (!decode_into(text, out)) return std::nullopt;
  return out;
}

}  // namespace brelmo
