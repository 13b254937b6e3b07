// SHA-1 (FIPS 180-4). Only for the WebSocket handshake's Sec-WebSocket-Accept check, where
// RFC 6455 prescribes it; it is not a security primitive anywhere in the agent.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace brelmo {

using Sha1Digest = std::array<std::uint8_t, 20>;

Sha1Digest sha1(std::span<const std::uint8_t> data);
Sha1Digest sha1(std::string_view text);

}  // namespace brelmo
