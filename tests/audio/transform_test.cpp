// The transform codec: shapes, packed numbers, gains, hand-built blocks with
// known output, the cross-fade, the FFT against a direct sum, hostile blocks,
// and the writer's encoder measured by the signal-to-noise ratio it reaches.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "audio/transform_codec.h"
#include "writer/bit_writer.h"
#include "writer/transform_encoder.h"

namespace {

struct StateDeleter {
  void operator()(TransformState* s) const { TransformFree(s); }
};
using State = std::unique_ptr<TransformState, StateDeleter>;

State Make(uint32_t rate, uint32_t channels) { return State(TransformCreate(rate, channels)); }

TEST(TransformCreate, ShapesFromTheRateAndChannels) {
  struct Case {
    uint32_t rate, channels, n, l, bands;
    std::vector<uint32_t> edges;  // the first ones (or all), then the last ones
    std::vector<uint32_t> tail;
  } cases[] = {
      {22050, 1, 1024, 64, 23,
       {0, 4, 9, 13, 18, 23, 29, 35, 42, 50, 58, 68, 79, 92, 107, 125, 146, 171, 204, 246, 297, 357, 441, 512},
       {}},
      {11025, 1, 512, 32, 20, {}, {204, 246, 256}},
      {22050, 2, 2048, 128, 25, {}, {441, 557, 719, 1024}},
      {44100, 2, 4096, 256, 25, {}, {2048}},
      {8000, 1, 512, 32, 18, {}, {256}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz x" << c.channels);
    State s = Make(c.rate, c.channels);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->BlockSize, c.n);
    EXPECT_EQ(s->OverlapLength, c.l);
    EXPECT_EQ(s->BandCount, c.bands);
    EXPECT_FLOAT_EQ(s->Scale, 1.0f / std::sqrt(float(c.n)));
    for (size_t i = 0; i < c.edges.size(); ++i) EXPECT_EQ(s->BandEdges[i], c.edges[i]) << i;
    for (size_t i = 0; i < c.tail.size(); ++i)
      EXPECT_EQ(s->BandEdges[c.bands + 1 - c.tail.size() + i], c.tail[i]) << i;
    vexw::TransformEncoder enc(c.rate, int(c.channels));
    EXPECT_EQ(enc.block_size(), c.n);
    EXPECT_EQ(enc.band_count(), c.bands);
  }
  EXPECT_EQ(TransformCreate(0, 1), nullptr);
  EXPECT_EQ(TransformCreate(22050, 3), nullptr);
}

TEST(TransformCodec, PackedFloat29Values) {
  EXPECT_EQ(PackedFloat29Value(23u | 1u << 5), 1.0f);
  EXPECT_EQ(PackedFloat29Value(0u | 1u << 5), std::ldexp(1.0f, -23));
  EXPECT_EQ(PackedFloat29Value(23u | 1u << 5 | 1u << 28), -1.0f);
  EXPECT_EQ(PackedFloat29Value(23u | 0x7FFFFFu << 5), float(0x7FFFFF));
  EXPECT_EQ(PackedFloat29Value(0), 0.0f);
  for (double v : {1.0, -1.0, 0.5, 32.0, -2.5, 1234567.0, 3.0e-6}) {
    float back = PackedFloat29Value(vexw::PackFloat29(v));
    EXPECT_NEAR(back, v, std::max(std::fabs(v) * 1e-6, std::ldexp(1.0, -24))) << v;
  }
}

TEST(TransformCodec, Gains) {
  EXPECT_EQ(TransformGain(0), 1.0f);
  EXPECT_NEAR(TransformGain(1), 1.165, 0.001);
  EXPECT_NEAR(TransformGain(100) / std::pow(10.0, 6.64), 1.0, 1e-5);
}

// A block by hand: the two packed values, the gains, then runs.
struct BlockBits {
  vexw::BitWriter w;
  BlockBits(uint32_t p0, uint32_t pn, const std::vector<uint32_t>& gains) {
    w.PutBits(p0, 29);
    w.PutBits(pn, 29);
    for (uint32_t g : gains) w.PutBits(g, 8);
  }
  // Runs of zeros covering values k .. n-1, using the longest run each time.
  void ZeroRuns(uint32_t k, uint32_t n) {
    while (k < n) {
      w.PutBit(1);
      w.PutBits(15, 4);  // 8 x 64 values
      w.PutBits(0, 4);
      k += 512;
    }
  }
  std::vector<uint8_t> Bytes() const { return w.Bytes(true); }
};

std::vector<int16_t> DecodeOne(TransformState* s, const std::vector<uint8_t>& bytes, uint32_t* used = nullptr) {
  TransformBlockResult r{};
  EXPECT_TRUE(TransformDecodeBlock(s, bytes.data(), bytes.size(), &r));
  if (used) *used = r.DataBytes;
  EXPECT_EQ(r.ByteCount, 2 * (s->BlockSize - s->OverlapLength));
  return std::vector<int16_t>(r.Samples, r.Samples + r.ByteCount / 2);
}

// A constant block: only bin 0, X0 = value x sqrt(N), so every sample is value.
std::vector<uint8_t> DcBlock(const TransformState* s, double value) {
  BlockBits b(vexw::PackFloat29(value * std::sqrt(double(s->BlockSize))), 0,
              std::vector<uint32_t>(s->BandCount, 0));
  b.ZeroRuns(2, s->BlockSize);
  return b.Bytes();
}

TEST(TransformDecodeBlock, SilentBlockAndBlockSizes) {
  State s = Make(44100, 2);
  std::vector<uint8_t> bytes = DcBlock(s.get(), 0);
  uint32_t used = 0;
  std::vector<int16_t> out = DecodeOne(s.get(), bytes, &used);
  EXPECT_EQ(out.size(), 3840u);
  EXPECT_EQ(used, bytes.size());
  EXPECT_EQ(used % 4, 0u);
  for (int16_t v : out) ASSERT_EQ(v, 0);
  State mono = Make(22050, 1);
  EXPECT_EQ(DecodeOne(mono.get(), DcBlock(mono.get(), 0)).size(), 960u);
}

TEST(TransformDecodeBlock, RoundsHalvesToEvenAndClips) {
  struct Case {
    double value;
    int16_t expect;
  } cases[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-0.5, 0}, {40000, 32767}, {-40000, -32768}};
  for (const Case& c : cases) {
    State s = Make(22050, 1);
    std::vector<int16_t> out = DecodeOne(s.get(), DcBlock(s.get(), c.value));
    EXPECT_EQ(out[0], c.expect) << c.value;
    EXPECT_EQ(out[500], c.expect) << c.value;
  }
}

TEST(TransformDecodeBlock, CrossFadeRoundsTowardMinusInfinity) {
  State s = Make(22050, 1);  // N = 1024, L = 64
  std::vector<int16_t> first = DecodeOne(s.get(), DcBlock(s.get(), -1));
  for (int16_t v : first) ASSERT_EQ(v, -1);  // the first block is not faded
  // Tail -1 into 0: floor(-1 x (64 - i) / 64) = -1 for every i, floor(0) = 0.
  std::vector<int16_t> second = DecodeOne(s.get(), DcBlock(s.get(), 0));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(second[i], -1) << i;
  EXPECT_EQ(second[64], 0);
  // Tail 0 into 1000: floor(1000 x i / 64).
  std::vector<int16_t> third = DecodeOne(s.get(), DcBlock(s.get(), 1000));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(third[i], (1000 * i) / 64) << i;
  EXPECT_EQ(third[64], 1000);
}

// One coefficient pair in bin 5 with gain index 10, checked against the
// closed form x[j] = 2 (Re cos + Im sin) x Scale.
TEST(TransformDecodeBlock, OneBinMatchesTheClosedForm) {
  State s = Make(11025, 1);  // N = 512, bands of 256 bins, bin 5 in band 1 (edges 0, 4, 9, ...)
  const uint32_t n = s->BlockSize;
  ASSERT_LE(s->BandEdges[1], 5u);
  ASSERT_GT(s->BandEdges[2], 5u);
  std::vector<uint32_t> gains(s->BandCount, 0);
  gains[1] = 10;
  BlockBits b(0, 0, gains);
  // Values k = 2 .. : bin 5 is k = 10 (re) and 11 (im). First run: 8 values k 2..9, zero.
  b.w.PutBit(0);
  b.w.PutBits(0, 4);
  // Second run: k 10..17, width 9: re = 300, im = -200, the rest 0.
  b.w.PutBit(0);
  b.w.PutBits(9, 4);
  b.w.PutBits(300, 9);
  b.w.PutBit(0);
  b.w.PutBits(200, 9);
  b.w.PutBit(1);
  for (int i = 0; i < 6; ++i) b.w.PutBits(0, 9);
  b.ZeroRuns(18, n);
  std::vector<int16_t> out = DecodeOne(s.get(), b.Bytes());
  const double g = std::pow(10.0, 10 * 0.0664);
  const double pi = 3.14159265358979323846;
  for (uint32_t j = 0; j < out.size(); ++j) {
    double x = 2 * (300 * g * std::cos(2 * pi * j * 5 / n) + -200 * g * std::sin(2 * pi * j * 5 / n));
    EXPECT_NEAR(out[j], x / std::sqrt(double(n)), 1.0) << j;
  }
}

TEST(TransformInverse, MatchesADirectSumToSinglePrecision) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-1000, 1000);
  for (uint32_t rate : {11025u, 22050u, 44100u}) {
    for (uint32_t ch : {1u, 2u}) {
      State s = Make(rate, ch);
      const uint32_t n = s->BlockSize, half = n / 2;
      std::vector<float> x(n + 2);
      for (auto& v : x) v = d(rng);
      x[1] = 0;
      x[n + 1] = 0;
      std::vector<float> out(n);
      TransformInverse(s.get(), x.data(), out.data());
      const double pi = 3.14159265358979323846;
      double worst = 0;
      for (uint32_t j = 0; j < n; j += 7) {
        double sum = x[0] + ((j & 1) ? -x[n] : x[n]);
        for (uint32_t k = 1; k < half; ++k) {
          double a = 2 * pi * double(j) * k / n;
          sum += 2 * (x[2 * k] * std::cos(a) + x[2 * k + 1] * std::sin(a));
        }
        worst = std::max(worst, std::fabs(sum / std::sqrt(double(n)) - out[j]));
      }
      // Values reach about 1000 x sqrt(N); single precision keeps ~1e-3 of that.
      EXPECT_LT(worst, 0.05) << rate << " x" << ch;
    }
  }
}

TEST(TransformDecodeBlock, HostileBlocksStayInsideTheChunk) {
  State s = Make(22050, 2);
  std::vector<uint8_t> good = DcBlock(s.get(), 100);
  // The last word holds padding only past bit 294 of 320.
  for (size_t cut = 0; cut + 3 < good.size(); cut += 3) {
    std::vector<uint8_t> part(good.begin(), good.begin() + cut);  // exact size: ASan sees overreads
    TransformBlockResult r{};
    EXPECT_FALSE(TransformDecodeBlock(s.get(), part.data(), part.size(), &r)) << cut;
  }
  // Exponent 24 .. 31 does not occur in a valid stream.
  BlockBits b(31u | 5u << 5, 0, std::vector<uint32_t>(s->BandCount, 0));
  b.ZeroRuns(2, s->BlockSize);
  std::vector<uint8_t> bytes = b.Bytes();
  TransformBlockResult r{};
  EXPECT_FALSE(TransformDecodeBlock(s.get(), bytes.data(), bytes.size(), &r));
  // Random bytes: decode or refuse, never read outside.
  std::mt19937 rng(11);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> junk(rng() % 3000);
    for (auto& v : junk) v = uint8_t(rng());
    TransformDecodeBlock(s.get(), junk.data(), junk.size(), &r);
  }
}

// Encoder to decoder over a whole stream: the cross-fades join the blocks.
double StreamSnr(const std::vector<int16_t>& input, uint32_t rate, int channels, int levels) {
  vexw::TransformEncoderOptions opt;
  opt.band_levels = levels;
  vexw::TransformEncoder enc(rate, channels, opt);
  State s = Make(rate, uint32_t(channels));
  std::vector<int16_t> out;
  for (const auto& block : enc.EncodeStream(input)) {
    TransformBlockResult r{};
    EXPECT_TRUE(TransformDecodeBlock(s.get(), block.data(), block.size(), &r));
    EXPECT_EQ(r.DataBytes, block.size());
    out.insert(out.end(), r.Samples, r.Samples + r.ByteCount / 2);
  }
  EXPECT_GE(out.size(), input.size());
  double sig = 0, err = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    sig += double(input[i]) * input[i];
    double e = double(out[i]) - input[i];
    err += e * e;
  }
  return 10 * std::log10(sig / std::max(err, 1e-9));
}

std::vector<int16_t> SineSweep(uint32_t rate, int channels, double seconds) {
  std::vector<int16_t> v;
  const double pi = 3.14159265358979323846;
  const size_t frames = size_t(rate * seconds);
  double phase = 0;
  for (size_t i = 0; i < frames; ++i) {
    double f = 50 * std::pow(rate / 2.0 / 50 * 0.9, double(i) / frames);
    phase += 2 * pi * f / rate;
    for (int c = 0; c < channels; ++c) v.push_back(int16_t(12000 * std::sin(phase + c)));
  }
  return v;
}

// Noise shaped like speech: bursts of low-passed noise with pauses.
std::vector<int16_t> SpeechLikeNoise(uint32_t rate, double seconds) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0, 1);
  std::vector<int16_t> v;
  double lp = 0, lp2 = 0;
  const size_t frames = size_t(rate * seconds);
  for (size_t i = 0; i < frames; ++i) {
    double t = double(i) / rate;
    double envelope = 0.5 + 0.5 * std::sin(2 * 3.14159265 * 4 * t);  // syllables
    lp += 0.25 * (g(rng) - lp);
    lp2 += 0.25 * (lp - lp2);
    v.push_back(int16_t(std::clamp(envelope * lp2 * 30000, -32768.0, 32767.0)));
  }
  return v;
}

TEST(TransformEncoder, DecodedSoundIsCloseToTheInput) {
  struct Case {
    const char* name;
    std::vector<int16_t> pcm;
    uint32_t rate;
    int channels;
    double minSnr;
  } cases[] = {
      {"sine sweep 22050 mono", SineSweep(22050, 1, 2.0), 22050, 1, 30},
      {"sine sweep 44100 stereo", SineSweep(44100, 2, 1.0), 44100, 2, 30},
      {"speech-like noise 22050 mono", SpeechLikeNoise(22050, 2.0), 22050, 1, 25},
  };
  for (const Case& c : cases) {
    double snr = StreamSnr(c.pcm, c.rate, c.channels, 48);
    std::printf("  %s: SNR %.1f dB\n", c.name, snr);
    EXPECT_GT(snr, c.minSnr) << c.name;
  }
}

TEST(TransformEncoder, ChunkBodiesHoldWholeBlocksUpToTheDueSound) {
  std::vector<int16_t> pcm = SineSweep(22050, 1, 1.0);  // 22050 samples
  auto bodies = vexw::TransformAudioBodies(pcm, 22050, 1, 10000, 12);
  ASSERT_EQ(bodies.size(), 12u);
  uint64_t produced = 0;
  for (size_t f = 0; f < bodies.size(); ++f) {
    if (!bodies[f]) continue;
    const auto& b = *bodies[f];
    uint32_t n = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
    EXPECT_EQ(n % 1920, 0u);
    produced += n;
    if (f < 9) {
      EXPECT_GE(produced, 4410ull * (f + 1)) << f;
    }
  }
  EXPECT_GE(produced, pcm.size() * 2);
}

}  // namespace
