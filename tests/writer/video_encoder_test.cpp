/*
 * Tests the video side of the writer against the reference decoder, from the run-length table up
 * to whole movies. Pictures become block runs through PictureRuns; EncodeVideo, or the two-pass
 * ChooseVideoTrees then CodeVideoFrames pair, turns runs into a tree block plus one byte stream
 * per frame. ExpectMovieShows decodes a finished file frame by frame, carrying one picture and
 * palette forward so that skipped blocks and frames without a palette chunk keep earlier content.
 * Several tests build the same output a fast way and a plain way and require identical bytes.
 * Random inputs use a seed that VEX_SEED can override.
 */
#include "writer/video_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "ref_decoder.h"

namespace {

// The seed is printed so that a failing random case can be rerun by setting VEX_SEED to the same
// number; without the variable the fixed 4242 keeps runs repeatable.
uint32_t Seed() {
  const char* s = std::getenv("VEX_SEED");
  const uint32_t seed = s ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10)) : 4242u;
  std::printf("seed %u\n", seed);
  return seed;
}

// Per these expectations, indices 0..58 stand for runs of 1..59 blocks and 59..63 for 128, 256,
// 512, 1024 and 2048, so RunIndex gives -1 for any length between those values, such as 60.
TEST(RunLengths, TableAndSplitting) {
  EXPECT_EQ(vexw::RunLength(0), 1u);
  EXPECT_EQ(vexw::RunLength(58), 59u);
  EXPECT_EQ(vexw::RunLength(59), 128u);
  EXPECT_EQ(vexw::RunLength(60), 256u);
  EXPECT_EQ(vexw::RunLength(63), 2048u);
  EXPECT_EQ(vexw::RunIndex(60), -1);
  EXPECT_EQ(vexw::RunIndex(1024), 62);
  struct Case {
    uint32_t length;
    std::vector<uint32_t> pieces;
  } cases[] = {{1, {1}},           {59, {59}},           {60, {59, 1}},
               {127, {59, 59, 9}}, {300, {256, 44}},     {2048, {2048}},
               {2100, {2048, 52}}, {5000, {2048, 2048, 512, 256, 128, 8}},
               {128, {128}},       {188, {128, 59, 1}}};
  // SplitRun takes the largest table length that still fits, then repeats on the rest: 127 gives
  // 59, 59, 9 because 128 is too long, and 188 gives 128, then 59 from the remaining 60, then 1.
  for (const Case& c : cases) EXPECT_EQ(vexw::SplitRun(c.length), c.pieces) << c.length;
}

// Decodes a whole movie with the reference reader, checking every frame (and the
// ring frame) against the expected pictures.
void ExpectMovieShows(const std::vector<uint8_t>& file, const std::vector<vexw::Picture>& pictures,
                      bool ring, int version) {
  // A movie must parse, carry the requested version and hold one frame per picture, plus one when
  // a ring frame was asked for.
  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(file, &m)) << m.error;
  ASSERT_EQ(m.version, version);
  ASSERT_EQ(m.frames.size(), pictures.size() + (ring ? 1 : 0));
  // Reference trees in the order the decoder takes them: pattern, colour, full, type.
  const ref::WordTree* trees[4] = {&m.pattern, &m.colour, &m.full, &m.type};
  // The size is in bytes at four per entry, so a tree of 565 node entries announces 4 * 568 =
  // 2272.
  for (int k = 0; k < 4; ++k) {
    // The announced node-array size is what the tree builds into, plus three.
    EXPECT_EQ(m.table_size[k], 4 * (trees[k]->nodes.size() + 3)) << k;
  }
  ref::Picture picture;
  picture.width = pictures[0].width;
  picture.height = pictures[0].height;
  picture.pixels.assign(size_t{picture.width} * picture.height, 0xCD);  // frame 0 must not rely on contents
  // The same picture is reused across frames, so each frame decodes onto the result of the one
  // before, which is how skipped blocks keep their pixels.
  for (size_t i = 0; i < m.frames.size(); ++i) {
    SCOPED_TRACE(i);
    // Indices past the pictures belong to the ring frame, which must show the first picture again.
    const vexw::Picture& want = pictures[i < pictures.size() ? i : 0];
    const ref::Frame& f = m.frames[i];
    // The first frame has no earlier palette to inherit, so it must carry a palette chunk.
    if (i == 0) {
      EXPECT_NE(f.palette_bytes, 0u);
    }
    // A frame without palette bytes keeps the palette built up by earlier frames.
    if (f.palette_bytes) {
      ASSERT_TRUE(ref::ApplyPaletteChunk(m.bytes.data() + f.palette, f.palette_bytes, &picture.palette));
    }
    std::vector<uint16_t> types;
    std::string why;
    ASSERT_TRUE(ref::DecodeVideoData(version, m.pattern, m.colour, m.full, m.type, m.bytes.data() + f.video,
                                     f.video_bytes, &picture, &why, nullptr, &types))
        << why;
    // A type value whose low two bits are 2 is a skip; frame 0 has no earlier picture to skip to.
    if (i == 0) {
      for (uint16_t t : types) EXPECT_NE(t & 3, 2) << "frame 0 skips a block";
    }
    ASSERT_EQ(picture.pixels, want.pixels);
    // The file holds the quantised palette, so the expected palette is quantised the same way
    // before the compare.
    const vexw::Palette q = vexw::QuantizePalette(want.palette);
    ASSERT_TRUE(std::equal(q.begin(), q.end(), picture.palette.begin()));
  }
}

// A w x h picture filled with one index, with each palette byte set to its own position truncated
// to 8 bits; w and h are expected to be multiples of 4.
vexw::Picture Blank(uint32_t w, uint32_t h, uint8_t fill = 0) {
  vexw::Picture p;
  p.width = w;
  p.height = h;
  p.pixels.assign(size_t{w} * h, fill);
  for (int i = 0; i < 768; ++i) p.palette[i] = static_cast<uint8_t>(i);
  return p;
}

// Copies 16 pixels, four per row, into the 4x4 block at block column bx and block row by; px is in
// row-major order inside the block.
void SetBlock(vexw::Picture& p, uint32_t bx, uint32_t by, const uint8_t px[16]) {
  for (int r = 0; r < 4; ++r) std::memcpy(&p.pixels[(by * 4 + r) * p.width + bx * 4], px + 4 * r, 4);
}

// A 16x4 picture is one row of four blocks: a two-colour block, a block of sixteen different
// pixels, a block made of 2x2 squares, and a solid one.
TEST(PictureRuns, BlockKindsAndPixelOrder) {
  vexw::Picture p = Blank(16, 4);
  const uint8_t mono[16] = {0x22, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                            0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
  uint8_t full[16];
  for (int i = 0; i < 16; ++i) full[i] = static_cast<uint8_t>(i);
  const uint8_t doubled[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  SetBlock(p, 0, 0, mono);
  SetBlock(p, 1, 0, full);
  SetBlock(p, 2, 0, doubled);
  // block 3 stays solid 0

  const vexw::FrameRuns v2 = vexw::PictureRuns(2, p, nullptr);
  // In version 2 the doubled block is just another full block, so it joins the full block into one
  // run of length 2 and three runs remain.
  ASSERT_EQ(v2.size(), 3u);
  EXPECT_EQ(v2[0].type, vexw::BlockType::kMono);
  // Pixel 0 is the only 0x22 pixel, so it is the only pattern bit set, 0x0001.
  EXPECT_EQ(v2[0].mono[0].colours, 0x2211);
  EXPECT_EQ(v2[0].mono[0].pattern, 0x0001);
  EXPECT_EQ(v2[1].type, vexw::BlockType::kFull);
  EXPECT_EQ(v2[1].length, 2u);
  // Row r: A = (p[2], p[3]), B = (p[0], p[1]), A first.
  EXPECT_EQ(std::vector<uint16_t>(v2[1].full.begin(), v2[1].full.begin() + 8),
            (std::vector<uint16_t>{0x0302, 0x0100, 0x0706, 0x0504, 0x0B0A, 0x0908, 0x0F0E, 0x0D0C}));
  EXPECT_EQ(v2[2].type, vexw::BlockType::kSolid);
  EXPECT_EQ(v2[2].colour, 0);

  // Version 4 gives the doubled block its own mode; a mode change ends a full run, so the two full
  // blocks split into separate runs and four runs remain.
  const vexw::FrameRuns v4 = vexw::PictureRuns(4, p, nullptr);
  ASSERT_EQ(v4.size(), 4u);
  EXPECT_EQ(v4[1].mode, vexw::FullMode::kNormal);
  EXPECT_EQ(v4[2].mode, vexw::FullMode::kDoubled);
  // A doubled block needs only its four distinct pixels, 1, 2, 3, 4, packed two per word low byte
  // first, which gives two words instead of eight.
  EXPECT_EQ(v4[2].full, (std::vector<uint16_t>{0x0201, 0x0403}));

  // Against itself every block is skipped.
  const vexw::FrameRuns same = vexw::PictureRuns(2, p, &p);
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(same[0].type, vexw::BlockType::kSkip);
  EXPECT_EQ(same[0].length, 4u);
}

// Type values here pack a colour in the high byte, a run-length index above the low two bits, and
// the block kind in those bits (3 solid, 2 skip), traced from the expected list: 0x00F3 is index
// 60, a run of 256, colour 0; 0xFF03 is index 0, one block, colour 255; 0x00FE is index 63, a
// 2048-block skip.
TEST(EncodeVideo, TypeValuesOfSolidRuns) {
  // 4096 blocks: a solid run of 256 blocks of colour 0, one of colour 255, one
  // solid block of colour 0, then a long skip run that must be split.
  std::vector<vexw::FrameRuns> frames(1);
  vexw::BlockRun a;
  a.type = vexw::BlockType::kSolid;
  a.length = 256;
  vexw::BlockRun b = a;
  b.length = 1;
  b.colour = 255;
  vexw::BlockRun c = a;
  c.length = 1;
  vexw::BlockRun skip;
  skip.type = vexw::BlockType::kSkip;
  // 4096 - 258 = 3838 skipped blocks, more than any single table length, so the coder must split
  // the run.
  skip.length = 4096 - 258;
  frames[0] = {a, b, c, skip};
  vexw::EncodedVideo v;
  std::string error;
  ASSERT_TRUE(vexw::EncodeVideo(2, frames, &v, &error)) << error;

  const vexw::TreeBlock tb = v.MakeTreeBlock();
  ref::Bits in(tb.bytes.data(), tb.bytes.size());
  ref::WordTree trees[4];
  for (auto& t : trees) ASSERT_TRUE(ref::BuildWordTree(in, &t));
  // No run here is a mono or full block, so the pattern, colour and full trees are absent and only
  // the type tree carries data.
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(trees[k].present) << k;
  ref::Picture picture;
  // 256 x 256 pixels are 64 x 64 = 4096 blocks, matching the runs; the fill of 7 shows which
  // blocks the skip leaves untouched.
  picture.width = picture.height = 256;
  picture.pixels.assign(256 * 256, 7);
  std::vector<uint16_t> types;
  std::string why;
  ASSERT_TRUE(ref::DecodeVideoData(2, trees[0], trees[1], trees[2], trees[3], v.frames[0].data(), v.frames[0].size(),
                                   &picture, &why, nullptr, &types))
      << why;
  const std::vector<uint8_t>& pixels = picture.pixels;
  // 3838 = 2048 + 1024 + 512 + 254 -> 2048, 1024, 512, 128, 59, 59, 8.
  EXPECT_EQ(types, (std::vector<uint16_t>{0x00F3, 0xFF03, 0x0003, 0x00FE, 0x00FA, 0x00F6, 0x00EE,
                                          0x00EA, 0x00EA, 0x001E}));
  EXPECT_EQ(pixels[0], 0);
  // With 64 blocks per row, block 256 is column 0 of block row 4, at pixel 4 block rows * 4 pixel
  // rows * 256 = 4096; +4 is block 257, the single solid 0, and +8 is block 258, the first skipped
  // one.
  EXPECT_EQ(pixels[256 * 4 * 4], 255);  // block 256 starts block row 4
  EXPECT_EQ(pixels[256 * 4 * 4 + 4], 0);
  EXPECT_EQ(pixels[256 * 4 * 4 + 8], 7);  // skipped
}

// One full block of eight equal words makes every tree a single leaf costing no bits, so any
// stream bytes can only be version 4's mode bits.
TEST(EncodeVideo, ModeBitsOnlyInVersion4) {
  vexw::BlockRun full;
  full.type = vexw::BlockType::kFull;
  full.length = 1;
  full.full.assign(8, 0x0101);
  std::vector<vexw::FrameRuns> frames{{full}};
  vexw::EncodedVideo v2, v4;
  ASSERT_TRUE(vexw::EncodeVideo(2, frames, &v2));
  ASSERT_TRUE(vexw::EncodeVideo(4, frames, &v4));
  // Type and full trees are single leaves: the stream is only the mode bits.
  EXPECT_TRUE(v2.frames[0].empty());
  ASSERT_EQ(v4.frames[0].size(), 1u);
  // Judging by the three expected bytes, bits fill each byte from bit 0: normal writes 0 then 0,
  // paired rows 0 then 1 (0x02), doubled a single 1 (0x01).
  EXPECT_EQ(v4.frames[0][0], 0x00);  // 0 then 0: normal
  frames[0][0].mode = vexw::FullMode::kPairedRows;
  frames[0][0].full.assign(4, 0x0101);
  ASSERT_TRUE(vexw::EncodeVideo(4, frames, &v4));
  EXPECT_EQ(v4.frames[0][0], 0x02);  // 0 then 1
  frames[0][0].mode = vexw::FullMode::kDoubled;
  frames[0][0].full.assign(2, 0x0101);
  ASSERT_TRUE(vexw::EncodeVideo(4, frames, &v4));
  EXPECT_EQ(v4.frames[0][0], 0x01);  // 1

  std::string error;
  // The doubled run left over from above is refused in version 2.
  EXPECT_FALSE(vexw::EncodeVideo(2, frames, &v2, &error));  // no short modes in version 2
  // A doubled block takes two values; three do not match, and a run of length 0 is refused as
  // well.
  frames[0][0].full.assign(3, 0);
  EXPECT_FALSE(vexw::EncodeVideo(4, frames, &v4, &error));
  frames[0][0].length = 0;
  EXPECT_FALSE(vexw::EncodeVideo(4, frames, &v4, &error));
}

TEST(EncodeVideo, RefusesTreesThatLeaveNoBranchMarker) {
  // Every 16-bit value as a full-block value: no value is left to mark branches.
  vexw::BlockRun full;
  full.type = vexw::BlockType::kFull;
  // 8192 full blocks times 8 values per block come to 65536 values, one for each 16-bit number.
  full.length = 8192;
  for (uint32_t v = 0; v < 65536; ++v) full.full.push_back(static_cast<uint16_t>(v));
  vexw::EncodedVideo v;
  std::string error;
  EXPECT_FALSE(vexw::EncodeVideo(2, {{full}}, &v, &error));
  EXPECT_NE(error.find("branch marker"), std::string::npos);
  // One value fewer (and that value is not a type value) leaves a marker.
  full.full[8191 * 8 + 7] = 0;
  ASSERT_TRUE(vexw::EncodeVideo(2, {{full}}, &v, &error)) << error;
}

// A short animation with every kind of block: a moving textured square over a
// background of flat areas, two-colour stripes, a noisy band and doubled pixels, with
// palette changes on some frames.
std::vector<vexw::Picture> Animation(uint32_t w, uint32_t h, int count, std::mt19937& rng) {
  // Rows fall into four bands: flat stripes 16 pixels wide, two-colour diagonals of 9 and 200,
  // per-pixel noise from rng, and a pattern constant over 2x2 squares.
  std::vector<vexw::Picture> out;
  vexw::Picture base = Blank(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t v;
      if (y < h / 4) v = static_cast<uint8_t>(x / 16);
      else if (y < h / 2) v = ((x + y) / 3) % 2 ? 9 : 200;
      else if (y < 3 * h / 4) v = static_cast<uint8_t>(rng());
      else v = static_cast<uint8_t>((x / 2) * 7 + (y / 2) * 3);
      base.pixels[y * w + x] = v;
    }
  for (int f = 0; f < count; ++f) {
    vexw::Picture p = base;
    // Every third frame starting at frame 1 changes 30 palette bytes, and base keeps the change so
    // later frames show the same palette until the next change.
    if (f % 3 == 1) {
      for (int i = 0; i < 30; ++i) p.palette[rng() % 768] = static_cast<uint8_t>(rng());
      base.palette = p.palette;
    }
    // The 12x12 square moves 5 pixels right and 3 down per frame and wraps; w and h must be larger
    // than 12 for the modulo.
    const uint32_t ox = (f * 5) % (w - 12), oy = (f * 3) % (h - 12);
    for (uint32_t y = 0; y < 12; ++y)
      for (uint32_t x = 0; x < 12; ++x) p.pixels[(oy + y) * w + ox + x] = static_cast<uint8_t>(f * 11 + x * y);
    if (f == count - 1) p.pixels.assign(p.pixels.size(), 42);  // last one flat
    out.push_back(p);
    // Frame 2 is pushed twice, so count frames come back as count + 1 pictures and index 3 equals
    // index 2.
    if (f == 2) out.push_back(p);  // a repeated picture: all skips
  }
  return out;
}

// The two passes a frame at a time, with frames handed out through the scratch
// runs, against the whole movie coded the plain way: the same trees and bytes.
// Enough frames that the passes take several batches, the last one short.
// Each source is asked for every frame once per pass, in order, and the sink
// gets them in order.
TEST(EncodeVideo, FrameAtATimeCodesTheWholeMovie) {
  std::mt19937 rng(Seed());
  std::vector<vexw::Picture> pictures = Animation(32, 16, 40, rng);
  // Starting at picture 3, every seventh picture becomes noise over 24 colours, giving some frames
  // wide trees.
  for (size_t f = 3; f < pictures.size(); f += 7)
    for (auto& v : pictures[f].pixels) v = static_cast<uint8_t>(rng() % 24);
  for (int version : {2, 4}) {
    SCOPED_TRACE(version);
    std::vector<vexw::FrameRuns> frames;
    for (size_t i = 0; i < pictures.size(); ++i)
      frames.push_back(vexw::PictureRuns(version, pictures[i], i ? &pictures[i - 1] : nullptr));
    vexw::WordTreeOptions plain;
    // The whole movie coded with plain trees in one call is the reference the frame-at-a-time
    // results must equal.
    plain.plain = true;
    vexw::EncodedVideo whole;
    std::string error;
    ASSERT_TRUE(vexw::EncodeVideo(version, frames, &whole, &error, plain)) << error;

    std::vector<size_t> asked;
    // The source copies the frame into the caller's scratch runs and points runs at it, and logs
    // each request so the order of calls can be checked.
    const vexw::FrameSource source = [&](size_t f, vexw::FrameRuns* scratch, const vexw::FrameRuns** runs,
                                         std::string*) {
      asked.push_back(f);
      *scratch = frames[f];
      *runs = scratch;
      return true;
    };
    vexw::VideoTrees trees;
    // Tree choice reads every frame once; the coding pass below reads them all again, which is why
    // asked ends up twice the frame count.
    ASSERT_TRUE(vexw::ChooseVideoTrees(version, frames.size(), source, &trees, &error)) << error;
    EXPECT_EQ(trees.MakeTreeBlock().bytes, whole.MakeTreeBlock().bytes);
    // Counted as the frames come, the same trees.
    vexw::VideoTreeCounter counter(version);
    for (const auto& f : frames) ASSERT_TRUE(counter.Add(f, &error)) << error;
    vexw::VideoTrees counted;
    ASSERT_TRUE(counter.Finish(&counted, &error)) << error;
    EXPECT_EQ(counted.MakeTreeBlock().bytes, whole.MakeTreeBlock().bytes);
    std::vector<std::vector<uint8_t>> coded;
    const vexw::FrameSink sink = [&](size_t f, std::vector<uint8_t>* video, std::string*) {
      // The sink must see frames in index order, each exactly once.
      EXPECT_EQ(f, coded.size());
      coded.push_back(*video);
      return true;
    };
    ASSERT_TRUE(vexw::CodeVideoFrames(version, trees, frames.size(), source, sink, &error)) << error;
    EXPECT_TRUE(coded == whole.frames);
    ASSERT_EQ(asked.size(), 2 * frames.size());
    // Both passes ask for frames 0..n-1 in order, so request i is for frame i modulo the frame
    // count.
    for (size_t i = 0; i < asked.size(); ++i) ASSERT_EQ(asked[i], i % frames.size()) << i;

    // The same passes over the frames in their flat form.
    std::vector<vexw::FlatRuns> flat(frames.size());
    // Flat forms are built from the same runs and must give the same trees and frame bytes as the
    // run form.
    for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(flat[i].From(frames[i], &error)) << error;
    asked.clear();
    const vexw::FlatFrameSource flat_source = [&](size_t f, vexw::FlatRuns* scratch, const vexw::FlatRuns** runs,
                                                  std::string*) {
      asked.push_back(f);
      *scratch = flat[f];
      *runs = scratch;
      return true;
    };
    vexw::VideoTrees flat_trees;
    ASSERT_TRUE(vexw::ChooseVideoTrees(version, flat.size(), flat_source, &flat_trees, &error)) << error;
    EXPECT_EQ(flat_trees.MakeTreeBlock().bytes, whole.MakeTreeBlock().bytes);
    vexw::VideoTreeCounter flat_counter(version);
    for (const auto& f : flat) ASSERT_TRUE(flat_counter.Add(f, &error)) << error;
    ASSERT_TRUE(flat_counter.Finish(&counted, &error)) << error;
    EXPECT_EQ(counted.MakeTreeBlock().bytes, whole.MakeTreeBlock().bytes);
    coded.clear();
    ASSERT_TRUE(vexw::CodeVideoFrames(version, flat_trees, flat.size(), flat_source, sink, &error)) << error;
    EXPECT_TRUE(coded == whole.frames);
    ASSERT_EQ(asked.size(), 2 * flat.size());
  }
}

// Whatever fails, in either pass, fails the pass with its own reason.
TEST(EncodeVideo, FrameAtATimeStopsAtTheFirstFailure) {
  vexw::BlockRun solid;
  solid.type = vexw::BlockType::kSolid;
  solid.length = 4;
  vexw::BlockRun empty = solid;
  empty.length = 0;
  // Twenty frames of one solid run of four blocks; the bad copy has a zero-length run at frame 17
  // and 18.
  const std::vector<vexw::FrameRuns> good(20, vexw::FrameRuns{solid});
  std::vector<vexw::FrameRuns> bad = good;
  bad[17] = {empty};
  bad[18] = {empty, solid};
  struct Case {
    const char* name;
    const std::vector<vexw::FrameRuns>* frames;
    int failing_source;  // frame whose source fails, -1: none
    int failing_sink;
    bool trees_fail;
    const char* reason;
  } cases[] = {
      {"bad run", &bad, -1, -1, true, "length 0"},
      {"source", &good, 18, -1, true, "no frame 18"},
      {"sink", &good, -1, 17, false, "sink 17 full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vexw::FrameSource source = [&](size_t f, vexw::FrameRuns*, const vexw::FrameRuns** runs,
                                         std::string* error) {
      // Frames other than the failing one are lent directly, without using the scratch runs.
      if (static_cast<int>(f) == c.failing_source) {
        *error = "no frame " + std::to_string(f);
        return false;
      }
      *runs = &(*c.frames)[f];
      return true;
    };
    int last_sunk = -1;
    const vexw::FrameSink sink = [&](size_t f, std::vector<uint8_t>*, std::string* error) {
      if (static_cast<int>(f) == c.failing_sink) {
        *error = "sink " + std::to_string(f) + " full";
        return false;
      }
      last_sunk = static_cast<int>(f);
      return true;
    };
    vexw::VideoTrees trees;
    std::string error;
    const bool chosen = vexw::ChooseVideoTrees(4, c.frames->size(), source, &trees, &error);
    EXPECT_EQ(chosen, !c.trees_fail);
    if (chosen) {
      EXPECT_FALSE(vexw::CodeVideoFrames(4, trees, c.frames->size(), source, sink, &error));
      // When the sink refuses frame 17, frames 0 to 16 must have been sunk and no later frame
      // reached, so the last sunk is one less than the failing frame.
      EXPECT_EQ(last_sunk, c.failing_sink - 1);
    }
    // The error text must carry the failing part's own message.
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A frame's flat form holds the runs AppendBlock makes from the same blocks,
// a frame built in two parts and joined is the frame built whole, and the
// runs go to the flat form and back unchanged. Few colours and modes, so
// that runs join often, also across the cut.
TEST(FlatRuns, TheSameRunsAsBlockByBlock) {
  std::mt19937 rng(Seed());
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const int blocks = 1 + static_cast<int>(rng() % 200);
    // The cut may be 0 or equal to the block count, so the head or the tail may be empty.
    const int cut = static_cast<int>(rng() % (blocks + 1));
    vexw::FrameRuns whole;
    vexw::FlatRuns flat, head, tail;
    for (int i = 0; i < blocks; ++i) {
      // Only two colours and three modes, so neighbouring blocks often match and AppendBlock
      // extends a run instead of starting one.
      const auto type = static_cast<vexw::BlockType>(rng() % 4);
      const auto colour = static_cast<uint8_t>(rng() % 2);
      const auto mode = static_cast<vexw::FullMode>(rng() % 3);
      const vexw::MonoBlock mono{static_cast<uint16_t>(rng()), static_cast<uint16_t>(rng())};
      uint16_t full[8];
      for (uint16_t& v : full) v = static_cast<uint16_t>(rng());
      vexw::AppendBlock(&whole, type, colour, mode, mono, full);
      flat.Add(type, colour, mode, mono, full);
      (i < cut ? head : tail).Add(type, colour, mode, mono, full);
    }
    EXPECT_TRUE(flat.ToRuns() == whole);
    // Joining must merge a run that ends the head with a matching run that starts the tail, to
    // equal the frame built whole.
    head.Join(tail);
    EXPECT_TRUE(head.ToRuns() == whole);
    vexw::FlatRuns back;
    std::string error;
    ASSERT_TRUE(back.From(whole, &error)) << error;
    EXPECT_TRUE(back.ToRuns() == whole);
  }
}

// A flat frame whose runs and data do not add up is refused with its reason
// by both passes, before anything is coded from it.
TEST(FlatRuns, FramesThatDoNotAddUpAreRefused) {
  using vexw::BlockType;
  using vexw::FullMode;
  // A solid run of colour 3 over four blocks; the last field is the run length, as the empty-run
  // case below uses 0 there.
  const vexw::FlatRun solid{BlockType::kSolid, 3, FullMode::kNormal, 4};
  struct Case {
    const char* name;
    int version;
    std::vector<vexw::FlatRun> runs;
    size_t mono, full;
    const char* reason;
  } cases[] = {
      {"mono block missing", 4, {solid, {BlockType::kMono, 0, FullMode::kNormal, 2}}, 1, 0, "mono runs need"},
      {"mono block over", 4, {solid}, 1, 0, "mono runs need"},
      {"full value missing", 4, {{BlockType::kFull, 0, FullMode::kPairedRows, 2}}, 0, 7, "wrong number of values"},
      {"full value over", 4, {{BlockType::kFull, 0, FullMode::kDoubled, 1}}, 0, 3, "wrong number of values"},
      {"empty run", 4, {solid, {BlockType::kSkip, 0, FullMode::kNormal, 0}}, 0, 0, "length 0"},
      {"short mode in version 2", 2, {{BlockType::kFull, 0, FullMode::kDoubled, 1}}, 0, 2, "only version 4"},
      {"no such type", 4, {{static_cast<BlockType>(6), 0, FullMode::kNormal, 1}}, 0, 0, "no known type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexw::FlatRuns good, bad;
    good.runs = {solid};
    bad.runs = c.runs;
    bad.mono.assign(c.mono, vexw::MonoBlock{1, 2});
    bad.full.assign(c.full, 5);
    // Frame 0 is always valid and frame 1 holds the case's fault.
    const vexw::FlatRuns* frames[] = {&good, &bad};
    const vexw::FlatFrameSource source = [&](size_t f, vexw::FlatRuns*, const vexw::FlatRuns** runs, std::string*) {
      *runs = frames[f];
      return true;
    };
    vexw::VideoTrees trees;
    std::string error;
    // Over both frames the tree pass must refuse the bad frame, and the counter must do the same
    // when handed it directly.
    EXPECT_FALSE(vexw::ChooseVideoTrees(c.version, 2, source, &trees, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    vexw::VideoTreeCounter counter(c.version);
    error.clear();
    EXPECT_FALSE(counter.Add(bad, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Trees chosen from frame 0 alone succeed, so the coding pass over both frames can be shown to
    // stop at frame 1.
    ASSERT_TRUE(vexw::ChooseVideoTrees(c.version, 1, source, &trees, &error)) << error;
    int sunk = 0;
    // The sink always accepts and only counts; exactly one frame must get through before the bad
    // one is refused.
    const vexw::FrameSink sink = [&](size_t, std::vector<uint8_t>*, std::string*) { return ++sunk > 0; };
    error.clear();
    EXPECT_FALSE(vexw::CodeVideoFrames(c.version, trees, 2, source, sink, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(sunk, 1);
  }
}

TEST(EncodePictures, MoviesDecodeToTheirPictures) {
  std::mt19937 rng(Seed());
  struct Case {
    int version;
    bool ring;
    uint32_t w, h;
  } cases[] = {{2, false, 64, 48}, {2, true, 36, 20}, {4, false, 64, 48}, {4, true, 100, 60},
               {4, true, 256, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " ring " << c.ring << " " << c.w << "x" << c.h);
    // Six frames come back as seven pictures because Animation repeats picture 2.
    const std::vector<vexw::Picture> pictures = Animation(c.w, c.h, 6, rng);
    vexw::EncodeOptions options;
    options.version = c.version;
    options.ring_frame = c.ring;
    // A negative frame rate is stored as given, and must come back unchanged.
    options.frame_rate = -6667;
    std::vector<uint8_t> movie;
    std::string error;
    ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie, &error)) << error;
    ExpectMovieShows(movie, pictures, c.ring, c.version);
    ref::Movie m;
    ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
    EXPECT_EQ(m.magic, c.version == 4 ? "VXL4" : "VXL2");
    EXPECT_EQ(m.frame_count, pictures.size());
    EXPECT_EQ(m.frame_rate, -6667);
    // Bit 0 of the header flags is set only when a ring frame was asked for.
    EXPECT_EQ(m.header_flags, c.ring ? 1u : 0u);
    // The repeated picture (index 3) needs no palette and writes nothing.
    EXPECT_EQ(m.frames[3].type & 1, 0);
  }
}

// The fast trees and the frames coded on two threads against the plain trees
// and frames coded one after another: the same movie, byte for byte. Enough
// frames that both threads take several, some frames of noise (wide trees).
TEST(EncodePictures, FastCodingWritesThePlainMovie) {
  std::mt19937 rng(Seed());
  struct Case {
    int version;
    bool ring;
    uint32_t w, h;
    int frames;
    bool recent;
  } cases[] = {{2, false, 64, 48, 9, true}, {4, true, 100, 60, 12, true}, {4, false, 256, 64, 7, false},
               {4, true, 32, 16, 37, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " " << c.w << "x" << c.h);
    std::vector<vexw::Picture> pictures = Animation(c.w, c.h, c.frames, rng);
    // Every fourth picture from picture 2 becomes full-range noise, which makes the trees wide.
    for (size_t f = 2; f < pictures.size(); f += 4)
      for (auto& v : pictures[f].pixels) v = static_cast<uint8_t>(rng());
    vexw::EncodeOptions options;
    options.version = c.version;
    options.ring_frame = c.ring;
    options.trees.use_recent_values = c.recent;
    std::vector<uint8_t> fast, plain;
    std::string error;
    ASSERT_TRUE(vexw::EncodePictures(pictures, options, &fast, &error)) << error;
    // The plain option changes only how the output is reached, so both runs must give the same
    // bytes.
    options.trees.plain = true;
    ASSERT_TRUE(vexw::EncodePictures(pictures, options, &plain, &error)) << error;
    ASSERT_EQ(fast.size(), plain.size());
    EXPECT_TRUE(fast == plain) << "first difference at byte "
                               << std::mismatch(fast.begin(), fast.end(), plain.begin()).first - fast.begin();
  }
}

TEST(EncodePictures, LongSkipRunsAndRowModeFlag) {
  // 2560 blocks, a second frame equal to the first: one skip of 2048 + 512.
  std::vector<vexw::Picture> pictures{Blank(256, 160, 3), Blank(256, 160, 3)};
  pictures[0].pixels[5] = 4;
  pictures[1].pixels[5] = 4;
  vexw::EncodeOptions options;
  options.row_mode = vexw::kFlagYInterlaced;
  std::vector<uint8_t> movie;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie));
  ExpectMovieShows(movie, pictures, false, 2);
  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
  // The row mode is written into the header flags unchanged.
  EXPECT_EQ(m.header_flags, vexw::kFlagYInterlaced);
  EXPECT_EQ(m.height, 160u);
  EXPECT_EQ(m.frames[1].type, 0);  // same palette: no chunk
}

TEST(EncodePictures, AudioChunksGoWithTheirFrames) {
  // Three pictures with the same palette, so only frame 0 carries a palette chunk.
  std::vector<vexw::Picture> pictures{Blank(8, 4), Blank(8, 4, 1), Blank(8, 4, 2)};
  vexw::EncodeOptions options;
  options.ring_frame = true;
  options.tracks[2].format = vexw::AudioFormatWord(11025, false, false, false);
  options.tracks[2].lead = 4410;
  // One entry per picture: data, no chunk, and a chunk with no data; the ring frame has no entry.
  options.tracks[2].chunks = {std::vector<uint8_t>{1, 2, 3}, std::nullopt, std::vector<uint8_t>{}};
  std::vector<uint8_t> movie;
  ASSERT_TRUE(vexw::EncodePictures(pictures, options, &movie));
  ref::Movie m;
  ASSERT_TRUE(ref::ParseMovie(movie, &m)) << m.error;
  EXPECT_EQ(m.audio_format[2], 0x40002B11u);
  EXPECT_EQ(m.audio_lead[2], 4410u);
  std::vector<uint8_t> types;
  for (const ref::Frame& f : m.frames) types.push_back(f.type);
  // Bit 0 marks a palette chunk and 0x08 a chunk of track 2: frame 1 had no chunk, and frame 2's
  // empty chunk is still written.
  EXPECT_EQ(types, (std::vector<uint8_t>{0x01 | 0x08, 0x00, 0x08, 0x00}));
  const uint8_t* chunk = m.bytes.data() + m.frames[0].audio[2];
  EXPECT_EQ(m.frames[0].audio_bytes[2], 7u);
  // The chunk begins with a 32-bit little-endian word equal to its whole size, four bytes of
  // header plus three of data.
  EXPECT_EQ(std::vector<uint8_t>(chunk, chunk + 7), (std::vector<uint8_t>{7, 0, 0, 0, 1, 2, 3}));
  ExpectMovieShows(movie, pictures, true, 2);

  // Four chunk entries for three pictures are refused.
  options.tracks[2].chunks.resize(4);
  std::string error;
  EXPECT_FALSE(vexw::EncodePictures(pictures, options, &movie, &error));
}

TEST(EncodePictures, RejectsBadPictures) {
  std::vector<uint8_t> movie;
  std::string error;
  // Refused here: no pictures, a width of 6 that is not a multiple of 4, pictures of different
  // sizes, too few pixels, and version 3.
  EXPECT_FALSE(vexw::EncodePictures({}, {}, &movie, &error));
  EXPECT_FALSE(vexw::EncodePictures({Blank(6, 4)}, {}, &movie, &error));
  EXPECT_FALSE(vexw::EncodePictures({Blank(8, 4), Blank(8, 8)}, {}, &movie, &error));
  vexw::Picture short_pixels = Blank(8, 4);
  short_pixels.pixels.pop_back();
  EXPECT_FALSE(vexw::EncodePictures({short_pixels}, {}, &movie, &error));
  vexw::EncodeOptions v3;
  v3.version = 3;
  EXPECT_FALSE(vexw::EncodePictures({Blank(8, 4)}, v3, &movie, &error));
}

}  // namespace
