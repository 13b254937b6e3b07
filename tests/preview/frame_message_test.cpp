#include "preview/frame_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brelmo {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDeviceIdText = "a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6";

Uuid example_device_id() { return *parse_uuid(kDeviceIdText); }

// 2024-05-01T12:00:00.123Z (1714564800123 ms) plus some microseconds that must be dropped.
UtcTime example_send_time() { return utc_from_civil({2024, 5, 1, 12, 0, 0, 123'456'789}); }

EncodedFrame frame_of_size(std::int32_t width, std::int32_t height,
                           std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9}) {
  return {std::move(jpeg), width, height};
}

TEST(FrameMessage, HeaderMatchesTheGoldenBytes) {
  FrameSequence sequence;
  const EncodedFrame frame = frame_of_size(1600, 900);
  const auto message = build_frame_message(sequence, example_device_id(), example_send_time(), frame);

  const std::vector<std::uint8_t> expected_header = {
      'P',  'C',  'F',  '1',                           // magic
      0x00, 0x01, 0x00, 0x01,                          // the two fixed fields
      0xd4, 0xc3, 0xb2, 0xa1, 0xf6, 0xe5, 0xb8, 0xa7,  // identifier, GUID byte order
      0xc9, 0xd0, 0xe1, 0xf2, 0xa3, 0xb4, 0xc5, 0xd6,  //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // first sequence number
      0x00, 0x00, 0x01, 0x8f, 0x34, 0x06, 0x9e, 0x7b,  // 1714564800123 ms
      0x00, 0x00, 0x06, 0x40,                          // width 1600
      0x00, 0x00, 0x03, 0x84,                          // height 900
  };
  ASSERT_EQ(message.size(), kFrameHeaderBytes + frame.jpeg.size());
  EXPECT_EQ(std::vector<std::uint8_t>(message.begin(), message.begin() + kFrameHeaderBytes), expected_header);
  EXPECT_EQ(std::vector<std::uint8_t>(message.begin() + kFrameHeaderBytes, message.end()), frame.jpeg);
}

TEST(FrameMessage, GuidByteOrderReversesOnlyTheFirstThreeGroups) {
  const std::array<std::uint8_t, 16> expected = {0xd4, 0xc3, 0xb2, 0xa1, 0xf6, 0xe5, 0xb8, 0xa7,
                                                 0xc9, 0xd0, 0xe1, 0xf2, 0xa3, 0xb4, 0xc5, 0xd6};
  EXPECT_EQ(guid_byte_order(example_device_id()), expected);
}

std::uint64_t sequence_number_of(const std::vector<std::uint8_t>& message) {
  std::uint64_t value = 0;
  for (std::size_t i = 24; i < 32; ++i) value = (value << 8) | message[i];
  return value;
}

TEST(FrameMessage, SequenceCountsLinkFramesOnlyAndRestartsPerSession) {
  const EncodedFrame frame = frame_of_size(1280, 720);
  FrameSequence session;
  EXPECT_EQ(sequence_number_of(build_frame_message(session, example_device_id(), example_send_time(), frame)), 1u);
  // An upload in between (the link was down) leaves the counter alone.
  const FrameUploadRequest upload = frame_upload_request("https://example.test", example_device_id(), "token", frame);
  EXPECT_FALSE(upload.address.empty());
  EXPECT_EQ(sequence_number_of(build_frame_message(session, example_device_id(), example_send_time(), frame)), 2u);
  EXPECT_EQ(session.last_used, 2u);

  FrameSequence next_session;
  EXPECT_EQ(sequence_number_of(build_frame_message(next_session, example_device_id(), example_send_time(), frame)), 1u);
}

TEST(FrameMessage, LargeValuesKeepAllTheirBytes) {
  FrameSequence sequence{0x0102030405060707};
  const EncodedFrame frame = frame_of_size(0x01020304, 0x0A0B0C0D, {});
  const auto message = build_frame_message(sequence, example_device_id(), UtcTime{} - 1ns, frame);
  const std::vector<std::uint8_t> tail(message.begin() + 24, message.end());
  const std::vector<std::uint8_t> expected = {
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // incremented sequence number
      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // 1 ns before the epoch is -1 ms
      0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D,
  };
  EXPECT_EQ(tail, expected);
}

TEST(FrameMessage, UnixMillisecondsRoundTowardsThePast) {
  struct Case {
    UtcTime time;
    std::int64_t milliseconds;
  };
  const Case cases[] = {
      {UtcTime{}, 0},
      {UtcTime{} + 999'999ns, 0},
      {UtcTime{} + 1ms, 1},
      {UtcTime{} - 1ns, -1},
      {UtcTime{} - 1ms, -1},
      {UtcTime{} - 1'000'001ns, -2},
      {example_send_time(), 1714564800123},
  };
  for (const Case& c : cases) EXPECT_EQ(unix_milliseconds(c.time), c.milliseconds);
}

TEST(FrameUpload, RequestCarriesTheJpegAloneWithBearerAndImageType) {
  const EncodedFrame frame = frame_of_size(1600, 900, {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9});
  const FrameUploadRequest request =
      frame_upload_request("https://rodzina.example.pl/base", example_device_id(), "s3cr3t-token", frame);
  EXPECT_EQ(request.address,
            "https://rodzina.example.pl/base/api/agent/preview-frame?deviceId=a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
  EXPECT_EQ(request.authorization.view(), "Bearer s3cr3t-token");
  EXPECT_EQ(request.content_type, "image/jpeg");
  EXPECT_EQ(std::vector<std::uint8_t>(request.body.begin(), request.body.end()), frame.jpeg);
}

TEST(FrameUpload, AnswersAreClassified) {
  struct Case {
    std::optional<int> status;
    FrameSendResult result;
  };
  const Case cases[] = {
      {200, FrameSendResult::Sent},          {204, FrameSendResult::Sent},
      {299, FrameSendResult::Sent},          {409, FrameSendResult::Withdrawn},
      {401, FrameSendResult::RenewalNeeded}, {403, FrameSendResult::Failed},
      {500, FrameSendResult::Failed},        {300, FrameSendResult::Failed},
      {302, FrameSendResult::Failed},        {199, FrameSendResult::Failed},
      {400, FrameSendResult::Failed},        {std::nullopt, FrameSendResult::UploadImpossible},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_upload_answer(c.status), c.result) << (c.status ? std::to_string(*c.status) : "no answer");
  }
  EXPECT_EQ(classify_link_send(true), FrameSendResult::Sent);
  EXPECT_EQ(classify_link_send(false), FrameSendResult::Failed);
}

}  // namespace
}  // namespace brelmo
