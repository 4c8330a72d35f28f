// Sound: the library's chunk decoding against the reference reader, for
// delta chunks (the writer's and hand-assembled ones) and transform blocks
// (the writer's encoder and random valid blocks built field by field).
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio/chunk_sound.h"
#include "audio/delta_decode.h"
#include "audio/transform_codec.h"
#include "ref_decoder.h"
#include "ref_encoder.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"

namespace {

// Both decoders in every comparison below read the same bytes from this wrapper, so whatever
// framing AudioChunkBytes adds around the body is shared by the library and the reference.
std::vector<uint8_t> Chunk(const std::vector<uint8_t>& body) { return vexw::AudioChunkBytes(body); }

// Returns an empty string when the two outputs match, so callers can write EXPECT_EQ(..., "") and
// gtest prints the message otherwise. A size mismatch is reported before any bytes are compared,
// and only the first differing byte is named.
std::string FirstDifference(const std::vector<uint8_t>& lib, const std::vector<uint8_t>& want) {
  if (lib.size() != want.size())
    return "sizes differ: library " + std::to_string(lib.size()) + " reference " +
           std::to_string(want.size());
  for (size_t i = 0; i < lib.size(); ++i) {
    if (lib[i] != want[i])
      return "byte " + std::to_string(i) + ": library " + std::to_string(lib[i]) + " reference " +
             std::to_string(want[i]);
  }
  return "";
}

// ---- Delta chunks -----------------------------------------------------------------------

struct DeltaCase {
  // Together these pick the frame layout: one or two channels, each one or two bytes.
  bool stereo, sixteen;
  uint32_t frames;  // sample frames per chunk
  int style;        // 0 noise, 1 slow wave, 2 constant slope
  uint32_t seed;
};

std::vector<uint8_t> MakePcm(const DeltaCase& c, std::mt19937& rng) {
  // Bytes per sample frame: 1, 2 or 4 for the four layouts.
  int fb = vexw::SampleFrameBytes(c.stereo, c.sixteen);
  std::vector<uint8_t> pcm(size_t(c.frames) * fb);
  for (uint32_t i = 0; i < c.frames; ++i) {
    for (int ch = 0; ch < (c.stereo ? 2 : 1); ++ch) {
      int32_t v;
      // Noise uses a full 32-bit random value; only its low byte or low two bytes are stored
      // below.
      if (c.style == 0) {
        v = static_cast<int32_t>(rng());
      } else if (c.style == 1) {
        // Amplitude 9000 fits in 16 bits; the second channel runs at twice the frequency, and
        // rng() % 5 adds a little noise so the differences are not perfectly smooth.
        v = static_cast<int32_t>(9000 * std::sin(0.01 * i * (ch + 1))) + static_cast<int32_t>(rng() % 5);
      } else {
        // The stored value is truncated, so each frame adds (3 + ch) * 257 modulo 65536 to a
        // 16-bit sample, and 3 + ch to an 8-bit one (771 & 255 = 3). Every difference in a channel
        // is therefore the same.
        v = static_cast<int32_t>(i * (3 + ch) * 257);
      }
      if (c.sixteen) {
        // 16-bit samples are stored little-endian, low byte first.
        pcm[i * fb + ch * 2] = static_cast<uint8_t>(v);
        pcm[i * fb + ch * 2 + 1] = static_cast<uint8_t>(v >> 8);
      } else {
        // For 8-bit output the wave is scaled down: 9004 >> 7 = 70 and -9000 >> 7 = -71, and
        // adding 128 centres it at about 57..198. The other styles keep only the low byte.
        pcm[i * fb + ch] = static_cast<uint8_t>(c.style == 1 ? (v >> 7) + 128 : v);
      }
    }
  }
  return pcm;
}

uint32_t Format(bool stereo, bool sixteen) {
  // Both decoders are set up from this same word, so they agree on sample rate and layout.
  return vexw::AudioFormatWord(22050, stereo, sixteen, true);
}

class DeltaChunks : public ::testing::TestWithParam<DeltaCase> {};

// Three chunks go through one decoder of each kind, so any state kept between chunks is exercised.
// The reference must also reproduce the input exactly, since the delta coding tested here loses
// nothing.
TEST_P(DeltaChunks, WriterChunksDecodeAlikeAndGiveTheInput) {
  const DeltaCase& c = GetParam();
  std::mt19937 rng(c.seed);
  ChunkSoundDecoder lib;
  ASSERT_TRUE(lib.Init(Format(c.stereo, c.sixteen)));
  ref::TrackRef want(Format(c.stereo, c.sixteen));
  for (int chunk = 0; chunk < 3; ++chunk) {
    std::vector<uint8_t> pcm = MakePcm(c, rng), body;
    ASSERT_TRUE(vexw::DeltaAudioBody(pcm, c.stereo, c.sixteen, &body));
    std::vector<uint8_t> bytes = Chunk(body), got, expect;
    lib.Decode(bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
    want.Chunk(bytes.data(), bytes.size(), &expect);
    EXPECT_EQ(FirstDifference(got, expect), "") << "chunk " << chunk;
    EXPECT_EQ(expect, pcm) << "reference vs input, chunk " << chunk;
  }
}

// The cases range from a single frame (start values only, no differences) and two frames up to
// 4096 frames, and cover all four layouts and all three styles.
INSTANTIATE_TEST_SUITE_P(Layouts, DeltaChunks,
                         ::testing::Values(DeltaCase{false, false, 1, 0, 1},
                                           DeltaCase{false, false, 1000, 0, 2},
                                           DeltaCase{false, true, 777, 1, 3},
                                           DeltaCase{true, false, 512, 1, 4},
                                           DeltaCase{true, true, 2000, 0, 5},
                                           DeltaCase{true, true, 300, 2, 6},
                                           DeltaCase{false, true, 2, 2, 7},
                                           DeltaCase{true, false, 4096, 0, 8}));

// Hand-assembled chunks: random byte trees (deep ones too) per lane, random
// start values and differences chosen from each tree's leaves.
TEST(DeltaHandMade, RandomTreesAndDifferences) {
  // Rounds are deterministic for the fixed seed, so a failure message naming a round can be
  // reproduced.
  std::mt19937 rng(77);
  int checked = 0;
  for (int round = 0; round < 40; ++round) {
    bool stereo = rng() & 1, sixteen = rng() & 1;
    // One lane per byte of a frame: 1, 2 or 4 trees are sent.
    int lanes = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
    refenc::BitOut o;
    o.Bit(1), o.Bit(stereo), o.Bit(sixteen);
    std::vector<refenc::Shape> trees;
    for (int l = 0; l < lanes; ++l) {
      std::vector<uint32_t> values;
      // Every fourth round allows up to 200 leaves, which gives deep trees; the other rounds use 1
      // to 12. Values may repeat, since they are drawn from 0..255.
      int count = 1 + rng() % (round % 4 == 0 ? 200 : 12);
      for (int i = 0; i < count; ++i) values.push_back(rng() & 255);
      // The third argument to MakeShape takes one of three values, 0, 0.4 or 0.8.
      trees.push_back(refenc::MakeShape(values, rng, (rng() % 3) * 0.4));
      o.Bit(rng() & 1);  // the bit that is not tested
      refenc::WriteByteTree(o, trees.back());
    }
    uint32_t frames = 1 + rng() % 700;
    uint32_t start[4];
    // Start values are sent raw, 8 bits per lane, in lane order.
    for (int i = 0; i < lanes; ++i) o.Raw(start[i] = rng() & 255, 8);
    // Expected samples, from the start values in the order they are sent.
    uint32_t left, right = 0;
    // In the start values a 16-bit sample arrives high byte first, and in stereo the right channel
    // is sent before the left.
    if (!stereo && !sixteen) left = start[0];
    else if (!stereo) left = start[0] * 256 + start[1];
    else if (!sixteen) right = start[0], left = start[1];
    else right = start[0] * 256 + start[1], left = start[2] * 256 + start[3];
    std::vector<uint8_t> expect;
    // Appends one frame in output order: left then right, each little-endian when 16-bit.
    auto emit = [&]() {
      if (sixteen) {
        expect.push_back(left & 255), expect.push_back(left >> 8);
        if (stereo) expect.push_back(right & 255), expect.push_back(right >> 8);
      } else {
        expect.push_back(static_cast<uint8_t>(left));
        if (stereo) expect.push_back(static_cast<uint8_t>(right));
      }
    };
    // The first frame is the start values themselves, so only frames - 1 rows of difference codes
    // follow.
    emit();
    for (uint32_t f = 1; f < frames; ++f) {
      uint32_t d[4];
      for (int l = 0; l < lanes; ++l) {
        size_t leaf = rng() % trees[l].leaves.size();
        d[l] = trees[l].leaves[leaf];
        o.Code(trees[l].codes[leaf]);
      }
      // Differences are read the other way round: for 16-bit the first lane is the low byte and
      // the next is the high byte, and in stereo left comes before right. Sums wrap modulo 256 or
      // 65536, for example 0xFFFF + 0x0001 gives 0.
      if (!stereo && !sixteen) left = (left + d[0]) & 255;
      else if (!stereo) left = (left + d[0] + 256 * d[1]) & 0xFFFF;
      else if (!sixteen) left = (left + d[0]) & 255, right = (right + d[1]) & 255;
      else left = (left + d[0] + 256 * d[1]) & 0xFFFF, right = (right + d[2] + 256 * d[3]) & 0xFFFF;
      emit();
    }
    std::vector<uint8_t> packed = o.Bytes();
    // The expected byte count becomes the unpacked size declared in the chunk body.
    uint32_t n = static_cast<uint32_t>(expect.size());
    std::vector<uint8_t> chunk = Chunk(vexw::PackedAudioBody(n, packed)), got, ref_out;
    ChunkSoundDecoder lib;
    ASSERT_TRUE(lib.Init(Format(stereo, sixteen)));
    lib.Decode(chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
    ref::TrackRef want(Format(stereo, sixteen));
    want.Chunk(chunk.data(), chunk.size(), &ref_out);
    // The reference is checked against the hand-built expectation first, so a library mismatch
    // points at the library.
    EXPECT_EQ(ref_out, expect) << "reference, round " << round;
    EXPECT_EQ(FirstDifference(got, ref_out), "") << "round " << round << " stereo " << stereo
                                                 << " sixteen " << sixteen;
    // The ring form: start near the ring's end so that the samples wrap.
    std::vector<uint8_t> ring(8192, 0xEE);
    // Working space for DeltaDecode's trees. It is static and 4-byte aligned, and every round
    // reuses it.
    alignas(4) static uint8_t area[kDeltaTreeAreaBytes];
    int fb = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
    // Writing starts 1 to 40 frames before the ring's end, so any longer output has to wrap to the
    // start.
    size_t at = ring.size() - fb * (1 + rng() % 40);
    // Here n is at most 700 frames of 4 bytes (2800 bytes), so this check always holds for an
    // 8192-byte ring.
    if (n <= ring.size()) {
      // The arguments are the packed bits, their size, the unpacked size, the tree area, the
      // ring's bounds and the position to write from. The returned count must equal n.
      uint32_t wrote = DeltaDecode(packed.data(), packed.size(), n, area, ring.data(),
                                   ring.data() + ring.size(), ring.data() + at);
      EXPECT_EQ(wrote, n);
      for (uint32_t i = 0; i < n; ++i) {
        // Output bytes are found modulo the ring size, following the wrap back to the start.
        ASSERT_EQ(ring[(at + i) % ring.size()], expect[i]) << "ring byte " << i << " round " << round;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 40);
}

// These are the same bytes the reference self test works by hand to 0x10, 0x11, 0x12, 0x13; here
// they reach the library through the full chunk path.
TEST(DeltaHandMade, WorkedBytesAndEmptyChunks) {
  const std::vector<uint8_t> packed = {0x29, 0x00, 0x04, 0x00};
  std::vector<uint8_t> chunk = Chunk(vexw::PackedAudioBody(4, packed)), got;
  ChunkSoundDecoder lib;
  ASSERT_TRUE(lib.Init(Format(false, false)));
  lib.Decode(chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
  EXPECT_EQ(got, (std::vector<uint8_t>{0x10, 0x11, 0x12, 0x13}));
  // A chunk whose first bit is 0 holds no sound: the export fills silence.
  const std::vector<uint8_t> none = {0x00, 0x00, 0x00, 0x00};
  for (bool sixteen : {false, true}) {
    // The body declares 8 unpacked bytes but carries no sound. Only the two decoders are compared,
    // so the silence values themselves are left to the reference.
    std::vector<uint8_t> c = Chunk(vexw::PackedAudioBody(8, none)), g, w;
    ChunkSoundDecoder d;
    ASSERT_TRUE(d.Init(Format(false, sixteen)));
    d.Decode(c.data(), static_cast<uint32_t>(c.size()), &g);
    ref::TrackRef r(Format(false, sixteen));
    r.Chunk(c.data(), c.size(), &w);
    EXPECT_EQ(g, w) << "sixteen " << sixteen;
  }
  // Unpacked size 0: the trees are read and nothing is written.
  for (bool stereo : {false, true}) {
    // 0x42 bytes make constant 16-bit samples: two frames in mono, or two frames in stereo. They
    // are encoded normally, and the body then declares a size of zero.
    std::vector<uint8_t> pcm(stereo ? 8 : 4, 0x42), packed;
    ASSERT_TRUE(vexw::DeltaEncode(pcm, stereo, true, &packed));
    std::vector<uint8_t> c = Chunk(vexw::PackedAudioBody(0, packed)), g, w;
    ChunkSoundDecoder d;
    ASSERT_TRUE(d.Init(Format(stereo, true)));
    d.Decode(c.data(), static_cast<uint32_t>(c.size()), &g);
    ref::TrackRef r(Format(stereo, true));
    r.Chunk(c.data(), c.size(), &w);
    EXPECT_TRUE(w.empty());
    EXPECT_EQ(g, w) << "stereo " << stereo;
  }
}

// ---- Transform chunks -------------------------------------------------------------------

struct SampleDiff {
  // max is the largest absolute sample difference, differ counts differing samples, and total
  // counts the samples compared. first stays SIZE_MAX when nothing differs.
  int max = 0;
  size_t differ = 0, total = 0, first = SIZE_MAX;
};

SampleDiff Diff(const std::vector<uint8_t>& lib, const std::vector<uint8_t>& want) {
  SampleDiff d;
  // Only the shorter output is compared, as 16-bit samples, so an odd trailing byte is ignored.
  d.total = std::min(lib.size(), want.size()) / 2;
  for (size_t i = 0; i < d.total; ++i) {
    // Rebuilds the signed little-endian sample, for example bytes 0xFF, 0xFF give -1.
    int a = int16_t(lib[2 * i] | lib[2 * i + 1] << 8);
    int b = int16_t(want[2 * i] | want[2 * i + 1] << 8);
    int e = std::abs(a - b);
    if (e) {
      ++d.differ;
      if (d.first == SIZE_MAX) d.first = i;
    }
    d.max = std::max(d.max, e);
  }
  return d;
}

struct TransformCase {
  uint32_t rate;
  int channels;
  int seconds_x10;  // tenths of a second of sound
  // Passed through as the encoder's band_levels option.
  int levels;
  uint32_t seed;
};

class TransformChunks : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformChunks, WriterBlocksDecodeAlike) {
  const TransformCase& c = GetParam();
  std::mt19937 rng(c.seed);
  // The sample count is interleaved: rate x channels x tenths / 10.
  size_t count = size_t(c.rate) * c.channels * c.seconds_x10 / 10;
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // Time comes from the frame index, so both channels of a frame share the same t.
    double t = double(i / c.channels) / c.rate;
    // A 440 Hz tone plus a 3100 Hz tone, the second shifted by one radian on the second channel,
    // plus noise in -1000..1000.
    double v = 8000 * std::sin(2 * M_PI * 440 * t) + 5000 * std::sin(2 * M_PI * 3100 * t + (i % c.channels)) +
               int(rng() % 2001) - 1000;
    if (i > count / 2) v *= 3.5;  // loud enough to clip now and then
    // Clamped to the int16 range before the cast, so loud samples saturate instead of wrapping.
    samples[i] = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  vexw::TransformEncoderOptions options;
  options.band_levels = c.levels;
  auto bodies = vexw::TransformAudioBodies(samples, c.rate, c.channels, 6667, 8, options);
  uint32_t format = vexw::AudioFormatWord(c.rate, c.channels == 2, true, true, true);
  ChunkSoundDecoder lib;
  ASSERT_TRUE(lib.Init(format));
  ref::TrackRef want(format);
  std::vector<uint8_t> got, expect;
  for (auto& body : bodies) {
    // Chunks without a transform body are skipped; both decoders see exactly the same sequence of
    // chunks.
    if (!body) continue;
    std::vector<uint8_t> chunk = Chunk(*body);
    lib.Decode(chunk.data(), static_cast<uint32_t>(chunk.size()), &got);
    want.Chunk(chunk.data(), chunk.size(), &expect);
  }
  // Output accumulates across all chunks, and the comparison is made once at the end.
  ASSERT_EQ(got.size(), expect.size());
  ASSERT_GT(expect.size(), 0u);
  SampleDiff d = Diff(got, expect);
  RecordProperty("max_difference", d.max);
  RecordProperty("samples_differing", static_cast<int>(d.differ));
  std::printf("[transform %u Hz x%d] %zu samples, %zu differ, max difference %d\n", c.rate,
              c.channels, d.total, d.differ, d.max);
  // A difference of one is allowed between library and reference; anything larger fails and
  // reports where it first happened.
  EXPECT_LE(d.max, 1) << "first difference at sample " << d.first;
}

INSTANTIATE_TEST_SUITE_P(Tracks, TransformChunks,
                         ::testing::Values(TransformCase{11025, 1, 5, 48, 1},
                                           TransformCase{22050, 1, 4, 200, 2},
                                           TransformCase{22050, 2, 3, 48, 3},
                                           TransformCase{8000, 1, 6, 12, 4},
                                           TransformCase{44100, 2, 1, 48, 5},
                                           TransformCase{32000, 1, 3, 900, 6}));

// Random valid blocks built field by field: gains, widths, run codes and
// packed floats all over their ranges.
std::vector<uint8_t> RandomBlock(const ref::TransformRef& shape, std::mt19937& rng, bool loud) {
  // A 4-bit run code j selects a run of 8 * kRuns[j] values; 16 entries cover every code.
  static const uint32_t kRuns[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};
  const uint32_t n = shape.N();
  refenc::BitOut o;
  for (int i = 0; i < 2; ++i) {
    // The exponent sits in the low 5 bits. Loud blocks use up to 23 (23 with mantissa 1 is exactly
    // 1.0 in the self test); quiet blocks stay at 14 or below.
    uint32_t e = loud ? rng() % 24 : rng() % 15;
    uint32_t m = rng() & 0x7FFFFF;
    // Each 29-bit field holds the exponent in bits 0..4, a 23-bit mantissa from bit 5 and the sign
    // in bit 28, for the two packed floats at the start of each block.
    o.Raw(e | m << 5 | (rng() & 1) << 28, 29);
  }
  // One 8-bit gain per band: edges() holds one more entry than there are bands.
  for (size_t b = 0; b + 1 < shape.edges().size(); ++b) o.Raw(loud ? rng() % 256 : rng() % 30, 8);
  // Coding starts at index 2, as in the self test's Block helper, after the two values carried by
  // the packed floats.
  uint32_t k = 2;
  while (k < n) {
    uint32_t run = 8;
    // A third of the runs send flag 1 and a 4-bit run code; the rest send flag 0 and use the
    // default run of 8.
    if (rng() % 3 == 0) {
      uint32_t j = rng() % 16;
      o.Bit(1);
      o.Raw(j, 4);
      run = 8 * kRuns[j];
    } else {
      o.Bit(0);
    }
    // The last run is cut short at n, so k ends exactly at n.
    uint32_t end = std::min(k + run, n);
    // A quarter of the runs get width 0, and then no magnitudes are written for the run.
    uint32_t w = rng() % 4 == 0 ? 0 : (loud ? rng() % 16 : rng() % 7);
    o.Raw(w, 4);
    if (w) {
      for (uint32_t j = k; j < end; ++j) {
        // Magnitudes stay below 2^w, and a third of them are forced to zero. A sign bit follows
        // only a nonzero magnitude, matching Block's layout.
        uint32_t mag = rng() % (1u << w);
        if (rng() % 3 == 0) mag = 0;
        o.Raw(mag, static_cast<int>(w));
        if (mag) o.Bit(rng() & 1);
      }
    }
    k = end;
  }
  return o.Bytes();
}

TEST(TransformRandomBlocks, FieldByFieldBlocksDecodeAlike) {
  std::mt19937 rng(123);
  const struct {
    uint32_t rate;
    int channels;
  } shapes[] = {{11025, 1}, {22050, 1}, {8000, 2}, {22050, 2}, {16000, 1},
                {1000, 1}, {44100, 1}, {48000, 2}, {3001, 2}};
  for (const auto& s : shapes) {
    uint32_t format = vexw::AudioFormatWord(s.rate, s.channels == 2, true, true, true);
    ChunkSoundDecoder lib;
    ASSERT_TRUE(lib.Init(format));
    ref::TrackRef want(format);
    ref::TransformRef shape(s.rate, s.channels);
    std::vector<uint8_t> got, expect;
    for (int chunk = 0; chunk < 4; ++chunk) {
      std::vector<uint8_t> data;
      // Each chunk holds 1 to 3 blocks, and only the first block of chunk 3 is loud, which is what
      // pushes samples to the clip limits.
      int blocks = 1 + rng() % 3;
      for (int b = 0; b < blocks; ++b) {
        std::vector<uint8_t> block = RandomBlock(shape, rng, chunk == 3 && b == 0);
        data.insert(data.end(), block.begin(), block.end());
      }
      // Unpacked size inside the last block: the last block is still used whole.
      uint32_t hop_bytes = 2 * (shape.N() - shape.L());
      // The declared size ends inside the last block: between 2 bytes and a full hop past the
      // earlier blocks.
      uint32_t unpacked = hop_bytes * (blocks - 1) + 2 + 2 * (rng() % (shape.N() - shape.L()));
      if (chunk == 1 && s.channels == 1) unpacked = 0;  // asks for no block at all
      std::vector<uint8_t> c = Chunk(vexw::PackedAudioBody(unpacked, data));
      lib.Decode(c.data(), static_cast<uint32_t>(c.size()), &got);
      want.Chunk(c.data(), c.size(), &expect);
      // Sizes are checked after every chunk, so a size mismatch is tied to the chunk that caused
      // it.
      ASSERT_EQ(expect.size(), got.size()) << s.rate << " x" << s.channels << " chunk " << chunk;
    }
    SampleDiff d = Diff(got, expect);
    // These counts are only printed, to show how much of the range the random blocks reached; they
    // are not asserted.
    size_t clipped = 0, small = 0;
    for (size_t i = 0; i + 1 < expect.size(); i += 2) {
      int v = int16_t(expect[i] | expect[i + 1] << 8);
      clipped += v == 32767 || v == -32768;
      small += std::abs(v) < 64;
    }
    std::printf("[random blocks %u Hz x%d] %zu samples (%zu clipped, %zu below 64), %zu differ, "
                "max difference %d\n",
                s.rate, s.channels, d.total, clipped, small, d.differ, d.max);
    EXPECT_LE(d.max, 1) << s.rate << " x" << s.channels << " first at " << d.first;
  }
}

// The library's own pieces against the written-out numbers.
TEST(TransformPieces, PackedFloatsGainsAndTheInverseSum) {
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    uint32_t field = (rng() % 24) | (rng() & 0x7FFFFF) << 5 | (rng() & 1) << 28;
    // The library's value must equal the reference's double rounded to float exactly, across all
    // exponents 0..23, both signs and random mantissas.
    EXPECT_EQ(double(PackedFloat29Value(field)), double(float(ref::PackedFloat29(field)))) << field;
  }
  for (uint32_t u = 0; u < 256; ++u) {
    float a = TransformGain(u), b = ref::GainRef(u);
    // The relative tolerance of 1.2e-7 is about one float epsilon.
    EXPECT_LE(std::fabs(a - b), std::fabs(b) * 1.2e-7f) << "gain " << u;
  }
}

}  // namespace

namespace {

// Exact halves: with N = 1024 the scale is 1/32 exactly, and a block of only
// the two real bins gives x[j] = X[0] +/- X[N/2] with no rounding on the way.
// Halves must go to the even neighbour, and the cross-fade must floor.
TEST(TransformHalves, RoundHalfToEvenAndFloorInTheFade) {
  // 22050 Hz mono gives N = 1024, L = 64 and 23 bands, as in the reference self test.
  const uint32_t format = vexw::AudioFormatWord(22050, false, true, true, true);
  // Exponent 18 scales the mantissa by 1/32, one step below the self test's exponent 19 (which
  // scales by 1/16). For example, 48 becomes mantissa 1536.
  auto packed = [](double v) {  // exponent 18: value = mantissa / 32
    uint32_t m = static_cast<uint32_t>(std::lround(std::fabs(v) * 32));
    return 18u | m << 5 | (v < 0 ? 1u << 28 : 0u);
  };
  struct Case {
    double x0, xn;
    int even, odd;  // expected samples at even and odd j
  } cases[] = {{16, 0, 0, 0},     {48, 0, 2, 2},     {80, 0, 2, 2},   {-16, 0, 0, 0},
               {-48, 0, -2, -2},  {16, 32, 2, 0},    {0, 16, 0, 0},   {24, 8, 1, 0},
               {-80, 16, -2, -3}, {112, -48, 2, 5}};
  ChunkSoundDecoder lib;
  ASSERT_TRUE(lib.Init(format));
  ref::TrackRef want(format);
  std::vector<uint8_t> got, expect;
  int previous_even = 0, previous_odd = 0;
  bool first = true;
  for (const Case& c : cases) {
    refenc::BitOut o;
    o.Raw(packed(c.x0), 29);
    o.Raw(packed(c.xn), 29);
    // One zero gain for each of the 23 bands.
    for (int b = 0; b < 23; ++b) o.Raw(0, 8);
    // Run code 15 means 64 * 8 = 512 values. Starting at index 2, two such runs reach N, clipped
    // at 1024.
    o.Bit(1), o.Raw(15, 4), o.Raw(0, 4);  // 512 zero values
    o.Bit(1), o.Raw(15, 4), o.Raw(0, 4);  // and the rest up to N
    // Only 2 bytes are declared, but the block is decoded whole, giving 960 = N - L samples, as
    // the next check requires.
    std::vector<uint8_t> c8 = Chunk(vexw::PackedAudioBody(2, o.Bytes()));
    size_t before = expect.size();
    lib.Decode(c8.data(), static_cast<uint32_t>(c8.size()), &got);
    want.Chunk(c8.data(), c8.size(), &expect);
    ASSERT_EQ(expect.size() - before, 2u * 960);
    auto sample = [&](const std::vector<uint8_t>& v, size_t j) {
      return int(int16_t(v[before + 2 * j] | v[before + 2 * j + 1] << 8));
    };
    // Past the fade every sample is the rounded value.
    for (size_t j = 64; j < 960; ++j) {
      int e = (j & 1) ? c.odd : c.even;
      ASSERT_EQ(sample(expect, j), e) << "reference, x0 " << c.x0 << " xn " << c.xn << " j " << j;
      ASSERT_EQ(sample(got, j), e) << "library, x0 " << c.x0 << " xn " << c.xn << " j " << j;
    }
    // The fade: floor(tail x (64 - i) / 64) + floor(s x i / 64).
    auto floor_div = [](int a, int d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
    for (int i = 0; i < 64; ++i) {
      int s = (i & 1) ? c.odd : c.even;
      int tail = (i & 1) ? previous_odd : previous_even;
      // The first block has nothing to fade from, so its opening samples equal the rounded values.
      int e = first ? s : floor_div(tail * (64 - i), 64) + floor_div(s * i, 64);
      ASSERT_EQ(sample(expect, i), e) << "reference fade, x0 " << c.x0 << " i " << i;
      ASSERT_EQ(sample(got, i), e) << "library fade, x0 " << c.x0 << " i " << i;
    }
    // The next block fades from these values: tail samples at the same parity.
    previous_even = c.even, previous_odd = c.odd;
    first = false;
  }
}

}  // namespace
