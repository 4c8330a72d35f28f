// What the fuzzers found, each pinned by the smallest case that shows it.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/vex.h>

#include "audio/chunk_sound.h"
#include "hostile_util.h"

namespace {

using hostile::Bytes;

// fuzz_sound: a packed chunk's unpacked-size word was taken at its word, so
// one frame of a few bytes made the sound export allocate up to 4 GiB. It is
// cut to what the track plays in a frame period and a margin for the lead, as
// playback cuts it, and the cut is reported; a sane chunk is untouched.
TEST(Findings, ChunkSizeWordIsCutNotTrusted) {
  Bytes pcm(1000);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(128 + i % 9);
  Bytes body;
  ASSERT_TRUE(vexw::DeltaAudioBody(pcm, false, false, &body));
  ChunkSoundDecoder decoder;
  ASSERT_TRUE(decoder.Init(vexw::AudioFormatWord(8000, false, false, true)));
  std::vector<uint8_t> out;
  Bytes chunk = vexw::AudioChunkBytes(body);
  EXPECT_EQ(decoder.Decode(chunk.data(), uint32_t(chunk.size()), &out), 0u);
  EXPECT_EQ(out, pcm);

  // Without a frame period the bound is that of a one-second period: two
  // periods, a second, and a second of lead: 4 x 8000 bytes.
  hostile::Put32(chunk, 4, 0xFFFFFFF0u);  // the unpacked-size word
  out.clear();
  EXPECT_EQ(decoder.Decode(chunk.data(), uint32_t(chunk.size()), &out), VEX_DAMAGE_SOUND_CUT | VEX_DAMAGE_SOUND_DATA);
  ASSERT_EQ(out.size(), 32000u);
  EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), out.begin()));
  EXPECT_EQ(out.back(), 0x80);  // once the packed bits run out, silence

  // The transform path cuts the same way: 11025 x 2 bytes a second, 16-bit.
  ChunkSoundDecoder transform;
  ASSERT_TRUE(transform.Init(vexw::AudioFormatWord(11025, false, true, true, true)));
  std::vector<int16_t> s(2000, 100);
  auto bodies = vexw::TransformAudioBodies(s, 11025, 1, 0, 1);
  ASSERT_TRUE(bodies[0].has_value());
  Bytes tchunk = vexw::AudioChunkBytes(*bodies[0]);
  hostile::Put32(tchunk, 4, 0x7FFFFFF0u);
  out.clear();
  EXPECT_NE(transform.Decode(tchunk.data(), uint32_t(tchunk.size()), &out) & VEX_DAMAGE_SOUND_CUT, 0u);
  EXPECT_EQ(out.size(), 4u * 22050u);
}

// A transform block whose first value has an exponent above 23 is refused
// whole: the chunk's time is silence, not noise, and the next chunk decodes.
TEST(Findings, TransformExponentAbove23IsSilence) {
  std::vector<int16_t> s(4000);
  for (size_t i = 0; i < s.size(); ++i) s[i] = int16_t((i / 20) % 2 ? 2000 : -2000);
  auto bodies = vexw::TransformAudioBodies(s, 11025, 1, 10000, 3);
  ASSERT_TRUE(bodies[0] && bodies[1]);
  ChunkSoundDecoder decoder;
  ASSERT_TRUE(decoder.Init(vexw::AudioFormatWord(11025, false, true, true, true)));
  Bytes bad = vexw::AudioChunkBytes(*bodies[0]);
  bad[8] |= 31;  // bits 0-4 of the block's first word: the exponent of bin 0
  std::vector<uint8_t> out;
  decoder.Decode(bad.data(), uint32_t(bad.size()), &out);
  ASSERT_EQ(out.size(), hostile::Get32(bad, 4));
  EXPECT_EQ(std::count(out.begin(), out.end(), 0), std::ptrdiff_t(out.size()));
  Bytes good = vexw::AudioChunkBytes(*bodies[1]);
  decoder.Decode(good.data(), uint32_t(good.size()), &out);
  EXPECT_LT(std::count(out.begin() + hostile::Get32(bad, 4), out.end(), 0), std::ptrdiff_t(out.size() / 4));
}

// fuzz_changed_rect: in a picture narrower than a group's 64 pixels, a group
// covers more than one block row, but the strip walk takes only one row
// width off its x when it skips an unchanged group. The next changed group
// then starts outside the picture and came out as a rectangle of negative
// width (48, 4, -32, 4 in a 16-pixel picture). The walk now takes row widths
// off while x is past the row end.
TEST(Findings, NarrowPictureRectsStayInside) {
  // 16x32: 4 blocks a row, 32 blocks, two groups of four block rows each.
  // Frame 1 changes only the lower half: group 0 is skipped, group 1 written.
  std::vector<vexw::Picture> pictures(2);
  for (auto& p : pictures) {
    p.width = 16;
    p.height = 32;
    p.pixels.assign(16 * 32, 1);
    for (int i = 0; i < 768; ++i) p.palette[i] = uint8_t(i);
  }
  for (int y = 16; y < 32; ++y)
    for (int x = 0; x < 16; ++x) pictures[1].pixels[y * 16 + x] = uint8_t(2 + (x ^ y) % 3);
  Bytes movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, vexw::EncodeOptions{}, &movie, &error)) << error;
  Vex* v = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  ASSERT_NE(v, nullptr);
  std::vector<uint8_t> pixels(16 * 32);
  VexSetDecodeTarget(v, 0, 0, 16, 32, pixels.data(), TARGET_8BIT);
  VexDecodeFrame(v);
  while (VexNextChangedRect(v, 0)) {
  }
  VexAdvanceFrame(v);
  VexDecodeFrame(v);
  int covered = 0;
  while (VexNextChangedRect(v, 0)) {
    EXPECT_GE(v->ChangedX, 0);
    EXPECT_GT(v->ChangedW, 0);
    EXPECT_LE(v->ChangedX + v->ChangedW, 16);
    EXPECT_GE(v->ChangedY, 16);  // the upper half did not change
    EXPECT_LE(v->ChangedY + v->ChangedH, 32);
    covered += v->ChangedW * v->ChangedH;
  }
  EXPECT_EQ(covered, 16 * 16);
  VexClose(v);
}

}  // namespace
