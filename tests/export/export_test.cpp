// vex export: the lossless files hold exactly the tool's pictures and sound, the
// shareable ones have the right frames and timing, and outputs never cost the
// user a file.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "export_util.h"
#include "common/progress_line.h"
#include "encoder/encode_png.h"

namespace {

using namespace exptest;

// A named movie recipe for the parameterised lossless test; `name` becomes the test-name suffix
// through the lambda given to INSTANTIATE_TEST_SUITE_P.
struct Case {
  const char* name;
  MovieRecipe movie;
};

// Copies each argument into the matching MovieRecipe field. The seed is derived from the frame
// count and width: PlainSilent, with 5 frames and width 32, gets 5 * 7 + 32 = 67. Two recipes with
// equal frames and width therefore share a seed.
MovieRecipe Recipe(uint32_t w, uint32_t h, uint32_t frames, int version, int32_t rate, bool ring, uint32_t rows,
               std::vector<TrackKind> tracks) {
  MovieRecipe m;
  m.width = w;
  m.height = h;
  m.frames = frames;
  m.version = version;
  m.frameRate = rate;
  m.ring = ring;
  m.rowMode = rows;
  m.tracks = std::move(tracks);
  m.seed = frames * 7 + w;
  return m;
}

// The cases mix positive and negative rates, ring on and off, no row flag, the interlaced flag and
// the doubled flag, and track numbers with gaps (1 and 4). Track entries read as {number, rate,
// stereo, sixteen, codec}, judging by how CheckLossless and the sound-only test use them.
const Case kCases[] = {
    {"PlainSilent", Recipe(32, 16, 5, 2, 100, false, 0, {})},
    {"InterlacedRingRaw8", Recipe(24, 12, 7, 4, -6667, true, vexw::kFlagYInterlaced,
                                {{0, 11025, false, false, Codec::kRaw}})},
    {"DoubledThreeCodecs", Recipe(16, 8, 6, 4, 40, false, vexw::kFlagYDoubled,
                                {{0, 22050, true, true, Codec::kDelta},
                                 {2, 22050, true, true, Codec::kTransform},
                                 {5, 8000, false, true, Codec::kRaw}})},
    {"SevenTracksEveryCodec", Recipe(32, 8, 5, 4, -8333, true, 0,
                                   {{0, 11025, false, false, Codec::kRaw},
                                    {1, 22050, true, true, Codec::kRaw},
                                    {2, 11025, true, false, Codec::kDelta},
                                    {3, 16000, false, true, Codec::kDelta},
                                    {4, 22050, false, true, Codec::kTransform},
                                    {5, 44100, true, true, Codec::kTransform},
                                    {6, 8000, true, false, Codec::kRaw}})},
    {"GapsInTrackNumbers", Recipe(16, 16, 4, 2, 125, false, 0,
                                {{1, 11025, true, false, Codec::kDelta}, {4, 22050, false, true, Codec::kRaw}})},
};

// Holds no state of its own; every test gets its movie from GetParam().
class LosslessExport : public ::testing::TestWithParam<Case> {};

// Pictures, sound of every track and stream durations of a lossless export
// against `vex framemd5` and `vex audio`.
void CheckLossless(const std::string& movie, const std::string& out, const MovieRecipe& m, const std::string& dir) {
  // Per-frame picture hashes of the export must equal the tool's own framemd5 list, frame for
  // frame and in order.
  EXPECT_EQ(FfmpegMd5s(out), VexMd5s(movie));

  // Streams by their "track N" titles: every present track once, in order.
  const auto titles = Probe(out, "stream_tags=title", "a");
  // One title per recipe track; a stray or absent audio stream changes the count and stops the
  // per-track loop before it indexes past the end.
  ASSERT_EQ(titles.size(), m.tracks.size());
  // PeriodOf is read here as hundred-thousandths of a second, the same unit the NUT timing check
  // multiplies by 100000.
  const double period = PeriodOf(m.frameRate) / 100000.0;
  // The container is told by the last four characters of the name. Only Matroska's DURATION tags
  // are checked; the NUT output skips both duration checks.
  const bool mkv = out.substr(out.size() - 4) == ".mkv";
  if (mkv) {
    const auto videoDuration = Probe(out, "stream_tags=DURATION", "v");
    ASSERT_EQ(videoDuration.size(), 1u);
    // A tolerance of 0.0011 s lets the tag be off by up to a millisecond of rounding but no more.
    EXPECT_NEAR(TagSeconds(videoDuration[0]), m.frames * period, 0.0011);
  }
  // Stream `a:i` is matched with the recipe's i-th track. This holds because the recipes list
  // tracks in rising number order and the titles were checked in that order.
  for (size_t i = 0; i < m.tracks.size(); ++i) {
    const TrackKind& t = m.tracks[i];
    SCOPED_TRACE("track " + std::to_string(t.number));
    EXPECT_EQ(titles[i], "track " + std::to_string(t.number));
    const auto rates = Probe(out, "stream=sample_rate,channels", "a:" + std::to_string(i));
    ASSERT_EQ(rates.size(), 2u);
    EXPECT_EQ(rates[0], std::to_string(t.rate));
    EXPECT_EQ(rates[1], t.stereo ? "2" : "1");
    // A transform-coded track is compared as 16-bit even when the recipe asks for 8-bit, so the
    // byte format passed to FfmpegSound follows the codec as well as the flag.
    const bool sixteen = t.sixteen || t.codec == Codec::kTransform;
    // The reference sound is what `vex audio` produces for this track, routed through a scratch
    // WAV in the test folder.
    const auto expected = VexSound(movie, t.number, dir + "/t.wav");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(FfmpegSound(out, static_cast<int>(i), sixteen ? "s16le" : "u8"), expected);
    if (mkv) {
      const auto d = Probe(out, "stream_tags=DURATION", "a:" + std::to_string(i));
      ASSERT_EQ(d.size(), 1u);
      // Sample frames are bytes divided by channels times bytes per sample. For example, 8820
      // bytes of 16-bit stereo is 8820 / 4 = 2205 samples, which at 22050 Hz gives 0.1 s.
      const double samples = double(expected.size()) / ((t.stereo ? 2 : 1) * (sixteen ? 2 : 1));
      EXPECT_NEAR(TagSeconds(d[0]), samples / t.rate, 0.0011);
    }
  }
}

// Builds one movie and exports it twice, to Matroska and to NUT, checking both the same way; frame
// timing is then checked on the NUT file only.
TEST_P(LosslessExport, MkvAndNutHoldTheToolsPicturesAndEveryTracksSamples) {
  TempDir dir;
  const MovieRecipe& m = GetParam().movie;
  WriteAll(dir / "m.vxl", MakeMovie(m));
  for (const char* ext : {"mkv", "nut"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir / (std::string("out.") + ext);
    // Each extension gets its own output name, so no -y is needed inside the loop.
    ASSERT_EQ(Shell(Vex() + " export " + Quote(dir / "m.vxl") + " -o " + Quote(out)).status, 0);
    CheckLossless(dir / "m.vxl", out, m, dir.path());
  }
  // Frame timing: in NUT, which keeps any time base, picture k is at exactly k periods.
  const auto pts = Probe(dir / "out.nut", "packet=pts", "v");
  const auto base = Probe(dir / "out.nut", "stream=time_base", "v");
  // One packet timestamp per frame of the recipe.
  ASSERT_EQ(pts.size(), m.frames);
  ASSERT_EQ(base.size(), 1u);
  uint64_t num = 0, den = 0;
  // The time base arrives as "num/den" text, for example "1/100000".
  ASSERT_EQ(std::sscanf(base[0].c_str(), "%" SCNu64 "/%" SCNu64, &num, &den), 2);
  for (size_t k = 0; k < pts.size(); ++k) {
    // The check is cross-multiplied in integers so no floating-point rounding enters: pts * num /
    // den seconds must equal k * period / 100000 seconds. With a 1/100000 base and a period of
    // 6667, frame 3 must have pts 20001.
    EXPECT_EQ(std::stoull(pts[k]) * num * 100000, k * PeriodOf(m.frameRate) * den) << k << " in " << base[0];
  }
}

// Test names come out as LosslessExport/Movies.PlainSilent and so on, from each case's name.
INSTANTIATE_TEST_SUITE_P(Movies, LosslessExport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// A 16-bit WAV of a tone, channels interleaved.
void WriteWav(const std::string& path, uint32_t rate, int channels, uint32_t samples, double pitch) {
  // Builds a 44-byte PCM header followed by the samples. `put` appends the low `n` bytes of `v`,
  // least significant first, as WAV requires.
  std::vector<uint8_t> w;
  auto put = [&](uint32_t v, int n) { for (int i = 0; i < n; ++i) w.push_back(uint8_t(v >> (8 * i))); };
  // Data size in bytes: for example 9000 stereo samples * 2 channels * 2 bytes = 36000.
  const uint32_t data = samples * channels * 2;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size counts everything after its own 8-byte header: the 36 remaining header bytes
  // plus the data.
  put(36 + data, 4);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  // The fmt chunk holds, in order: size 16, format 1 (integer PCM), channels, rate, byte rate,
  // block align and 16 bits per sample.
  put(16, 4), put(1, 2), put(channels, 2), put(rate, 4), put(rate * channels * 2, 4), put(channels * 2, 2), put(16, 2);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  put(data, 4);
  for (uint32_t i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c) put(uint16_t(int16_t(std::sin(i * pitch * (c + 1)) * 12000)), 2);
  WriteAll(path, w);
}

// Six PNG pictures and two WAVs are made once, then encoded with `vex encode` three times: once
// per row mode, each paired with one audio codec. Each result is checked against the tool after
// export.
TEST(Export, MoviesFromVexEncodeInEveryRowModeWithEveryCodec) {
  TempDir dir;
  std::string why, pictures;
  for (int t = 0; t < 6; ++t) {
    vexenc::PngPicture p;
    p.width = 40;
    p.height = 20;
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x)
        for (int c = 0; c < 3; ++c) p.rgb.push_back(uint8_t((x * 6 + y * 11 * (c + 1) + t * 40) & 0xFF));
    const std::string name = dir / ("p" + std::to_string(t) + ".png");
    ASSERT_TRUE(vexenc::WritePng(name, p, &why)) << why;
    // The picture names are appended, quoted, to the encode command line after all the audio
    // options.
    pictures += " " + Quote(name);
  }
  // The first WAV is stereo at 22050 Hz and the second mono at 11025 Hz, so the tracks differ in
  // rate and in channel count.
  WriteWav(dir / "a.wav", 22050, 2, 9000, 0.05);
  WriteWav(dir / "b.wav", 11025, 1, 5000, 0.07);
  // rows[i] and codecs[i] are paired by index: plain with raw, interlaced with delta, doubled with
  // transform.
  const char* rows[] = {"", "--interlace", "--double"};
  const char* codecs[] = {"raw", "delta", "transform"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(rows[i]);
    const std::string movie = dir / ("m" + std::to_string(i) + ".vxl");
    // Three tracks: two with the row's codec, one always delta; a ring frame on all but the first.
    ASSERT_EQ(Shell(Vex() + " encode -o " + Quote(movie) + " --fps 12 " + rows[i] + (i ? " --ring" : "") +
                    " --audio-codec " + codecs[i] + " --audio " + Quote(dir / "a.wav") + " --audio " +
                    Quote(dir / "b.wav") + " --audio-codec delta --audio " + Quote(dir / "b.wav") + pictures,
                    dir / "enc.err")
                  .status,
              0)
        << ReadText(dir / "enc.err");
    // The same output name is reused on every pass, which is why the export below needs -y from
    // the second pass on.
    const std::string out = dir / "o.mkv";
    ASSERT_EQ(Shell(Vex() + " export " + Quote(movie) + " -o " + Quote(out) + " -y").status, 0);
    EXPECT_EQ(FfmpegMd5s(out), VexMd5s(movie));
    const auto tracks = Probe(out, "stream_tags=title", "a");
    // Tracks are numbered 0, 1 and 2, in the order of the --audio options.
    ASSERT_EQ(tracks, (std::vector<std::string>{"track 0", "track 1", "track 2"}));
    // The WAVs are 16-bit, so every track is.
    for (int t = 0; t < 3; ++t) {
      // Tracks are compared one by one against `vex audio`, all as s16le.
      const auto expected = VexSound(movie, t, dir / "t.wav");
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(FfmpegSound(out, t, "s16le"), expected) << "track " << t;
    }
  }
}

TEST(Export, PicturesMatchHandComputedPaletteColours) {
  // Two solid 8x4 frames: the file must hold exactly the palette entries,
  // worked out here rather than by the decoder the export shares with the tool.
  TempDir dir;
  // Colours are computed here by hand rather than by the shared decoder.
  std::vector<vexw::Picture> pics(2);
  // 6-bit components (16, 32, 63) and (63, 1, 4), given here already widened
  // as (v << 2) | (v >> 4): what a file shows is the widened 6-bit colour.
  const uint8_t colour5[3] = {65, 130, 255}, colour9[3] = {255, 4, 16};
  // The palette is zero-initialised; only entries 5 and 9 are set, each at offset 3 * index.
  vexw::Palette pal{};
  std::copy(colour5, colour5 + 3, &pal[3 * 5]);
  std::copy(colour9, colour9 + 3, &pal[3 * 9]);
  for (int f = 0; f < 2; ++f) {
    pics[f].width = 8;
    pics[f].height = 4;
    pics[f].palette = pal;
    // Frame 0 is all index 5 and frame 1 all index 9.
    pics[f].pixels.assign(32, f ? 9 : 5);
  }
  // One pixel of the second frame is set back to colour 5, so an export that repeated or smeared
  // whole frames would fail at pixel 0 or pixel 1.
  pics[1].pixels[0] = 5;
  vexw::EncodeOptions o;
  std::vector<uint8_t> movie;
  ASSERT_TRUE(vexw::EncodePictures(pics, o, &movie));
  WriteAll(dir / "m.vxl", movie);
  ASSERT_EQ(Shell(Vex() + " export " + Quote(dir / "m.vxl") + " -o " + Quote(dir / "o.mkv")).status, 0);
  const auto rgb = FfmpegRgb(dir / "o.mkv");
  // Two frames * 32 pixels * 3 bytes = 192 bytes of RGB.
  ASSERT_EQ(rgb.size(), 2u * 32 * 3);
  for (int f = 0; f < 2; ++f) {
    for (int p = 0; p < 32; ++p) {
      // Every pixel of frame 0, and pixel 0 of frame 1, wants colour 5; the rest of frame 1 wants
      // colour 9.
      const uint8_t* want = (f == 1 && p > 0) ? colour9 : colour5;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(rgb[(f * 32 + p) * 3 + c], want[c]) << f << " " << p;
    }
  }
}

TEST(Export, Mp4AndWebmHaveTheFramesRateAndDuration) {
  TempDir dir;
  // Thirty frames with a period of 6667 hundred-thousandths of a second, so the expected rate is
  // 100000/6667, just under 15 fps. There are two tracks with a gap in their numbers.
  MovieRecipe m = Recipe(64, 48, 30, 4, -6667, true, 0, {{0, 22050, true, true, Codec::kDelta},
                                                     {3, 11025, false, false, Codec::kRaw}});
  WriteAll(dir / "m.vxl", MakeMovie(m));
  for (const char* ext : {"mp4", "webm"}) {
    SCOPED_TRACE(ext);
    const std::string out = dir / (std::string("o.") + ext);
    // The ultrafast preset is only passed to keep the lossy encode short.
    ASSERT_EQ(Shell(Vex() + " export " + Quote(dir / "m.vxl") + " -o " + Quote(out) + " --preset ultrafast").status, 0);
    // -count_frames makes ffprobe decode the stream to count it. The two lines come back as
    // r_frame_rate and then nb_read_frames.
    auto v = Shell("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames,r_frame_rate "
                 "-of default=nw=1:nk=1 " + Quote(out)).out;
    auto lines = Lines(v);
    ASSERT_EQ(lines.size(), 2u);
    int num = 0, den = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "%d/%d", &num, &den), 2);
    // MP4 keeps the exact period; WebM counts whole milliseconds.
    if (std::string(ext) == "mp4") {
      EXPECT_EQ(lines[0], "100000/6667");
    }
    // For both containers the rate must lie within 0.01 fps of 100000 / 6667 = 14.999.
    EXPECT_NEAR(double(num) / den, 100000.0 / 6667, 0.01);
    EXPECT_EQ(lines[1], "30");
    const auto duration = Probe(out, "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    // The pictures last 30 periods; the sound runs on by its lead, a tenth of a second.
    EXPECT_NEAR(std::stod(duration[0]), 30 * 0.06667 + 0.1, 0.06);
    EXPECT_EQ(Probe(out, "stream=index", "a").size(), 2u);
  }
  // In MP4 the track names are read from the handler_name tag.
  const auto handlers = Probe(dir / "o.mp4", "stream_tags=handler_name", "a");
  EXPECT_EQ(handlers, (std::vector<std::string>{"track 0", "track 3"}));
}

TEST(Export, RowModesScaleAndSize) {
  TempDir dir;
  // Stored as 16 x 8 with the interlaced flag, so the tool shows 16 rows.
  MovieRecipe m = Recipe(16, 8, 3, 4, 100, false, vexw::kFlagYInterlaced, {});
  WriteAll(dir / "m.vxl", MakeMovie(m));
  const std::string movie = Quote(dir / "m.vxl");
  // Five exports: forced plain rows, forced doubled rows, the movie's own interlaced mode, plain
  // rows at 3x scale, and a fixed output size in MP4.
  ASSERT_EQ(Shell(Vex() + " export " + movie + " -o " + Quote(dir / "plain.mkv") + " --rows plain").status, 0);
  ASSERT_EQ(Shell(Vex() + " export " + movie + " -o " + Quote(dir / "dbl.mkv") + " --rows doubled").status, 0);
  ASSERT_EQ(Shell(Vex() + " export " + movie + " -o " + Quote(dir / "int.mkv")).status, 0);
  ASSERT_EQ(Shell(Vex() + " export " + movie + " -o " + Quote(dir / "x3.mkv") + " --scale 3 --rows plain").status, 0);
  ASSERT_EQ(Shell(Vex() + " export " + movie + " -o " + Quote(dir / "sized.mp4") + " --size 40x30").status, 0);
  const auto plain = FfmpegRgb(dir / "plain.mkv"), dbl = FfmpegRgb(dir / "dbl.mkv"),
             inter = FfmpegRgb(dir / "int.mkv"), x3 = FfmpegRgb(dir / "x3.mkv");
  // One RGB row of 16 pixels is 48 bytes, and a stored 8-row frame is 384 bytes.
  const size_t row = 16 * 3, frame = row * 8;
  ASSERT_EQ(plain.size(), 3 * frame);
  // Doubled and interlaced exports have twice the rows; the 3x export has three times the rows and
  // columns, hence nine times the bytes.
  ASSERT_EQ(dbl.size(), 3 * frame * 2);
  ASSERT_EQ(inter.size(), 3 * frame * 2);
  ASSERT_EQ(x3.size(), 3 * frame * 9);
  for (size_t f = 0; f < 3; ++f) {
    for (size_t y = 0; y < 16; ++y) {
      // Output rows y and y + 1 both come from stored row y / 2; for example, rows 6 and 7 show
      // stored row 3.
      const uint8_t* want = &plain[f * frame + (y / 2) * row];
      EXPECT_TRUE(std::equal(want, want + row, &dbl[f * frame * 2 + y * row])) << f << " " << y;
      // Interlaced: the stored rows on even lines; the odd lines never written.
      if (y % 2 == 0) {
        EXPECT_TRUE(std::equal(want, want + row, &inter[f * frame * 2 + y * row])) << f << " " << y;
      }
    }
    // In the 3x export, output pixel (x, y) must equal plain pixel (x / 3, y / 3); for example,
    // (47, 23) comes from (15, 7).
    for (size_t y = 0; y < 24; ++y)
      for (size_t x = 0; x < 48; ++x)
        for (size_t c = 0; c < 3; ++c)
          ASSERT_EQ(x3[f * frame * 9 + (y * 48 + x) * 3 + c], plain[f * frame + (y / 3) * row + (x / 3) * 3 + c]);
  }
  // The interlaced export is the tool's own picture (framemd5 shows the movie's own rows).
  EXPECT_EQ(FfmpegMd5s(dir / "int.mkv"), VexMd5s(dir / "m.vxl"));
  // --size gives the MP4 exactly 40 x 30, whatever the movie's own size.
  EXPECT_EQ(Probe(dir / "sized.mp4", "stream=width,height", "v"), (std::vector<std::string>{"40", "30"}));
}

TEST(Export, LoopsFollowThePlayer) {
  TempDir dir;
  // Written with no period sign here; the same rate of 50 serves both the ring and the rewind
  // movie.
  const int32_t rate = 50;  // 50 ms
  for (bool ring : {true, false}) {
    SCOPED_TRACE(ring ? "ring frame" : "rewind");
    MovieRecipe m = Recipe(16, 8, 4, 4, rate, ring, 0, {{0, 8000, false, false, Codec::kRaw}});
    WriteAll(dir / "m.vxl", MakeMovie(m));
    const std::string out = dir / "o.mkv";
    ASSERT_EQ(Shell(Vex() + " export " + Quote(dir / "m.vxl") + " -o " + Quote(out) + " -y --loops 3").status, 0);
    // The export's frames must match the tool's frame list for three loops.
    EXPECT_EQ(FfmpegMd5s(out), VexMd5s(dir / "m.vxl", 3));
    const auto once = VexSound(dir / "m.vxl", 0, dir / "t.wav");
    const auto looped = FfmpegSound(out, 0, "u8");
    ASSERT_GE(looped.size(), once.size());
    if (!ring) {
      // A rewind restarts the sound: the first two passes hold exactly their 4 x 50 ms.
      const size_t pass = 8000 * 4 * rate / 1000;
      // Two cut passes of exactly 1600 bytes each, then the whole single-play sound, lead
      // included, for the last pass.
      ASSERT_EQ(looped.size(), 2 * pass + once.size());
      EXPECT_TRUE(std::equal(looped.begin(), looped.begin() + pass, once.begin()));
      EXPECT_TRUE(std::equal(once.begin(), once.end(), looped.begin() + 2 * pass));
    } else {
      // With a ring frame only the first pass is checked against the single play.
      EXPECT_TRUE(std::equal(once.begin(), once.end(), looped.begin()));
    }
  }
}

TEST(Export, SoundOnlyFilesTakeOneTrackOrTheMix) {
  TempDir dir;
  MovieRecipe m = Recipe(16, 8, 5, 2, 100, false, 0, {{1, 11025, false, false, Codec::kRaw},
                                                  {2, 22050, true, true, Codec::kDelta},
                                                  {3, 22050, false, true, Codec::kRaw}});
  WriteAll(dir / "m.vxl", MakeMovie(m));
  const std::string movie = Quote(dir / "m.vxl");
  // With --track, one track goes to the WAV, keeping its own 8-bit mono form as pcm_u8 at 11025
  // Hz.
  ASSERT_EQ(Shell(Vex() + " export " + movie + " --track 1 -o " + Quote(dir / "t1.wav")).status, 0);
  EXPECT_EQ(Probe(dir / "t1.wav", "stream=codec_name,sample_rate,channels"),
            (std::vector<std::string>{"pcm_u8", "11025", "1"}));
  EXPECT_EQ(FfmpegSound(dir / "t1.wav", 0, "u8"), VexSound(dir / "m.vxl", 1, dir / "t.wav"));
  ASSERT_EQ(Shell(Vex() + " export " + movie + " --track 2 -o " + Quote(dir / "t2.flac")).status, 0);
  // Track 2 is 16-bit, so its FLAC is compared as s16le.
  EXPECT_EQ(FfmpegSound(dir / "t2.flac", 0, "s16le"), VexSound(dir / "m.vxl", 2, dir / "t.wav"));

  // All three: at the highest rate, in stereo.
  ASSERT_EQ(Shell(Vex() + " export " + movie + " -o " + Quote(dir / "mix.wav")).status, 0);
  // The mix takes the highest rate among the tracks and is always stereo.
  EXPECT_EQ(Probe(dir / "mix.wav", "stream=sample_rate,channels"), (std::vector<std::string>{"22050", "2"}));
  // Tracks 2 and 3 share the rate: their sum, the mono track on both sides and
  // held in the 16-bit range, is worked out here sample by sample.
  ASSERT_EQ(Shell(Vex() + " export " + movie + " --track 2 -o " + Quote(dir / "two.wav")).status, 0);
  const auto stereo = VexSound(dir / "m.vxl", 2, dir / "t.wav"), mono = VexSound(dir / "m.vxl", 3, dir / "t.wav");
  // Tracks 2 and 3 have the same rate and sample depth, so the stereo one holds exactly twice the
  // bytes of the mono one.
  ASSERT_EQ(stereo.size(), mono.size() * 2);
  // Reads the i-th little-endian 16-bit sample from a byte buffer.
  auto s16 = [](const std::vector<uint8_t>& b, size_t i) { return int16_t(b[2 * i] | (b[2 * i + 1] << 8)); };
  // A third track resampled from 11025 Hz joins in; take a movie without it for the exact sum.
  MovieRecipe pair = m;
  // Drops the first recipe track, the 11025 Hz one, leaving only the two 22050 Hz tracks.
  pair.tracks.erase(pair.tracks.begin());
  WriteAll(dir / "pair.vxl", MakeMovie(pair));
  ASSERT_EQ(Shell(Vex() + " export " + Quote(dir / "pair.vxl") + " -o " + Quote(dir / "pair.wav")).status, 0);
  const auto mixed = FfmpegSound(dir / "pair.wav", 0, "s16le");
  ASSERT_EQ(mixed.size(), stereo.size());
  for (size_t i = 0; i < stereo.size() / 2; ++i) {
    // Interleaved stereo index i maps to mono sample i / 2: indices 6 and 7 both add mono sample
    // 3. The sum is clamped, so 30000 + 5000 gives 32767.
    const int want = std::clamp(s16(stereo, i) + s16(mono, i / 2), -32768, 32767);
    ASSERT_EQ(s16(mixed, i), want) << i;
  }

  // Track 4 is not in the movie: the export exits with status 1 and names the track.
  RunResult none = Shell(Vex() + " export " + movie + " --track 4 -o " + Quote(dir / "x.wav"), dir / "err");
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(ReadText(dir / "err").find("track 4 is not present"), std::string::npos);
}

TEST(Export, BrokenMoviesFailCleanlyAndUntimedOnesGetARate) {
  TempDir dir;
  // A rate of 0 makes the movie untimed.
  MovieRecipe m = Recipe(64, 32, 12, 2, 0, false, 0, {{0, 11025, false, false, Codec::kRaw}});
  auto movie = MakeMovie(m);
  WriteAll(dir / "untimed.vxl", movie);
  // An untimed movie still exports with status 0; the tool only prints a warning that mentions
  // "untimed".
  ASSERT_EQ(Shell(Vex() + " export " + Quote(dir / "untimed.vxl") + " -o " + Quote(dir / "u.nut"), dir / "err").status, 0);
  EXPECT_NE(ReadText(dir / "err").find("untimed"), std::string::npos);
  // The untimed video is given 10 frames a second.
  EXPECT_EQ(Probe(dir / "u.nut", "stream=r_frame_rate", "v"), std::vector<std::string>{"10/1"});
  EXPECT_EQ(FfmpegMd5s(dir / "u.nut"), VexMd5s(dir / "untimed.vxl"));

  // Cut in the middle of its frames, garbage, empty: one line each, no output,
  // nothing left behind, in every format (a muxer wound down midway holds what
  // it has not written yet; the address-sanitizer build sees it leak).
  // The cut one is read as a stream, not loaded whole, so its first frames are
  // written before the cut is met.
  const auto streamed = MakeMovie(Recipe(64, 32, 12, 2, 100, false, 0, {{0, 22050, true, true, Codec::kRaw}}));
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> broken = {
      {"cut.vxl", std::vector<uint8_t>(streamed.begin(), streamed.begin() + static_cast<std::ptrdiff_t>(streamed.size() * 2 / 3))},
      {"junk.vxl", std::vector<uint8_t>(500, 0xA5)},
      {"empty.vxl", {}},
  };
  for (const auto& [name, bytes] : broken) {
    WriteAll(dir / name, bytes);
    // Every broken input is tried against every output format, seven in all.
    for (const char* ext : {"mkv", "nut", "mp4", "webm", "gif", "y4m", "wav"}) {
      SCOPED_TRACE(name + " to " + ext);
      const std::string out = dir / (std::string("o.") + ext);
      RunResult r = Shell(Vex() + " export " + Quote(dir / name) + " -o " + Quote(out), dir / "err");
      EXPECT_EQ(r.status, 1);
      const auto lines = Lines(ReadText(dir / "err"));
      // Each failure prints exactly one line, and that line must name the input file.
      ASSERT_EQ(lines.size(), 1u) << ReadText(dir / "err");
      EXPECT_NE(lines[0].find(name), std::string::npos) << lines[0];
      EXPECT_FALSE(fs::exists(out));
      // No dot-named file may remain in the folder. Dot names are what the interruption tests
      // treat as the tool's temporary outputs.
      for (auto& e : fs::directory_iterator(dir.path())) EXPECT_NE(e.path().filename().string()[0], '.');
    }
  }
}

// A delta track whose chunks in `damaged` frames claim 16 MiB each: more than a
// frame can play, so the excess is cut.
std::vector<uint8_t> DamagedSoundMovie(uint32_t frames, const std::vector<uint32_t>& damaged) {
  // Builds a 100-rate movie with one mono 8-bit delta track and a 1102-sample lead.
  vexw::EncodeOptions o;
  o.frame_rate = 100;
  const TrackKind kind{0, 11025, false, false, Codec::kDelta};
  o.tracks[0].format = vexw::AudioFormatWord(kind.rate, false, false, true);
  o.tracks[0].lead = 1102;
  // Generates 1103 samples per frame of source sound; frame f's chunk takes samples 1103 * f up
  // to, but not including, 1103 * (f + 1).
  const auto pcm = TrackPcm(kind, 1103 * frames);
  for (uint32_t f = 0; f < frames; ++f) {
    if (std::find(damaged.begin(), damaged.end(), f) != damaged.end()) {
      // A damaged frame gets a packed body with the oversized claim and only four bytes of
      // payload, in place of its delta-coded slice.
      o.tracks[0].chunks.push_back(vexw::PackedAudioBody(0xFFFFFF, {0x55, 0x55, 0x55, 0x55}));
      continue;
    }
    std::vector<uint8_t> body;
    // Undamaged frames carry exactly their own 1103-sample slice, delta-coded.
    EXPECT_TRUE(vexw::DeltaAudioBody(std::vector<uint8_t>(pcm.begin() + 1103 * f, pcm.begin() + 1103 * (f + 1)),
                                     false, false, &body));
    o.tracks[0].chunks.push_back(body);
  }
  vexw::Picture p;
  p.width = 16;
  p.height = 8;
  p.pixels.assign(16 * 8, 1);
  // Byte 3 is the first component of palette entry 1, so the all-index-1 picture is not black.
  p.palette[3] = 200;
  // Every frame shows the same picture; only the sound varies.
  std::vector<vexw::Picture> pictures(frames, p);
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, o, &movie, &error)) << error;
  return movie;
}

// Keeps only the stderr lines that contain "warning", in their original order, so the two tools'
// warnings can be compared as lists.
std::vector<std::string> WarningLines(const std::string& errFile) {
  std::vector<std::string> warnings;
  for (const std::string& l : Lines(ReadText(errFile))) {
    if (l.find("warning") != std::string::npos) warnings.push_back(l);
  }
  return warnings;
}

TEST(Export, DamagedSoundIsWarnedOfAsVexAudioDoes) {
  TempDir dir;
  // Frames 0 to 126, so that every frame of the second movie is damaged.
  std::vector<uint32_t> every(127);
  for (uint32_t i = 0; i < 127; ++i) every[i] = i;
  const struct {
    const char* name;
    uint32_t frames;
    std::vector<uint32_t> damaged;
  } kMovies[] = {{"two", 6, {1, 4}}, {"every", 127, every}};
  for (const auto& c : kMovies) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir / (std::string(c.name) + ".vxl");
    WriteAll(movie, DamagedSoundMovie(c.frames, c.damaged));
    // `vex audio` is run first, and its warnings become the expected list.
    ASSERT_EQ(Shell(Vex() + " audio " + Quote(movie) + " --track 0 -y -o " + Quote(dir / "audio.wav"), dir / "err").status, 0)
        << ReadText(dir / "err");
    const auto expected = WarningLines(dir / "err");
    // Expects one warning per damaged frame.
    ASSERT_EQ(expected.size(), c.damaged.size());
    EXPECT_NE(expected[0].find("frame " + std::to_string(c.damaged[0]) + " is damaged"), std::string::npos);
    for (const std::string out : {"a.wav", "x.mkv"}) {
      SCOPED_TRACE(out);
      // The WAV output needs --track 0 to select the track; the Matroska output takes every track.
      const std::string args = out == "a.wav" ? " --track 0 -y -o " : " -y -o ";
      ASSERT_EQ(Shell(Vex() + " export " + Quote(movie) + args + Quote(dir / out), dir / "err").status, 0);
      // The export must print the very same warning lines as `vex audio`.
      EXPECT_EQ(WarningLines(dir / "err"), expected);
      // What is kept of a damaged chunk is what `vex audio` keeps.
      EXPECT_EQ(FfmpegSound(dir / out, 0, "u8"), VexSound(movie, 0, dir / "t.wav"));
    }
  }
}

// Runs the tool with stdout to `outFile`; the exit status and the peak resident
// memory of that process in KiB.
std::pair<int, long> RunMeasured(const std::vector<std::string>& args, const std::string& outFile) {
  // The child process redirects stdout to `outFile` and stderr to /dev/null, then executes the
  // tool. The parent waits with wait4 so that it gets the child's own resource usage.
  pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("/dev/null", O_WRONLY);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv takes non-const char pointers, so the tool path and every argument are copied into
    // strings the vector can point into.
    std::vector<char*> argv;
    std::string tool = VEX_TOOL_PATH;
    argv.push_back(tool.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  // A failed fork or wait yields {-1, -1}, which fails the status check.
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return {-1, -1};
  // A child killed by a signal is reported as 128 plus the signal number, as shells report it.
  // ru_maxrss is given in KiB on Linux.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), usage.ru_maxrss};
}

// A 4096 x 4096 movie of a few hundred bytes: one colour with a square moving
// over it.
std::vector<uint8_t> LargeMovie(uint32_t frames) {
  // Each frame has 4096 * 4096 = 16,777,216 pixels of index 1.
  const uint32_t side = 4096;
  std::vector<vexw::Picture> pictures(frames);
  for (uint32_t f = 0; f < frames; ++f) {
    vexw::Picture& p = pictures[f];
    p.width = p.height = side;
    // Byte 3 is entry 1's first component and byte 7 is entry 2's second, giving the background
    // and the square different colours.
    p.palette[3] = 220;
    p.palette[7] = 200;
    p.pixels.assign(static_cast<size_t>(side) * side, 1);
    // A square of 400 rows by 512 columns moves down 100 rows and right 300 columns per frame. For
    // frame 11 it covers rows 1300 to 1699 and columns 3300 to 3811, still inside 4096.
    for (uint32_t y = 200 + 100 * f; y < 600 + 100 * f; ++y)
      std::fill_n(p.pixels.begin() + static_cast<std::ptrdiff_t>(y) * side + 300 * f, 512, 2);
  }
  vexw::EncodeOptions o;
  o.frame_rate = 100;
  std::vector<uint8_t> movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, o, &movie, &error)) << error;
  return movie;
}

TEST(Export, LargePicturesStayUnderAGigabyteInEveryFormat) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's own memory outweighs what is measured; the plain build checks it";
#endif
  TempDir dir;
  WriteAll(dir / "large.vxl", LargeMovie(12));
  const auto md5s = VexMd5s(dir / "large.vxl");
  // One GiB expressed in KiB, the unit ru_maxrss reports.
  constexpr long kGiB = 1024 * 1024;
  const struct {
    const char* format;
    long limitKb;
  } kFormats[] = {{"mkv", kGiB}, {"nut", kGiB}, {"mp4", kGiB}, {"gif", kGiB}, {"y4m", kGiB}, {"webm", kGiB}};
  for (const auto& f : kFormats) {
    SCOPED_TRACE(f.format);
    const std::string out = dir / (std::string("o.") + f.format);
    // y4m is 25 MB a picture: to standard output, which goes nowhere kept.
    const bool raw = std::string(f.format) == "y4m";
    // y4m is written to standard output ("-"), which the child sends to /dev/null.
    const auto [status, kb] = RunMeasured({"export", dir / "large.vxl", "-o", raw ? "-" : out, "--format", f.format},
                                          raw ? "/dev/null" : dir / "stdout");
    ASSERT_EQ(status, 0);
    // Peak resident memory of the export process must stay under the limit for its format.
    EXPECT_LT(kb, f.limitKb) << kb << " KiB";
    if (std::string(f.format) == "mkv" || std::string(f.format) == "nut") {
      EXPECT_EQ(FfmpegMd5s(out), md5s);  // large pictures are exact as well
    }
    // Each output is removed once checked, so the large files do not pile up in the folder.
    if (!raw) ::unlink(out.c_str());
  }
}

// ---- outputs: pipes, FIFOs, links, inputs, existing files, interruptions -------------

class Outputs : public ::testing::Test {
 protected:
  // Writes one 8-frame movie with a 16-bit mono track and stores its frame hashes; dir_ already
  // exists when this runs.
  void SetUp() override {
    MovieRecipe m = Recipe(32, 16, 8, 4, 80, false, 0, {{0, 11025, false, true, Codec::kRaw}});
    WriteAll(dir_ / "m.vxl", MakeMovie(m));
    movie_ = dir_ / "m.vxl";
    md5s_ = VexMd5s(movie_);
  }
  // Lists every dot-prefixed name in the folder, which the tests below treat as temporary files
  // left behind.
  std::vector<std::string> TempLeftovers() {
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(dir_.path())) {
      std::string n = e.path().filename().string();
      if (n[0] == '.') left.push_back(n);
    }
    return left;
  }
  TempDir dir_;
  std::string movie_;
  std::vector<std::string> md5s_;
};

TEST_F(Outputs, StandardOutputStreamsIntoFfmpeg) {
  for (const char* fmt : {"mkv", "nut", "y4m", "mp4"}) {
    SCOPED_TRACE(fmt);
    // The piped stream is copied into a file by ffmpeg. y4m and MP4 input are written as NUT, the
    // others as Matroska.
    const std::string out = dir_ / (std::string("piped.") + (std::string(fmt) == "y4m" ? "nut" : "mkv"));
    RunResult r = Shell(Vex() + " export " + Quote(movie_) + " -o - --format " + fmt + " | ffmpeg -nostdin -v error -y -i - -map 0 -c copy " +
                      (std::string(fmt) == "y4m" || std::string(fmt) == "mp4" ? "-f nut " : "") + Quote(out));
    ASSERT_EQ(r.status, 0);
    // Exact hashes are compared only for Matroska and NUT input; for y4m and MP4 only the frame
    // count is compared.
    if (std::string(fmt) == "mkv" || std::string(fmt) == "nut") {
      EXPECT_EQ(FfmpegMd5s(out), md5s_);
    }
    EXPECT_EQ(FfmpegMd5s(out).size(), md5s_.size());
  }
  // "-" means standard output and must never become a file of that name.
  EXPECT_FALSE(fs::exists(dir_ / "-"));
  // WAV through a pipe as well.
  RunResult w = Shell(Vex() + " export " + Quote(movie_) + " -o - --format wav | ffmpeg -nostdin -v error -i - -f s16le -");
  // The WAV stream is decoded to s16le; the track is 16-bit, so its bytes must equal `vex audio`'s
  // output.
  EXPECT_EQ(std::vector<uint8_t>(w.out.begin(), w.out.end()), VexSound(movie_, 0, dir_ / "t.wav"));
}

TEST_F(Outputs, StandardInputIsReadAsTheMovie) {
  const std::string out = dir_ / "from-stdin.mkv";
  // "-" as the input reads the movie from the pipe.
  ASSERT_EQ(Shell("cat " + Quote(movie_) + " | " + Vex() + " export - -o " + Quote(out)).status, 0);
  EXPECT_EQ(FfmpegMd5s(out), md5s_);
  // 300 zero bytes are not a movie: the export must print one error line and create no file.
  RunResult junk = Shell("head -c 300 /dev/zero | " + Vex() + " export - -o " + Quote(dir_ / "x.mkv"), dir_ / "err");
  EXPECT_EQ(junk.status, 1);
  EXPECT_EQ(Lines(ReadText(dir_ / "err")).size(), 1u);
  EXPECT_FALSE(fs::exists(dir_ / "x.mkv"));
}

TEST_F(Outputs, FifoIsWrittenAsAStreamAndStaysAFifo) {
  const std::string fifo = dir_ / "pipe.mkv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader: ffmpeg hashing what arrives.
  std::thread reader([&] {
    // This runs on its own thread because opening a FIFO blocks until both the reader and the
    // writer have opened it.
    RunResult r = Shell("ffmpeg -nostdin -v error -i " + Quote(fifo) + " -map 0:v -f framemd5 -pix_fmt rgb24 - > " +
                      Quote(dir_ / "md5.txt"));
    EXPECT_EQ(r.status, 0);
  });
  RunResult w = Shell(Vex() + " export " + Quote(movie_) + " -o " + Quote(fifo));
  // The reader is joined before md5.txt is read, so the hash file is complete.
  reader.join();
  EXPECT_EQ(w.status, 0);
  struct stat st;
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  // lstat confirms the path is still a FIFO and was not replaced by a regular file.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  std::vector<std::string> got;
  for (const std::string& l : Lines(ReadText(dir_ / "md5.txt")))
    if (!l.empty() && l[0] != '#') got.push_back(l.substr(l.find_last_of(", ") + 1));
  EXPECT_EQ(got, md5s_);
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(Outputs, SymlinkKeepsItsLinkAndItsTargetIsReplacedOnlyWithForce) {
  const std::string target = dir_ / "real.mkv", link = dir_ / "link.mkv";
  WriteAll(target, {1, 2, 3});
  // The link target is relative, resolved within the test folder.
  ASSERT_EQ(::symlink("real.mkv", link.c_str()), 0);
  // Without --force, the export refuses because the link's target exists, and the target is left
  // as it was.
  RunResult refused = Shell(Vex() + " export " + Quote(movie_) + " -o " + Quote(link), dir_ / "err");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(ReadText(dir_ / "err").find("already exists"), std::string::npos);
  EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(Shell(Vex() + " export " + Quote(movie_) + " -o " + Quote(link) + " --force").status, 0);
  // After a forced export the link is still a link, and the new content is in its target.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(FfmpegMd5s(target), md5s_);
  EXPECT_TRUE(TempLeftovers().empty());
}

TEST_F(Outputs, AnOutputThatIsAnInputIsAlwaysRefused) {
  const auto before = ReadAll(movie_);
  // alias.mkv points at the movie itself, so it is the input under another name.
  ASSERT_EQ(::symlink("m.vxl", (dir_ / "alias.mkv").c_str()), 0);
  for (const std::string& out : {movie_, dir_ / "alias.mkv"}) {
    // The export must refuse even with -y, whether the output names the movie directly or through
    // the link.
    RunResult r = Shell(Vex() + " export " + Quote(movie_) + " -o " + Quote(out) + " --format mkv -y", dir_ / "err");
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(ReadText(dir_ / "err").find("input"), std::string::npos) << ReadText(dir_ / "err");
  }
  EXPECT_EQ(ReadAll(movie_), before);
}

TEST_F(Outputs, ExistingFileIsKeptWithoutForceAndReplacedWithIt) {
  const std::string out = dir_ / "o.mkv";
  WriteAll(out, {9, 9, 9});
  ::chmod(out.c_str(), 0640);
  // Without -y, the export fails with a single error line and leaves the old bytes in place.
  RunResult r = Shell(Vex() + " export " + Quote(movie_) + " -o " + Quote(out), dir_ / "err");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(ReadText(dir_ / "err")).size(), 1u);
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{9, 9, 9}));
  ASSERT_EQ(Shell(Vex() + " export " + Quote(movie_) + " -o " + Quote(out) + " -y").status, 0);
  EXPECT_EQ(FfmpegMd5s(out), md5s_);
  struct stat st;
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
}

// Starts a long export, waits until its temporary file has data, then sends `sig`.
int InterruptExport(const std::string& movie, const std::string& out, int sig, const fs::path& dir) {
  // The child sends stderr to /dev/null and runs 100000 loops, so the export is still running when
  // the signal arrives.
  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 2);
    ::execl(VEX_TOOL_PATH, "vex", "export", movie.c_str(), "-o", out.c_str(), "--loops", "100000", "-y",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Polls up to 2000 times, 5 ms apart (about 10 s), for a non-empty dot-named file. If none
  // appears, the signal is sent anyway.
  for (int i = 0; i < 2000; ++i) {
    bool started = false;
    for (auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string()[0] == '.' && fs::file_size(e.path()) > 0) started = true;
    }
    if (started) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, sig);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Returns the signal that ended the child. A normal exit returns -1, which fails each caller's
  // comparison.
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST_F(Outputs, InterruptionLeavesNoHalfFileUnderTheFinalName) {
  // The output is y4m, so there is plenty of data to write before the signal.
  const std::string out = dir_ / "o.y4m";
  EXPECT_EQ(InterruptExport(movie_, out, SIGINT, fs::path(dir_.path())), SIGINT);
  EXPECT_FALSE(fs::exists(out));
  // SIGINT must end the process with that signal and leave neither the final file nor any
  // dot-named file.
  EXPECT_TRUE(TempLeftovers().empty()) << "SIGINT removes the temporary file";
  EXPECT_EQ(InterruptExport(movie_, out, SIGTERM, fs::path(dir_.path())), SIGTERM);
  EXPECT_TRUE(TempLeftovers().empty());

  // SIGKILL cannot be caught: a replaced file stays whole, the partial one stays hidden.
  WriteAll(out, {7, 7});
  // SIGKILL cannot be handled, so this step checks only that the existing file is left whole.
  EXPECT_EQ(InterruptExport(movie_, out, SIGKILL, fs::path(dir_.path())), SIGKILL);
  EXPECT_EQ(ReadAll(out), (std::vector<uint8_t>{7, 7}));
}

// ---- whole folders -----------------------------------------------------------------------

TEST(Batch, TwentyMoviesOneBrokenTwoAtATime) {
  // Twenty movies of 3 to 5 frames, with a ring frame on even numbers; every fourth movie,
  // starting from the second, has one raw track.
  TempDir dir;
  fs::create_directory(fs::path(dir.path()) / "in");
  for (int i = 0; i < 20; ++i) {
    const std::string name = dir / ("in/movie" + std::to_string(100 + i) + ".vxl");
    MovieRecipe m = Recipe(16, 8, 3 + i % 3, 2, 100, i % 2 == 0, 0, {});
    if (i % 4 == 1) m.tracks = {{0, 11025, false, false, Codec::kRaw}};
    auto movie = MakeMovie(m);
    // The broken one opens and fails part way, after its output has been started.
    if (i == 13) movie.resize(movie.size() - 40);
    WriteAll(name, movie);
  }
  // Two jobs run at a time. The folder export exits 1 because one movie failed.
  RunResult r = Shell(Vex() + " export " + Quote(dir / "in") + " -o " + Quote(dir / "out") +
                        " --format mp4 --jobs 2 --preset ultrafast",
                    dir / "err");
  EXPECT_EQ(r.status, 1);
  size_t outputs = 0;
  for (auto& e : fs::directory_iterator(fs::path(dir.path()) / "out")) {
    ++outputs;
    EXPECT_EQ(e.path().extension(), ".mp4");
    EXPECT_NE(e.path().filename(), "movie113.mp4");
  }
  // The other 19 movies must all produce MP4s, and there must be no output for movie113.
  EXPECT_EQ(outputs, 19u);
  const auto errors = Lines(ReadText(dir / "err"));
  ASSERT_EQ(errors.size(), 1u) << ReadText(dir / "err");
  EXPECT_NE(errors[0].find("movie113.vxl"), std::string::npos);
  const auto lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  // The last line of standard output is the batch summary.
  EXPECT_NE(lines.back().find("19 converted, 1 failed"), std::string::npos) << lines.back();
  // movie100 (i = 0) has 3 + 0 = 3 frames.
  EXPECT_EQ(FfmpegMd5s(dir / "out/movie100.mp4").size(), 3u);
}

// What a terminal sees of a batch: the running jobs at the bottom, each
// redrawn in place over the last drawing; finished lines above them, failures
// on the error side; nothing of the board where the error side is no terminal.
TEST(Batch, ProgressBoardDrawsRunningJobsUnderFinishedOnes) {
  for (bool terminal : {true, false}) {
    // Temporary files stand in for standard output and standard error so that the exact bytes can
    // be compared.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    ASSERT_TRUE(out && err);
    {
      // The board lives in its own scope, so its destructor has run before the files are read
      // back.
      vextools::ProgressBoard board(2, terminal, out, err);
      board.Begin(0, "a.vxl");
      board.Begin(1, "b.vxl");
      // Progress(1) gives access to job 1's counters; a total of 9 with nothing done shows "0/9".
      board.Progress(1)->total = 9;  // nothing done yet: no speed, no time left
      // On a terminal, Tick draws both running jobs below the finished lines.
      board.Tick();
      board.End(0, "a.vxl -> a.mp4 (0 frames, 0.0s)", false);
      board.End(1, "vex: b.vxl: broken", true);
      board.Close();
    }
    auto text = [](std::FILE* f) {
      std::string t;
      std::rewind(f);
      for (int c; (c = std::fgetc(f)) != EOF;) t += char(c);
      std::fclose(f);
      return t;
    };
    // Each running line is indented two spaces and ends with \033[K, which clears the rest of the
    // line.
    const std::string a = "  a.vxl: 0/0 frames, 0 fps, ? left\033[K\n";
    const std::string b = "  b.vxl: 0/9 frames, 0 fps, ? left\033[K\n";
    EXPECT_EQ(text(out), "a.vxl -> a.mp4 (0 frames, 0.0s)\n");
    if (terminal) {
      // After the first drawing, finishing job 0 moves up two lines, clears, and redraws only b.
      // Finishing job 1 moves up one line, clears, and prints the failure. The finished a line
      // goes to standard output.
      EXPECT_EQ(text(err), a + b + "\033[2A\r\033[J" + b + "\033[1A\r\033[J" + "vex: b.vxl: broken\n");
    } else {
      // On a non-terminal nothing of the board appears; only the failure line reaches standard
      // error.
      EXPECT_EQ(text(err), "vex: b.vxl: broken\n");
    }
  }
  // 50 frames in 2.0 s is 25 fps, and the remaining 100 frames at 25 fps take 4.0 s.
  EXPECT_EQ(vextools::JobProgressText("m.vxl", 50, 150, 2.0), "m.vxl: 50/150 frames, 25 fps, 4.0s left");
  // 75 seconds are shown as minutes and seconds: 1:15.
  EXPECT_EQ(vextools::FormatSeconds(75), "1:15");
}

}  // namespace
