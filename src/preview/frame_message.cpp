#include "preview/frame_message.h"

#include <algorithm>
#include <chrono>

namespace brelmo {

namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'P', 'C', 'F', '1'};
constexpr std::uint16_t kHeaderFieldA = 1;
constexpr std::uint16_t kHeaderFieldB = 1;

template <typename Unsigned>
std::uint8_t* put_big_endian(std::uint8_t* out, Unsigned value) {
  for (int shift = 8 * static_cast<int>(sizeof(Unsigned)) - 8; shift >= 0; shift -= 8) {
    *out++ = static_cast<std::uint8_t>(value >> shift);
  }
  return out;
}

}  // namespace

std::array<std::uint8_t, 16> guid_byte_order(const Uuid& id) {
  const auto& b = id.bytes;
  return {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

std::int64_t unix_milliseconds(UtcTime t) {
  return std::chrono::floor<std::chrono::milliseconds>(t).time_since_epoch().count();
}

std::vector<std::uint8_t> build_frame_message(FrameSequence& sequence, const Uuid& device_id, UtcTime sent_at,
                                              const EncodedFrame& frame) {
  ++sequence.last_used;
  std::vector<std::uint8_t> message(kFrameHeaderBytes + frame.jpeg.size());
  std::uint8_t* out = message.data();
  for (const std::uint8_t byte : kMagic) *out++ = byte;
  out = put_big_endian(out, kHeaderFieldA);
  out = put_big_endian(out, kHeaderFieldB);
  for (const std::uint8_t byte : guid_byte_order(device_id)) *out++ = byte;
  out = put_big_endian(out, sequence.last_used);
  out = put_big_endian(out, static_cast<std::uint64_t>(unix_milliseconds(sent_at)));  // two's complement
  out = put_big_endian(out, static_cast<std::uint32_t>(frame.width));
  out = put_big_endian(out, static_cast<std::uint32_t>(frame.height));
  std::copy(frame.jpeg.begin(), frame.jpeg.end(), message.begin() + kFrameHeaderBytes);
  return message;
}

FrameUploadRequest frame_upload_request(std::string_view base_address, const Uuid& device_id,
                                        std::string_view session_token, const EncodedFrame& frame) {
  FrameUploadRequest request;
  // The identifier is hexadecimal digits and hyphens only: nothing to escape in the query.
  request.address.append(base_address).append(kFrameUploadPath).append("?deviceId=").append(format_uuid(device_id));
  constexpr std::string_view kBearer = "Bearer ";
  request.authorization.reserve(kBearer.size() + session_token.size());
  request.authorization.append(kBearer.data(), kBearer.size());
  request.authorization.append(session_token.data(), session_token.size());
  request.body = frame.jpeg;
  return request;
}

FrameSendResult classify_link_send(bool sent) { return sent ? FrameSendResult::Sent : FrameSendResult::Failed; }

FrameSendResult classify_upload_answer(std::optional<int> status) {
  if (!status) return FrameSendResult::UploadImpossible;
  if (*status == 409) return FrameSendResult::Withdrawn;
  if (*status == 401) return FrameSendResult::RenewalNeeded;
  if (*status >= 200 && *status <= 299) return FrameSendResult::Sent;
  return FrameSendResult::Failed;
}

}  // namespace brelmo
