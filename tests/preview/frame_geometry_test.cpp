#include "preview/frame_geometry.h"

#include <gtest/gtest.h>

namespace brelmo {
namespace {

TEST(FrameGeometry, ScreensAreScaledIntoTheProfileBox) {
  struct Case {
    FrameSize screen;
    FrameSize full_screen;
    FrameSize standard;
  };
  const Case cases[] = {
      {{1920, 1080}, {1600, 900}, {1280, 720}},
      {{2560, 1440}, {1600, 900}, {1280, 720}},
      {{1366, 768}, {1366, 768}, {1280, 720}},  // 719.6 rounds up to 720
      {{1280, 1024}, {1125, 900}, {900, 720}},
      {{1024, 768}, {1024, 768}, {960, 720}},   // fits the larger box, so never enlarged
      {{1080, 1920}, {506, 900}, {405, 720}},   // portrait
      {{1600, 900}, {1600, 900}, {1280, 720}},  // exactly the box
      {{800, 600}, {800, 600}, {800, 600}},
      {{3840, 2160}, {1600, 900}, {1280, 720}},
      {{1, 1}, {1, 1}, {1, 1}},
      {{32768, 1}, {1600, 1}, {1280, 1}},  // the short side scales to 0.05 and becomes 1
      {{1, 32768}, {1, 900}, {1, 720}},
      {{32768, 3}, {1600, 1}, {1280, 1}},   // 0.15 and 0.12
      {{32768, 40}, {1600, 2}, {1280, 2}},  // 1.95 and 1.56 round to 2
      {{5, 5000}, {1, 900}, {1, 720}},      // 0.9 rounds to 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.screen.width << "x" << c.screen.height);
    EXPECT_EQ(target_frame_size(c.screen, PreviewProfile::FullScreen), c.full_screen);
    EXPECT_EQ(target_frame_size(c.screen, PreviewProfile::Default), c.standard);
  }
}

TEST(FrameGeometry, HalvesRoundAwayFromZero) {
  // 1280 / 2048 = 0.625 exactly, and 1100 x 0.625 = 687.5.
  EXPECT_EQ(target_frame_size({2048, 1100}, PreviewProfile::Default), (FrameSize{1280, 688}));
  // 900 / 1600 = 0.5625: 1000 x 0.5625 = 562.5.
  EXPECT_EQ(target_frame_size({1000, 1600}, PreviewProfile::FullScreen), (FrameSize{563, 900}));
}

TEST(FrameGeometry, OnlySidesFrom1To32768AreUsable) {
  struct Case {
    FrameSize screen;
    bool usable;
  };
  const Case cases[] = {
      {{1920, 1080}, true}, {{1, 1}, true},         {{32768, 32768}, true}, {{0, 1080}, false},
      {{1920, 0}, false},   {{-1920, 1080}, false}, {{32769, 1080}, false}, {{1920, 32769}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_usable_screen_size(c.screen), c.usable) << c.screen.width << "x" << c.screen.height;
  }
  EXPECT_EQ(target_frame_size({0, 0}, PreviewProfile::Default), (FrameSize{1, 1}));
}

}  // namespace
}  // namespace brelmo
