// `vex edit` as a user runs it: every operation leaves the pictures it keeps
// index for index and palette for palette, the sound it does not touch sample
// for sample (and chunk for chunk where the frames allow), and refuses what
// it cannot do without writing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include <vex/chunk_sound.h>
#include <vex/vex.h>

#include "encode_test_util.h"
#include "encoder/encode_png.h"
#include "encoder/encode_sound.h"
#include "writer/audio_encoder.h"
#include "writer/transform_encoder.h"
#include "writer_movies.h"

int CmdEdit(int argc, char** argv);
int CmdEncode(int argc, char** argv);

namespace {

using enctest::TempDir;

using enctest::Tool;
using enctest::ToolRun;

ToolRun Edit(const std::vector<std::string>& args) { return Tool(CmdEdit, "edit", args); }

constexpr uint32_t kPeriod = 10000;  // 100 ms

// A track's sound split per frame as a movie carries it (no lead ahead).
std::vector<uint8_t> TestPcm(size_t bytes, int seed) {
  std::vector<uint8_t> pcm(bytes);
  for (size_t i = 0; i < bytes; ++i) pcm[i] = static_cast<uint8_t>(128 + 50 * std::sin((i + seed * 7) * 0.05 * seed));
  return pcm;
}

// Tracks: 0 raw 8-bit mono, 1 delta 16-bit stereo, 2 transform 16-bit mono,
// as `tracks` lists them (others absent).
vexw::EncodeOptions TrackOptions(uint32_t frames, const std::vector<int>& tracks, int seed) {
  vexw::EncodeOptions o;
  o.version = 4;
  o.frame_rate = -static_cast<int32_t>(kPeriod);
  for (int t : tracks) {
    vexw::AudioTrackInput& in = o.tracks[t];
    in.lead = 4096;
    if (t == 0) {
      in.format = vexw::AudioFormatWord(11025, false, false, false);
      for (auto& c : vexw::SplitPcmByFrame(TestPcm(11025 * frames / 10, seed), 11025, kPeriod, frames, 1))
        in.chunks.push_back(vexw::RawAudioBody(c));
    } else if (t == 1) {
      in.format = vexw::AudioFormatWord(8000, true, true, true);
      for (auto& c : vexw::SplitPcmByFrame(TestPcm(32000 * frames / 10, seed + 1), 32000, kPeriod, frames, 4)) {
        std::vector<uint8_t> body;
        EXPECT_TRUE(vexw::DeltaAudioBody(c, true, true, &body));
        in.chunks.push_back(body);
      }
    } else {
      in.format = vexw::AudioFormatWord(11025, false, true, true, true);
      std::vector<int16_t> samples(11025 * frames / 10);
      for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(3000 * std::sin(i * 0.03 * seed));
      in.chunks = vexw::TransformAudioBodies(samples, 11025, 1, kPeriod, frames);
    }
  }
  return o;
}

std::vector<vexw::Picture> Pictures(uint32_t count, uint32_t seed, uint32_t width = 32) {
  wmovie::PictureRecipe r;
  r.count = count;
  r.width = width;
  r.seed = seed;
  r.keep_corner = true;
  std::vector<vexw::Picture> p = wmovie::MakePictures(r);
  // Two entries of one colour: a coder that matched colours rather than
  // indices could take either.
  for (auto& pic : p) std::memcpy(&pic.palette[3 * 2], &pic.palette[3 * 1], 3);
  return p;
}

std::string WriteMovie(const TempDir& dir, const std::string& name, const std::vector<vexw::Picture>& pictures,
                       const vexw::EncodeOptions& options) {
  const std::string path = dir / name;
  vextest::WriteAll(path, wmovie::Encode(pictures, options));
  return path;
}

// What a player holds after each frame: stored rows and palette.
std::vector<std::vector<uint8_t>> Frames(const std::string& path, bool through_ring = false) {
  const std::vector<uint8_t> movie = vextest::ReadAll(path);
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  EXPECT_NE(vex, nullptr) << path;
  if (!vex) return {};
  const uint32_t n = vex->FrameCount + (through_ring ? 1 : 0);
  VexClose(vex);
  std::vector<std::vector<uint8_t>> out;
  for (const enctest::Shown& s : enctest::DecodeShown(movie, n)) {
    std::vector<uint8_t> f = s.stored;
    f.insert(f.end(), s.palette.begin(), s.palette.end());
    out.push_back(f);
  }
  return out;
}

struct Track {
  std::vector<uint8_t> pcm;
  std::vector<std::vector<uint8_t>> chunks;  // per frame, the chunk's bytes as stored
};

// Track t's decoded sound and chunks, frame by frame as `vex audio` takes them.
Track TrackOf(const std::string& path, int t) {
  Track r;
  const std::vector<uint8_t> movie = vextest::ReadAll(path);
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  if (!vex) return r;
  VexChunkSound* s = VexChunkSoundOpen(vex, t);
  for (uint32_t i = 0; s && i < vex->FrameCount; ++i) {
    if (i) VexAdvanceFrame(vex);
    VexDecodeFrame(vex);
    const uint8_t* pcm = nullptr;
    size_t bytes = 0;
    EXPECT_EQ(VexChunkSoundDecode(s, vex->AudioChunk[t], vex->AudioChunkBytes[t], &pcm, &bytes), 0u);
    r.pcm.insert(r.pcm.end(), pcm, pcm + bytes);
    const uint8_t* c = vex->AudioChunk[t];
    r.chunks.push_back(c ? std::vector<uint8_t>(c, c + vex->AudioChunkBytes[t]) : std::vector<uint8_t>());
  }
  VexChunkSoundClose(s);
  VexClose(vex);
  return r;
}

bool HasTrack(const std::string& path, int t) {
  const std::vector<uint8_t> movie = vextest::ReadAll(path);
  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
  const bool has = vex && VexTrackPlayable(vex->AudioFormat[t]);
  VexClose(vex);
  return has;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  to = std::min(to, v.size());
  from = std::min(from, to);
  return std::vector<uint8_t>(v.begin() + from, v.begin() + to);
}

std::string WriteWav(const TempDir& dir, const std::string& name, uint32_t rate, double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(rate * seconds));
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
  std::string why;
  EXPECT_TRUE(vexenc::WriteWav16(dir / name, rate, 1, samples, &why)) << why;
  return dir / name;
}

// Track operations: the pictures and every carried track's chunks stay byte
// for byte, so their sound (transform-coded too) is the input's exactly.
TEST(Edit, TrackOperationsCarryEverythingElseByteForByte) {
  TempDir dir;
  const std::string in = WriteMovie(dir, "in.vxl", Pictures(8, 3), TrackOptions(8, {0, 1, 2}, 1));
  const std::string wav = WriteWav(dir, "dub.wav", 22050, 0.6);
  struct Case {
    std::vector<std::string> ops;
    std::map<int, int> carried;  // output track <- input track
    std::vector<int> absent, fresh;
  };
  const Case cases[] = {
      {{"--drop-track", "1"}, {{0, 0}, {2, 2}}, {1}, {}},
      {{"--move-track", "2=5"}, {{0, 0}, {1, 1}, {5, 2}}, {2}, {}},
      {{"--keep-tracks", "0,2"}, {{0, 0}, {2, 2}}, {1, 3}, {}},
      {{"--set-track", "1=" + wav}, {{0, 0}, {2, 2}}, {}, {1}},
      {{"--set-track", "3=" + wav, "--move-track", "0=6", "--drop-track", "1", "--plain-rows"},
       {{6, 0}, {2, 2}},
       {0, 1},
       {3}},
  };
  const auto pictures = Frames(in);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops[0] + " " + c.ops[1]);
    std::vector<std::string> args{in, "-o", dir / "out.vxl", "--force"};
    args.insert(args.end(), c.ops.begin(), c.ops.end());
    const ToolRun r = Edit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("copied byte for byte"), std::string::npos) << r.out;
    EXPECT_EQ(Frames(dir / "out.vxl"), pictures);
    for (const auto& [out_track, in_track] : c.carried) {
      const Track got = TrackOf(dir / "out.vxl", out_track), want = TrackOf(in, in_track);
      EXPECT_EQ(got.chunks, want.chunks) << "track " << out_track;
      EXPECT_EQ(got.pcm, want.pcm) << "track " << out_track;
      EXPECT_FALSE(got.pcm.empty());
    }
    for (int t : c.absent) EXPECT_FALSE(HasTrack(dir / "out.vxl", t)) << "track " << t;
    for (int t : c.fresh) EXPECT_TRUE(HasTrack(dir / "out.vxl", t)) << "track " << t;
  }
}

// A replaced track is the one `vex encode` makes from the same file, in each
// codec: the same chunks, so the same sound.
TEST(Edit, NewTrackIsWhatEncodeMakes) {
  TempDir dir;
  std::string why;
  for (int i = 0; i < 6; ++i) {
    vexenc::PngPicture p;
    p.width = 16;
    p.height = 8;
    for (uint32_t k = 0; k < 16 * 8; ++k) {
      p.rgb.push_back(static_cast<uint8_t>(k * 3 + i * 40));
      p.rgb.push_back(static_cast<uint8_t>(k * 7));
      p.rgb.push_back(static_cast<uint8_t>(200 - i * 30));
    }
    ASSERT_TRUE(vexenc::WritePng(dir / ("p" + std::to_string(i) + ".png"), p, &why)) << why;
  }
  const std::string wav = WriteWav(dir, "speech.wav", 16000, 0.9);
  for (const char* codec : {"raw", "delta", "transform"}) {
    SCOPED_TRACE(codec);
    std::vector<std::string> encode{"-o", dir / "made.vxl", "--force", "--fps", "10", "--audio-codec", codec, "--audio",
                                    wav};
    for (int i = 0; i < 6; ++i) encode.push_back(dir / ("p" + std::to_string(i) + ".png"));
    ASSERT_EQ(Tool(CmdEncode, "encode", encode).status, 0);
    // The same movie with its track taken out and put back from the file.
    ASSERT_EQ(Edit({dir / "made.vxl", "-o", dir / "none.vxl", "-y", "--drop-track", "0"}).status, 0);
    const ToolRun r = Edit({dir / "none.vxl", "-o", dir / "again.vxl", "-y", "--audio-codec", codec, "--set-track",
                        "0=" + wav});
    ASSERT_EQ(r.status, 0) << r.err;
    const Track made = TrackOf(dir / "made.vxl", 0), again = TrackOf(dir / "again.vxl", 0);
    EXPECT_EQ(again.chunks, made.chunks);
    EXPECT_EQ(again.pcm, made.pcm);
    EXPECT_FALSE(made.pcm.empty());
  }
}

// A cut keeps the frames asked for; its first frame is coded whole, so a
// reader that starts there (and holds nothing of the old frames) shows it.
// The sound starts at the first kept frame's time: sample for sample for
// raw and delta tracks, and for a transform track but for the cross-fade of
// its first block, which has no block before it any more.
TEST(Edit, CutKeepsFramesThatStandAloneAndTheirSound) {
  TempDir dir;
  wmovie::PictureRecipe recipe;
  recipe.count = 10;
  recipe.sparse = true;  // later frames keep most blocks from the frame before
  std::vector<vexw::Picture> pics = wmovie::MakePictures(recipe);
  const std::string in = WriteMovie(dir, "in.vxl", pics, TrackOptions(10, {0, 1, 2}, 2));
  const auto frames = Frames(in);
  const Track raw = TrackOf(in, 0), delta = TrackOf(in, 1), transform = TrackOf(in, 2);
  const std::vector<std::vector<std::string>> cuts = {{"--frames", "3-7"}, {"--from", "0.25", "--to", "0.75"}};
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut[0]);
    std::vector<std::string> args{in, "-o", dir / "cut.vxl", "-y"};
    args.insert(args.end(), cut.begin(), cut.end());
    const ToolRun r = Edit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Frames(dir / "cut.vxl"), std::vector<std::vector<uint8_t>>(frames.begin() + 3, frames.begin() + 8));

    // Frame 0 alone, into a picture that holds nothing it could lean on.
    const std::vector<uint8_t> movie = vextest::ReadAll(dir / "cut.vxl");
    Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_NO_LATE_SKIP, -1);
    ASSERT_NE(vex, nullptr);
    std::vector<uint8_t> picture(size_t{vex->Width} * vex->Height, 0xEE);
    VexSetDecodeTarget(vex, 0, 0, int32_t(vex->Width), int32_t(vex->Height), picture.data(), TARGET_8BIT);
    VexDecodeFrame(vex);
    VexClose(vex);
    EXPECT_EQ(picture, pics[3].pixels);

    // 0.3 s in: 3307 samples of 11025 Hz, 2400 of 8000 Hz.
    const Track cut_raw = TrackOf(dir / "cut.vxl", 0), cut_delta = TrackOf(dir / "cut.vxl", 1);
    ASSERT_FALSE(cut_raw.pcm.empty());
    EXPECT_EQ(cut_raw.pcm, Slice(raw.pcm, 3307, 3307 + cut_raw.pcm.size()));
    EXPECT_EQ(cut_delta.pcm, Slice(delta.pcm, 2400 * 4, 2400 * 4 + cut_delta.pcm.size()));
    // The transform track's blocks (480 samples each, 32 of them faded in
    // from the block before) from the one nearest 0.3 s: block 7, sample 3360.
    const Track cut_transform = TrackOf(dir / "cut.vxl", 2);
    ASSERT_GT(cut_transform.pcm.size(), 2u * 32);
    EXPECT_EQ(Slice(cut_transform.pcm, 2 * 32, cut_transform.pcm.size()),
              Slice(transform.pcm, 2 * (3360 + 32), 2 * 3360 + cut_transform.pcm.size()));
    EXPECT_NE(Slice(cut_transform.pcm, 0, 2 * 32), Slice(transform.pcm, 2 * 3360, 2 * (3360 + 32)));
    // Frames after the first carry their own chunks unchanged.
    EXPECT_EQ(cut_raw.chunks[2], raw.chunks[5]);
    EXPECT_EQ(cut_delta.chunks[2], delta.chunks[5]);
  }
}

// Movies with different palettes, trees and versions join into one whose
// pictures are each input's in turn; a track one of them lacks is silent
// there, and the other's sound follows at the join's time.
TEST(Edit, AppendJoinsMoviesWithTheirOwnPalettesAndTrees) {
  TempDir dir;
  const std::string a = WriteMovie(dir, "a.vxl", Pictures(6, 4), TrackOptions(6, {0, 1}, 3));
  vexw::EncodeOptions b_options = TrackOptions(5, {0}, 4);
  b_options.version = 2;
  wmovie::PictureRecipe recipe;
  recipe.count = 5;
  recipe.seed = 99;
  recipe.squares = 6;
  recipe.palette_at = 1;
  recipe.palette_every = 1;
  recipe.palette_changes = 768;
  const std::string b = WriteMovie(dir, "b.vxl", wmovie::MakePictures(recipe), b_options);
  const ToolRun r = Edit({a, "-o", dir / "ab.vxl", "--append", b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("b.vxl has none"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version 2"), std::string::npos) << r.out;
  std::vector<std::vector<uint8_t>> want = Frames(a);
  for (auto& f : Frames(b)) want.push_back(f);
  EXPECT_EQ(Frames(dir / "ab.vxl"), want);

  // Track 0: a's sound for its 0.6 s (6615 samples), then b's.
  const Track a0 = TrackOf(a, 0), b0 = TrackOf(b, 0), ab0 = TrackOf(dir / "ab.vxl", 0);
  std::vector<uint8_t> joined = Slice(a0.pcm, 0, 6615);
  joined.insert(joined.end(), b0.pcm.begin(), b0.pcm.end());
  EXPECT_EQ(ab0.pcm, joined);
  // Track 1: a's sound, then silence while b plays.
  const Track a1 = TrackOf(a, 1), ab1 = TrackOf(dir / "ab.vxl", 1);
  ASSERT_GE(ab1.pcm.size(), 4800u * 4);
  EXPECT_EQ(Slice(ab1.pcm, 0, 4800 * 4), Slice(a1.pcm, 0, 4800 * 4));
  EXPECT_EQ(Slice(ab1.pcm, 4800 * 4, ab1.pcm.size()), std::vector<uint8_t>(ab1.pcm.size() - 4800 * 4, 0));
}

// Header changes: the pictures are still the same indices and palettes
// (copied where they can be, coded again index for index where not), and
// the header says what was asked.
TEST(Edit, HeaderOperationsKeepEveryPicture) {
  TempDir dir;
  vexw::EncodeOptions options = TrackOptions(6, {1}, 5);
  options.ring_frame = true;
  const std::string in = WriteMovie(dir, "in.vxl", Pictures(6, 6), options);
  const auto pictures = Frames(in);
  const Track sound = TrackOf(in, 1);
  struct Case {
    std::vector<std::string> ops;
    const char* magic;
    int32_t frame_rate;
    uint32_t flags;
    bool copied;
  };
  const Case cases[] = {
      {{"--fps", "20"}, "VXL4", -5000, 1, true},
      {{"--version", "2"}, "VXL2", -10000, 1, false},
      {{"--no-ring"}, "VXL4", -10000, 0, true},
      {{"--no-ring", "--interlace"}, "VXL4", -10000, 2, true},
      {{"--double", "--version", "2", "--no-ring", "--ring"}, "VXL2", -10000, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ops[0]);
    std::vector<std::string> args{in, "-o", dir / "out.vxl", "-y"};
    args.insert(args.end(), c.ops.begin(), c.ops.end());
    const ToolRun r = Edit(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("copied byte for byte") != std::string::npos, c.copied) << r.out;
    const std::vector<uint8_t> movie = vextest::ReadAll(dir / "out.vxl");
    ASSERT_GE(movie.size(), 104u);
    EXPECT_EQ(std::string(movie.begin(), movie.begin() + 4), c.magic);
    EXPECT_EQ(static_cast<int32_t>(enctest::Le32(movie, 16)), c.frame_rate);
    EXPECT_EQ(enctest::Le32(movie, 20), c.flags);
    const auto got = Frames(dir / "out.vxl", (c.flags & 1) != 0);
    ASSERT_EQ(got.size(), pictures.size() + (c.flags & 1));
    EXPECT_EQ(std::vector<std::vector<uint8_t>>(got.begin(), got.begin() + 6), pictures);
    if (c.flags & 1) {
      EXPECT_EQ(got.back(), pictures[0]) << "the ring frame brings back frame 0";
    }
    if (c.frame_rate == -10000) {
      EXPECT_EQ(TrackOf(dir / "out.vxl", 1).chunks, sound.chunks);
    }
    // At another rate the sound keeps its pace, cut where the pictures end.
    const std::vector<uint8_t> pcm = TrackOf(dir / "out.vxl", 1).pcm;
    EXPECT_GT(pcm.size(), sound.pcm.size() / 3);
    EXPECT_EQ(pcm, Slice(sound.pcm, 0, pcm.size()));
  }
}

// What cannot be done is refused with one line and exit status 1 (2 for a
// wrong command line), leaving every file as it was and writing none.
TEST(Edit, RefusalsWriteNothing) {
  TempDir dir;
  const std::string in = WriteMovie(dir, "in.vxl", Pictures(4, 7), TrackOptions(4, {0}, 6));
  const std::string wide = WriteMovie(dir, "wide.vxl", Pictures(4, 7, 64), TrackOptions(4, {0}, 6));
  vextest::WriteAll(dir / "taken.vxl", {1, 2, 3});
  const std::vector<uint8_t> in_bytes = vextest::ReadAll(in);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{in, "-o", dir / "new.vxl", "--append", wide}, 1, "one picture size"},
      {{in, "-o", dir / "new.vxl", "--drop-track", "7"}, 1, "numbered 0 to 6"},
      {{in, "-o", dir / "new.vxl", "--drop-track", "3"}, 1, "no track 3"},
      {{in, "-o", dir / "new.vxl", "--set-track", "9=" + in}, 1, "numbered 0 to 6"},
      {{in, "-o", dir / "new.vxl", "--frames", "2-4"}, 1, "frames 0 to 3"},
      {{in, "-o", dir / "new.vxl", "--from", "5"}, 1, "past the movie's end"},
      {{in, "-o", in, "--force"}, 1, "one of the inputs"},
      {{in, "-o", dir / "taken.vxl"}, 1, "already exists"},
      {{in, "-o", dir / "new.vxl", "--frames", "x"}, 2, "--frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[2] + " " + c.args.back());
    const ToolRun r = Edit(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    struct stat st;
    EXPECT_NE(::stat((dir / "new.vxl").c_str(), &st), 0);
    EXPECT_EQ(vextest::ReadAll(in), in_bytes);
    EXPECT_EQ(vextest::ReadAll(dir / "taken.vxl"), std::vector<uint8_t>({1, 2, 3}));
  }
}

}  // namespace
