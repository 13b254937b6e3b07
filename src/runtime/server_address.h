// The server base address: which addresses the agent may talk to, and how request and
// WebSocket addresses are formed from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace brelmo {

inline constexpr std::string_view kRegisterPath = "/api/agent/register";
inline constexpr std::string_view kHeartbeatPath = "/api/agent/heartbeat";
inline constexpr std::string_view kPreviewStatePath = "/api/agent/preview-state";
inline constexpr std::string_view kPairingCodePath = "/api/agent/pairing-code";
inline constexpr std::string_view kPreviewFramePath = "/api/agent/preview-frame";
inline constexpr std::string_view kWebSocketPath = "/ws/agent";

// An absolute URL without user name, password, query or fragment, whose scheme is https,
// or http on a loopback host.
bool validate_server_address(std::string_view base);

// "localhost" in any letter case, a dotted IPv4 address 127.x.x.x, or the IPv6 loopback
// address with or without its URL brackets. Takes the host as a parsed URL serialises it.
bool is_loopback_host(std::string_view host);

// The IP-address half of the loopback test: 127.x.x.x or ::1, never a name.
bool is_loopback_ip_host(std::string_view host);

// The base text verbatim followed by the path: a path prefix of the base is kept and a
// trailing slash of the base doubles.
std::string request_address(std::string_view base, std::string_view path);

// As request_address, with "?deviceId=" and the form-encoded identifier appended.
std::string request_address_for_device(std::string_view base, std::string_view path, std::string_view device_id);

// The base's host and port under "wss" (for an https base) or "ws", with the path
// replaced by "/ws/agent". Absent when the base is not a URL with a host.
std::optional<Url> websocket_url(std::string_view base);

}  // namespace brelmo
