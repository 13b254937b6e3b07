#include "base/uuid.h"

#include "base/random.h"

namespace brelmo {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Uuid> parse_plain(std::string_view text, bool hyphenated) {
  Uuid id;
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (pos >= text.size() || text[pos] != '-') return std::nullopt;
      ++pos;
    }
    if (pos + 2 > text.size()) return std::nullopt;
    const int high = hex_value(text[pos]);
    const int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    pos += 2;
  }
  if (pos != text.size()) return std::nullopt;
  return id;
}

}  // namespace

std::string format_uuid(const Uuid& id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kDigits[id.bytes[i] >> 4]);
    out.push_back(kDigits[id.bytes[i] & 0x0F]);
  }
  return out;
}

std::optional<Uuid> parse_uuid(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  if (text.size() == 45 && text.substr(0, kUrn.size()) == kUrn) return parse_plain(text.substr(kUrn.size()), true);
  if (text.size() == 38 || text.size() == 34) {
    const char open = text.front();
    const char close = text.back();
    if (!((open == '{' && close == '}') || (open == '(' && close == ')'))) return std::nullopt;
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() == 36) return parse_plain(text, true);
  if (text.size() == 32) return parse_plain(text, false);
  return std::nullopt;
}

Uuid uuid_v4_from_bytes(std::array<std::uint8_t, 16> random) {
  Uuid id{random};
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
  return id;
}

std::optional<Uuid> new_random_uuid() {
  std::array<std::uint8_t, 16> random{};
  if (!fill_random(random)) return std::nullopt;
  return uuid_v4_from_bytes(random);
}

}  // namespace brelmo
