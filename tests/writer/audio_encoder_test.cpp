#include "writer/audio_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ref_decoder.h"
#include "writer/movie_writer.h"

namespace {

TEST(DeltaEncode, WorkedExampleBytes) {
  // 8-bit mono 0x10, 0x11, 0x12, 0x13: present, mono, 8-bit, the untested bit, a
  // single-leaf tree of 0x01, the starting byte 0x10; no bits per sample.
  std::vector<uint8_t> packed;
  ASSERT_TRUE(vexw::DeltaEncode({0x10, 0x11, 0x12, 0x13}, false, false, &packed));
  EXPECT_EQ(packed, (std::vector<uint8_t>{0x29, 0x00, 0x04, 0x00}));
  std::vector<uint8_t> body;
  ASSERT_TRUE(vexw::DeltaAudioBody({0x10, 0x11, 0x12, 0x13}, false, false, &body));
  EXPECT_EQ(body, (std::vector<uint8_t>{4, 0, 0, 0, 0x29, 0x00, 0x04, 0x00}));
}

TEST(DeltaEncode, StartingValuesPerLayout) {
  struct Case {
    const char* name;
    bool stereo, sixteen;
    std::vector<uint8_t> pcm;
    std::string start_bits;  // the raw starting fields, in stream order
  };
  auto bits = [](std::vector<uint8_t> bytes) {
    std::string s;
    for (uint8_t b : bytes)
      for (int i = 0; i < 8; ++i) s += (b >> i) & 1 ? '1' : '0';
    return s;
  };
  const Case cases[] = {
      {"8 mono", false, false, {0x80}, bits({0x80})},
      {"16 mono", false, true, {0x34, 0x12}, bits({0x12, 0x34})},
      {"8 stereo", true, false, {0x20, 0x10}, bits({0x10, 0x20})},
      {"16 stereo", true, true, {0x04, 0x03, 0x02, 0x01}, bits({0x01, 0x02, 0x03, 0x04})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(vexw::DeltaEncode(c.pcm, c.stereo, c.sixteen, &packed));
    // Header bits, then per lane: the untested bit and a single leaf of 0.
    std::string lead = std::string("1") + (c.stereo ? "1" : "0") + (c.sixteen ? "1" : "0");
    for (size_t lane = 0; lane < c.pcm.size(); ++lane) lead += "1" "0" "00000000" "0";
    EXPECT_EQ(ref::BitsOf(packed, lead.size() + c.start_bits.size()), lead + c.start_bits);
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(ref::DeltaDecodeRef(packed.data(), packed.size(), c.pcm.size(), &decoded));
    EXPECT_EQ(decoded, c.pcm);
  }
}

TEST(DeltaEncode, RoundTripsAllLayouts) {
  std::mt19937 rng(99);
  for (int layout = 0; layout < 4; ++layout) {
    const bool stereo = layout & 1, sixteen = layout & 2;
    SCOPED_TRACE(layout);
    for (size_t frames : {size_t{0}, size_t{1}, size_t{2}, size_t{777}}) {
      // A wandering tone with noise, wrapping through the sample range.
      std::vector<uint8_t> pcm;
      for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
          const int v = static_cast<int>(30000 * std::sin(f * 0.05 + c)) + static_cast<int>(rng() % 200);
          if (sixteen) {
            pcm.push_back(static_cast<uint8_t>(v));
            pcm.push_back(static_cast<uint8_t>(v >> 8));
          } else {
            pcm.push_back(static_cast<uint8_t>(v >> 8));
          }
        }
      std::vector<uint8_t> packed;
      ASSERT_TRUE(vexw::DeltaEncode(pcm, stereo, sixteen, &packed));
      EXPECT_EQ(packed.size() % 4, 0u);
      std::vector<uint8_t> decoded;
      ASSERT_TRUE(ref::DeltaDecodeRef(packed.data(), packed.size(), pcm.size(), &decoded));
      EXPECT_EQ(decoded, pcm);
    }
  }
  std::vector<uint8_t> packed;
  EXPECT_FALSE(vexw::DeltaEncode({1, 2, 3}, true, false, &packed));  // not whole frames
  EXPECT_FALSE(vexw::DeltaEncode({1, 2}, true, true, &packed));
}

TEST(DeltaEncode, BorrowCrossesIntoTheHighByte) {
  // 0x1234 -> 0x1233 is the difference pair low 0xFF, high 0xFF; 0x12FF -> 0x1300 is 1, 0.
  const std::vector<uint8_t> pcm{0x34, 0x12, 0x33, 0x12, 0xFF, 0x12, 0x00, 0x13};
  std::vector<uint8_t> packed;
  ASSERT_TRUE(vexw::DeltaEncode(pcm, false, true, &packed));
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(ref::DeltaDecodeRef(packed.data(), packed.size(), pcm.size(), &decoded));
  EXPECT_EQ(decoded, pcm);
}

TEST(SplitPcmByFrame, WholeSampleFramesWithoutDrift) {
  // 16-bit stereo at 22050 per second is 88200 bytes per second.
  const uint32_t bps = 22050 * 4;
  std::vector<uint8_t> pcm(bps * 2 + 6);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 31);
  const auto pieces = vexw::SplitPcmByFrame(pcm, bps, 6667, 30, 4);
  ASSERT_EQ(pieces.size(), 30u);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(pieces[i].size() % 4, 0u);
    if (i + 1 < pieces.size()) {
      EXPECT_NEAR(static_cast<double>(pieces[i].size()), 5880.3, 4.0);
    }
    joined.insert(joined.end(), pieces[i].begin(), pieces[i].end());
  }
  // Every whole sample frame lands somewhere, in order; the 2-byte tail is not a frame.
  EXPECT_EQ(joined, std::vector<uint8_t>(pcm.begin(), pcm.end() - 2));
  const auto few = vexw::SplitPcmByFrame(std::vector<uint8_t>(10, 0x80), 8000, 10000, 3, 1);
  EXPECT_EQ(few[0].size(), 10u);
  EXPECT_TRUE(few[1].empty());
  EXPECT_TRUE(few[2].empty());
}

}  // namespace
