#include "runtime/frame_sender.h"

#include <gtest/gtest.h>

#include "support/connection_harness.h"

namespace brelmo {
namespace {

using testing::answer;
using testing::FakeLink;
using testing::FakeLinkState;
using testing::ManualClock;
using testing::no_answer;

const Uuid kDevice = *parse_uuid("a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");

EncodedFrame sample_frame() { return EncodedFrame{{0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9}, 1600, 900}; }

struct FrameFixture {
  ManualClock clock;
  testing::FakeHttpClient http{clock, "https://s"};
  std::vector<PreviewProfile> profiles;
  bool take_fails = false;
  FrameSequence sequence;

  FrameTaker taker() {
    return [this](PreviewProfile profile) -> Result<EncodedFrame, FrameFailure> {
      profiles.push_back(profile);
      if (take_fails) return fail(FrameFailure{CaptureFailure::ScreenCopyFailed});
      return sample_frame();
    };
  }
  FrameSendResult send(bool full_screen, SessionLink* link) {
    FrameChannel channel{link, http, "https://s", "tok", kDevice, sequence};
    return send_preview_frame(full_screen, channel, taker(), clock.clock());
  }
};

TEST(SendPreviewFrame, UploadsTheJpegAloneWhenNoLinkIsUp) {
  FrameFixture f;
  f.http.set_default("/api/agent/preview-frame", answer(204, ""));
  EXPECT_EQ(f.send(true, nullptr), FrameSendResult::Sent);
  EXPECT_EQ(f.profiles, std::vector<PreviewProfile>{PreviewProfile::FullScreen});
  ASSERT_EQ(f.http.requests.size(), 1u);
  const auto& request = f.http.requests[0];
  EXPECT_EQ(request.method, HttpMethod::Post);
  EXPECT_EQ(request.url, "https://s/api/agent/preview-frame?deviceId=a1b2c3d4-e5f6-a7b8-c9d0-e1f2a3b4c5d6");
  EXPECT_EQ(request.header("Authorization"), "Bearer tok");
  EXPECT_EQ(request.header("Content-Type"), "image/jpeg");
  const auto jpeg = sample_frame().jpeg;
  EXPECT_EQ(request.body, std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(f.sequence.last_used, 0u);  // uploads are not numbered
}

TEST(SendPreviewFrame, ClassifiesTheUploadAnswer) {
  struct Case {
    testing::FakeAnswer reply;
    FrameSendResult result;
  };
  const Case cases[] = {
      {answer(200), FrameSendResult::Sent},
      {answer(409), FrameSendResult::Withdrawn},
      {answer(401), FrameSendResult::RenewalNeeded},
      {answer(403), FrameSendResult::Failed},
      {answer(500), FrameSendResult::Failed},
      {no_answer(), FrameSendResult::UploadImpossible},
      {no_answer(HttpFailureKind::Timeout), FrameSendResult::UploadImpossible},
  };
  for (const Case& c : cases) {
    FrameFixture f;
    f.http.set_default("/api/agent/preview-frame", c.reply);
    EXPECT_EQ(f.send(false, nullptr), c.result) << c.reply.status;
  }
}

TEST(SendPreviewFrame, SendsANumberedMessageOnTheLink) {
  FrameFixture f;
  auto state = std::make_shared<FakeLinkState>();
  testing::ManualWakeup wakeup(f.clock);
  FakeLink link(f.clock, wakeup, state);
  EXPECT_EQ(f.send(false, &link), FrameSendResult::Sent);
  EXPECT_EQ(f.send(false, &link), FrameSendResult::Sent);
  EXPECT_EQ(state->binaries_sent, 2);
  const auto& message = state->last_binary;
  ASSERT_EQ(message.size(), kFrameHeaderBytes + sample_frame().jpeg.size());
  EXPECT_EQ(std::string(message.begin(), message.begin() + 4), "PCF1");
  EXPECT_EQ(message[31], 2);  // the sequence number's last byte
  EXPECT_EQ(std::vector<std::uint8_t>(message.begin() + kFrameHeaderBytes, message.end()), sample_frame().jpeg);
  EXPECT_EQ(f.sequence.last_used, 2u);
  EXPECT_TRUE(f.http.requests.empty());
  state->fail_binary_sends = true;
  EXPECT_EQ(f.send(false, &link), FrameSendResult::Failed);
  EXPECT_EQ(f.sequence.last_used, 3u);  // a failed message has used its number
}

TEST(SendPreviewFrame, AFrameThatCannotBeTakenFailsWithoutSending) {
  FrameFixture f;
  f.take_fails = true;
  EXPECT_EQ(f.send(false, nullptr), FrameSendResult::Failed);
  EXPECT_TRUE(f.http.requests.empty());
  EXPECT_EQ(f.profiles, std::vector<PreviewProfile>{PreviewProfile::Default});
}

}  // namespace
}  // namespace brelmo
