// What goes to the server with a frame: the binary "PCF1" message for the WebSocket link, the
// HTTP upload request otherwise, and how the answer of either is classified.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.h"
#include "base/time.h"
#include "base/uuid.h"
#include "preview/jpeg_encoder.h"

namespace brelmo {

inline constexpr std::size_t kFrameHeaderBytes = 48;
inline constexpr std::string_view kFrameUploadPath = "/api/agent/preview-frame";
inline constexpr std::string_view kFrameUploadContentType = "image/jpeg";

// Numbers the link's frames of one session 1, 2, 3, ...; a new session starts from a fresh one.
// HTTP uploads neither use nor change it.
struct FrameSequence {
  std::uint64_t last_used = 0;
};

// The identifier as Windows stores a GUID: the first three groups little-endian, the last
// eight bytes as written.
std::array<std::uint8_t, 16> guid_byte_order(const Uuid& id);

// Whole milliseconds since 1970-01-01T00:00:00Z, rounded towards the past.
std::int64_t unix_milliseconds(UtcTime t);

// Takes the next sequence number (a message whose sending fails has still used it) and lays
// out the 48-byte header, big-endian, followed by the JPEG bytes.
std::vector<std::uint8_t> build_frame_message(FrameSequence& sequence, const Uuid& device_id, UtcTime sent_at,
                                              const EncodedFrame& frame);

// POST <address> with Authorization, Content-Type and the JPEG alone as the body.
struct FrameUploadRequest {
  std::string address;       // base address + kFrameUploadPath + "?deviceId=" + identifier
  SecretText authorization;  // "Bearer " + session token: sensitive, never shown or logged
  std::string_view content_type = kFrameUploadContentType;
  std::span<const std::uint8_t> body;  // borrowed from the encoded frame
};

FrameUploadRequest frame_upload_request(std::string_view base_address, const Uuid& device_id,
                                        std::string_view session_token, const EncodedFrame& frame);

enum class FrameSendResult {
  Sent,              // the link took the message, or the upload was answered 2xx
  Withdrawn,         // upload answered 409: the preview is no longer requested
  RenewalNeeded,     // upload answered 401: the session token is no longer valid
  UploadImpossible,  // the upload got no answer at all (connection, TLS, time-out)
  Failed,            // the link send failed, or any other upload status
};

FrameSendResult classify_link_send(bool sent);

// `status` is the HTTP status of the answer, nullopt when there was none.
FrameSendResult classify_upload_answer(std::optional<int> status);

}  // namespace brelmo
