// Damaged and hostile movies, made in code: for each, what the user gets is
// pinned. Either a clear error at open (VexOpen gives null; `vex info` exits 1
// with one line on stderr naming the file), or the frames that can be shown
// and then a clean stop (`vex framemd5` prints those frames; a movie cut short
// ends with one error line and status 1). Every movie is also played from an
// exact-size memory image with all sound tracks open, into 8-bit and 16-bit
// targets in every row mode, so that the sanitizer build sees any stray read.
#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/decoder.h>
#include <vex/vex.h>

#include "audio/audio_track.h"
#include "hostile_util.h"
#include "sound_drivers.h"

namespace {

using hostile::Bytes;
using hostile::Get32;
using hostile::Layout;
using hostile::Put32;

// ---- a sound driver that plays everything at once ----
bool DOpen(AudioTrack*) { return true; }
void DSuspend(AudioTrack*) {}
bool DResume(AudioTrack*) { return true; }
uint32_t DPosition(AudioTrack*) { return 0; }
void DStop(AudioTrack*) {}
void DClose(AudioTrack*) {}
void DService() {}
const SoundDriver kDrainDriver = {DOpen, DSuspend, DResume, DPosition, DStop, DClose, DService};

// Plays every frame of an exact-size memory image; returns the frames decoded,
// or -1 when it does not open.
int PlayFromMemory(const Bytes& movie, uint32_t flags, uint32_t format, uint32_t* damage = nullptr) {
  Bytes image(movie);
  Vex* v = VexOpenMemory(image.data(), image.size(), OPEN_NO_LATE_SKIP | OPEN_ALL_TRACKS | flags, -1);
  if (!v) return -1;
  int decoded = 0;
  if (uint64_t(v->Width) * v->Height <= 4096u * 4096u) {
    const int bpp = format == TARGET_8BIT ? 1 : 2;
    std::vector<uint8_t> pixels(size_t(v->Width) * v->Height * bpp + 1);
    VexSetDecodeTarget(v, 0, 0, int32_t(v->Width) * bpp, int32_t(v->Height), pixels.data(), format);
    std::vector<uint8_t> sink;
    for (uint32_t i = 0; i < v->FrameCount + 2 && i < 200; ++i) {
      decoded += VexDecodeFrame(v) ? 1 : 0;
      if (damage) *damage |= v->FrameDamage;
      while (VexNextChangedRect(v, int(i % 3))) {
      }
      for (AudioTrack* t : v->Track) {
        if (!t || !t->RingStart) continue;
        const uint32_t q = t->QueuedBytes.load();
        EXPECT_LE(q, t->RingSize);
        sink.resize(q);
        TakeRingBytes(t, sink.data(), q);
      }
      VexAdvanceFrame(v);
    }
  }
  VexClose(v);
  return decoded;
}

enum class Want {
  kRejected,  // no handle; vex info and framemd5 exit 1 with one line
  kPlays,     // every frame shown, status 0
  kCutShort,  // `frames` frames shown, then one error line and status 1
};

struct Case {
  const char* name;
  std::function<Bytes()> make;
  Want want;
  size_t frames;  // framemd5 lines for kPlays and kCutShort
  const char* reason = "";  // kRejected: the reason the tool gives
  uint32_t damage = 0;  // kPlays: the FrameDamage bits seen over the frames
};

class HostileMovies : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    testsupport::ResetSoundDrivers();
    ASSERT_TRUE(InstallSoundDriver(&kDrainDriver));
  }
  void TearDown() override {
    EXPECT_EQ(OpenTrackCount(), 0u);
    testsupport::ResetSoundDrivers();
  }
};

std::string Describe(const hostile::CommandResult& r) {
  return "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "stderr:\n" + r.err;
}

TEST_P(HostileMovies, ClearErrorOrCleanStop) {
  const Case& c = GetParam();
  const Bytes movie = c.make();
  hostile::TempFile file(movie);
  const std::string path = file.path();

  // The library: from an exact-size image, and from the file through the read-ahead ring.
  uint32_t damage = 0;
  const int fromMemory = PlayFromMemory(movie, 0, TARGET_8BIT, &damage);
  EXPECT_EQ(damage, c.damage);
  PlayFromMemory(movie, OPEN_FORCE_INTERLACED, TARGET_565);
  PlayFromMemory(movie, OPEN_FORCE_DOUBLED, TARGET_555 | TARGET_BOTTOM_UP);
  Vex* fromFile = VexOpen(path.c_str(), OPEN_NO_LATE_SKIP | OPEN_FILL_READAHEAD, 0);
  if (fromFile) VexClose(fromFile);
  if (c.want == Want::kRejected) {
    EXPECT_EQ(fromMemory, -1);
    EXPECT_EQ(fromFile, nullptr);
  } else {
    EXPECT_GE(fromMemory, 0);
    EXPECT_NE(fromFile, nullptr);
  }

  // The tool.
  const hostile::CommandResult info = hostile::Run(CmdInfo, {"info", path});
  const hostile::CommandResult md5 = hostile::Run(CmdFrameMd5, {"framemd5", path});
  const std::string prefix = "vex: " + path + ": ";
  switch (c.want) {
    case Want::kRejected:
      EXPECT_EQ(info.status, 1) << Describe(info);
      EXPECT_EQ(info.out, "");
      EXPECT_EQ(info.err, prefix + c.reason + "\n") << Describe(info);
      EXPECT_EQ(md5.status, 1) << Describe(md5);
      EXPECT_EQ(md5.out, "");
      EXPECT_EQ(md5.err, prefix + c.reason + "\n") << Describe(md5);
      break;
    case Want::kPlays:
      EXPECT_EQ(info.status, 0) << Describe(info);
      EXPECT_EQ(md5.status, 0) << Describe(md5);
      EXPECT_EQ(md5.OutLines(), c.frames) << Describe(md5);
      if (c.damage == 0) {
        EXPECT_EQ(md5.err, "");
      } else {
        // Damage is told, a line per damaged frame, and nothing else.
        std::istringstream lines(md5.err);
        std::string line;
        while (std::getline(lines, line)) {
          EXPECT_EQ(line.rfind(prefix + "warning: frame ", 0), 0u) << line;
          EXPECT_NE(line.find(" is damaged"), std::string::npos) << line;
        }
      }
      break;
    case Want::kCutShort:
      EXPECT_EQ(info.status, 0) << Describe(info);
      EXPECT_EQ(md5.status, 1) << Describe(md5);
      EXPECT_EQ(md5.OutLines(), c.frames) << Describe(md5);
      EXPECT_EQ(md5.ErrLines(), 1u) << Describe(md5);
      EXPECT_EQ(md5.err.rfind(prefix, 0), 0u) << Describe(md5);
      break;
  }

  // Sound export of both tracks: a WAV, or one error line.
  if (c.want != Want::kRejected) {
    for (const char* track : {"0", "2"}) {
      const std::string wav = path + ".wav";
      const hostile::CommandResult audio = hostile::Run(CmdAudio, {"audio", path, "--track", track, "-o", wav});
      EXPECT_TRUE(audio.status == 0 || (audio.status == 1 && audio.ErrLines() == 1u)) << Describe(audio);
      std::remove(wav.c_str());
    }
  }
}

// ---- the damage ----

Bytes Base() {
  static const Bytes base = hostile::BaseMovie();
  return base;
}
Layout BaseLayout() { return hostile::Parse(Base()); }

Bytes Cut(size_t at) {
  Bytes m = Base();
  m.resize(at);
  return m;
}

Bytes WithWord(size_t at, uint32_t value) {
  Bytes m = Base();
  Put32(m, at, value);
  return m;
}

// The first k frames of the base movie as a movie of their own, so that the
// damaged frame is the last bytes of the file and any read past it is caught.
Bytes FirstFrames(uint32_t k) {
  const Bytes b = Base();
  const Layout l = BaseLayout();
  Bytes m(b.begin(), b.begin() + 104);
  Put32(m, 12, k);
  Put32(m, 20, Get32(m, 20) & ~1u);
  m.insert(m.end(), b.begin() + l.sizeTable, b.begin() + l.sizeTable + 4 * k);
  m.insert(m.end(), b.begin() + l.typeTable, b.begin() + l.typeTable + k);
  m.insert(m.end(), b.begin() + l.tree, b.begin() + l.tree + l.treeBytes);
  m.insert(m.end(), b.begin() + l.frame[0], b.begin() + l.frame[k - 1] + l.frameBytes[k - 1]);
  return m;
}

// Offset of track t's chunk in frame i of m (which has the base's layout up to frame i).
size_t ChunkAt(const Bytes& m, const Layout& l, uint32_t i, int t) {
  size_t p = l.frame[i];
  const uint8_t type = m[l.typeTable + i];
  if (type & 1) p += 4 * size_t(m[p]);
  for (int k = 0; k < t; ++k)
    if (type & (2u << k)) p += Get32(m, p);
  EXPECT_TRUE(type & (2u << t)) << "frame " << i << " has no chunk for track " << t;
  return p;
}

// The base's first k frames with frame k-1 changed by `damage`.
Bytes DamageLastFrame(uint32_t k, const std::function<void(Bytes&, const Layout&)>& damage) {
  Bytes m = FirstFrames(k);
  damage(m, hostile::Parse(m));
  return m;
}

// Frame i's palette codes replaced (the chunk keeps its length).
Bytes PaletteCodes(const std::vector<uint8_t>& codes) {
  return DamageLastFrame(1, [&](Bytes& m, const Layout& l) {
    const size_t p = l.frame[0];
    ASSERT_GE(4u * m[p] - 1, codes.size());
    std::copy(codes.begin(), codes.end(), m.begin() + p + 1);
  });
}

// A movie whose only frame's VideoData are the given runs (32x16: 32 blocks).
Bytes RunsMovie(int version, const std::vector<vexw::FrameRuns>& frames, size_t keepVideoBytes = SIZE_MAX) {
  vexw::EncodedVideo video;
  std::string error;
  EXPECT_TRUE(vexw::EncodeVideo(version, frames, &video, &error)) << error;
  vexw::MovieDesc d;
  d.SetVersion(version);
  d.width = 32;
  d.height = 16;
  d.frame_count = uint32_t(frames.size());
  d.frame_rate = 100;
  std::vector<vexw::FrameParts> parts(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    parts[i].video = video.frames[i];
    if (i + 1 == frames.size() && keepVideoBytes < parts[i].video.size()) parts[i].video.resize(keepVideoBytes);
  }
  parts[0].palette_chunk = vexw::MakePaletteChunk({0x3F, 63, 63});
  return vexw::AssembleMovie(d, video.MakeTreeBlock(), parts);
}

vexw::BlockRun Solid(uint32_t length, uint8_t colour) {
  vexw::BlockRun r;
  r.type = vexw::BlockType::kSolid;
  r.length = length;
  r.colour = colour;
  return r;
}
vexw::BlockRun Skip(uint32_t length) {
  vexw::BlockRun r;
  r.type = vexw::BlockType::kSkip;
  r.length = length;
  return r;
}
vexw::BlockRun Full(uint32_t length, vexw::FullMode mode) {
  vexw::BlockRun r;
  r.type = vexw::BlockType::kFull;
  r.length = length;
  r.mode = mode;
  for (uint32_t i = 0; i < length * uint32_t(vexw::FullValuesPerBlock(mode)); ++i) r.full.push_back(uint16_t(i * 0x0101 + 3));
  return r;
}

// Four word trees that together hold every 16-bit value: no value is left
// to mark branches with.
Bytes NoFreeBranchMarker() {
  std::vector<vexw::SymbolLength> bytes;
  for (uint32_t v = 0; v < 256; ++v) bytes.push_back({v, 8});
  vexw::CodeTree byteTree;
  EXPECT_TRUE(vexw::CodeTree::FromLengths(bytes, &byteTree));
  vexw::ByteTreeEncoder byteEnc;
  EXPECT_TRUE(vexw::ByteTreeEncoder::FromTree(byteTree, &byteEnc));
  std::vector<vexw::WordTreeEncoder> trees(4);
  for (uint32_t k = 0; k < 4; ++k) {
    std::vector<vexw::SymbolLength> words;
    for (uint32_t v = 0; v < 16384; ++v) words.push_back({k * 16384 + v, 14});
    vexw::CodeTree leaves;
    EXPECT_TRUE(vexw::CodeTree::FromLengths(words, &leaves));
    // Escape values that this tree does not hold, so no leaf becomes a slot.
    const uint16_t other = uint16_t(((k + 1) % 4) * 16384);
    std::string error;
    EXPECT_TRUE(vexw::WordTreeEncoder::FromParts(leaves, {other, uint16_t(other + 1), uint16_t(other + 2)},
                                                 byteEnc, byteEnc, &trees[k], &error))
        << error;
  }
  vexw::MovieDesc d;
  d.width = 32;
  d.height = 16;
  d.frame_count = 1;
  std::vector<vexw::FrameParts> parts(1);
  parts[0].video = Bytes(16, 0);
  return vexw::AssembleMovie(d, vexw::BuildTreeBlock(trees[0], trees[1], trees[2], trees[3]), parts);
}

std::vector<Case> Cases() {
  const Layout l = BaseLayout();
  const size_t frames = l.entries;
  std::vector<Case> c;
  // Truncated at every part of the file.
  c.push_back({"EmptyFile", [] { return Bytes(); }, Want::kRejected, 0, "Wasn't a Vexilo file"});
  c.push_back({"CutInMagic", [] { return Cut(3); }, Want::kRejected, 0, "Wasn't a Vexilo file"});
  c.push_back({"CutInHeader", [] { return Cut(103); }, Want::kRejected, 0, "Wasn't a Vexilo file"});
  c.push_back({"CutAfterHeader", [] { return Cut(104); }, Want::kRejected, 0, "The Vexilo file is shorter than its tables"});
  c.push_back({"CutInSizeTable", [l] { return Cut(l.sizeTable + 6); }, Want::kRejected, 0, "The Vexilo file is shorter than its tables"});
  c.push_back({"CutInTypeTable", [l] { return Cut(l.typeTable + 2); }, Want::kRejected, 0, "The Vexilo file is shorter than its tables"});
  c.push_back({"CutInTreeBlock", [l] { return Cut(l.tree + l.treeBytes / 2); }, Want::kRejected, 0, "The Vexilo file is shorter than its tables"});
  // Cut inside (or before) the first frame: no frame buffer is made for bytes
  // the file does not have, and the reason says how much is missing.
  static const std::string firstFrameNeeds = "The Vexilo file is cut short: frame 0 needs " + std::to_string(l.frameBytes[0]) + " bytes, ";
  static const std::string cutBefore = firstFrameNeeds + "0 are left";
  static const std::string cutIn = firstFrameNeeds + std::to_string(l.frameBytes[0] / 2) + " are left";
  c.push_back({"CutBeforeFirstFrame", [l] { return Cut(l.firstFrame); }, Want::kRejected, 0, cutBefore.c_str()});
  c.push_back({"CutInFirstFrame", [l] { return Cut(l.frame[0] + l.frameBytes[0] / 2); }, Want::kRejected, 0, cutIn.c_str()});
  // Cut in a later frame: the frames before the cut play, from memory and
  // from the file alike.
  c.push_back({"CutInFourthFrame", [l] { return Cut(l.frame[3] + 5); }, Want::kCutShort, 3, "", VEX_DAMAGE_FILE_ENDED});
  c.push_back({"CutInLastFrame", [l] { return Cut(l.frame.back() + l.frameBytes.back() - 1); }, Want::kCutShort, frames - 1,
               "", VEX_DAMAGE_FILE_ENDED});
  c.push_back({"FrameTablePastTheEnd", [l] { return WithWord(l.sizeTable + 4 * 3, 0x7FFF0000u); }, Want::kCutShort, 3, "",
               VEX_DAMAGE_FILE_ENDED});
  c.push_back({"Whole", [] { return Base(); }, Want::kPlays, frames});
  // Not a movie.
  c.push_back({"WrongMagic", [] { return WithWord(0, 0x334C5856); }, Want::kRejected, 0, "Wasn't a Vexilo file"});
  // Tables bigger than the file; sizes of zero or enormous.
  c.push_back({"FrameCountPastTheFile", [] { return WithWord(12, 0x0FFFFFFF); }, Want::kRejected, 0, "The Vexilo file is shorter than its tables"});
  c.push_back({"FrameCountAllOnesWithRing", [] {
                 Bytes m = WithWord(12, 0xFFFFFFFFu);
                 Put32(m, 20, 1);
                 return m;
               }, Want::kRejected, 0, "The Vexilo file is shorter than its tables"});
  c.push_back({"FrameCountZero", [] { return WithWord(12, 0); }, Want::kRejected, 0, "The Vexilo file has no frames"});
  c.push_back({"WidthZero", [] { return WithWord(4, 0); }, Want::kRejected, 0, "Bad picture size in the Vexilo file"});
  c.push_back({"HeightZero", [] { return WithWord(8, 0); }, Want::kRejected, 0, "Bad picture size in the Vexilo file"});
  c.push_back({"WidthNotAMultipleOfFour", [] { return WithWord(4, 30); }, Want::kRejected, 0, "Bad picture size in the Vexilo file"});
  c.push_back({"WidthEnormous", [] { return WithWord(4, 0xFFFFFFFCu); }, Want::kRejected, 0, "Bad picture size in the Vexilo file"});
  c.push_back({"HeightEnormous", [] { return WithWord(8, 0x7FFFFFFCu); }, Want::kRejected, 0, "Bad picture size in the Vexilo file"});
  c.push_back({"TreeBlockPastTheFile", [] { return WithWord(52, 0x7FFFFFF0u); }, Want::kRejected, 0, "Bad tree sizes in the Vexilo file"});
  c.push_back({"TreeBlockAllOnes", [] { return WithWord(52, 0xFFFFFFFFu); }, Want::kRejected, 0, "Bad tree sizes in the Vexilo file"});
  c.push_back({"FrameSizeEnormous", [l] { return WithWord(l.sizeTable + 4 * 2, 0xFFFFFFFCu); }, Want::kRejected, 0, "Bad frame sizes in the Vexilo file"});
  // A frame of no bytes whose type byte promises chunks.
  c.push_back({"FrameSizeZero", [l] { return WithWord(l.sizeTable + 4 * 5, 0); }, Want::kPlays, frames, "", VEX_DAMAGE_CHUNK_OVERRUN});
  // Trees that overflow their areas, never end, or leave no branch marker.
  c.push_back({"TreeTableTooSmall", [] { return WithWord(56 + 4 * 3, 16); }, Want::kRejected, 0, "Bad Huffman trees in the Vexilo file"});
  c.push_back({"TreeTableZero", [] { return WithWord(56 + 4 * 1, 0); }, Want::kRejected, 0, "Bad Huffman trees in the Vexilo file"});
  c.push_back({"TreeTableEnormous", [] { return WithWord(56, 0xFFFFFFF0u); }, Want::kRejected, 0, "Bad tree sizes in the Vexilo file"});
  c.push_back({"TreesNeverEnd", [l] {
                 Bytes m = Base();
                 std::fill(m.begin() + l.tree, m.begin() + l.tree + l.treeBytes, 0xFF);
                 return m;
               }, Want::kRejected, 0, "Bad Huffman trees in the Vexilo file"});
  c.push_back({"NoFreeBranchMarker", NoFreeBranchMarker, Want::kRejected, 0, "Bad Huffman trees in the Vexilo file"});
  // Chunks that point past their frame.
  c.push_back({"DeltaChunkPastTheFrame", [] {
                 return DamageLastFrame(2, [](Bytes& m, const Layout& fl) { Put32(m, ChunkAt(m, fl, 1, 0), 0xFFFFFFF0u); });
               }, Want::kPlays, 2, "", VEX_DAMAGE_CHUNK_OVERRUN});
  c.push_back({"TransformChunkPastTheFrame", [] {
                 return DamageLastFrame(2, [](Bytes& m, const Layout& fl) { Put32(m, ChunkAt(m, fl, 1, 2), 0x7FFFFFF0u); });
               }, Want::kPlays, 2, "", VEX_DAMAGE_CHUNK_OVERRUN});
  c.push_back({"ChunkLengthBelowItsOwnWord", [] {
                 return DamageLastFrame(2, [](Bytes& m, const Layout& fl) { Put32(m, ChunkAt(m, fl, 1, 0), 1); });
               }, Want::kPlays, 2, "", VEX_DAMAGE_CHUNK_OVERRUN});
  c.push_back({"DeltaSizeWordEnormous", [] {
                 return DamageLastFrame(2, [](Bytes& m, const Layout& fl) { Put32(m, ChunkAt(m, fl, 1, 0) + 4, 0xFFFFFFF0u); });
               }, Want::kPlays, 2, "", VEX_DAMAGE_SOUND_CUT | VEX_DAMAGE_SOUND_DATA});
  c.push_back({"TransformExponentAbove23", [] {
                 return DamageLastFrame(2, [](Bytes& m, const Layout& fl) { m[ChunkAt(m, fl, 1, 2) + 8] |= 31; });
               }, Want::kPlays, 2, "", VEX_DAMAGE_SOUND_DATA});
  c.push_back({"PaletteChunkPastTheFrame", [] {
                 return DamageLastFrame(1, [](Bytes& m, const Layout& fl) { m[fl.frame[0]] = 255; });
               // The long palette chunk swallows the sound chunk's length word: the
               // bytes read in its place run past the frame, with a size word of garbage.
               }, Want::kPlays, 1, "", VEX_DAMAGE_CHUNK_OVERRUN | VEX_DAMAGE_SOUND_CUT});
  // Palette codes past entry 255.
  c.push_back({"PaletteKeepsPastTheEnd", [] { return PaletteCodes({0xFF, 0xFF, 0xFF, 0xFF}); }, Want::kPlays, 1});
  c.push_back({"PaletteCopyPastTheEnd", [] { return PaletteCodes({0xFF, 0xFE, 0x7F, 250}); }, Want::kPlays, 1});
  c.push_back({"PaletteCopySourcePastTheEnd", [] { return PaletteCodes({0x7F, 255, 0x7F, 240}); }, Want::kPlays, 1});
  c.push_back({"PaletteComponentsAbove63", [] { return PaletteCodes({0x3F, 0xFF, 0xFF, 0xFF, 0x3F, 0x80}); }, Want::kPlays, 1});
  // Runs past the map; video streams that end early.
  c.push_back({"SolidRunPastTheMap", [] { return RunsMovie(2, {{Solid(2048, 7)}}); }, Want::kPlays, 1});
  c.push_back({"SkipThenRunPastTheMap", [] { return RunsMovie(4, {{Skip(31), Full(1024, vexw::FullMode::kDoubled)}}); },
               Want::kPlays, 1});
  c.push_back({"VideoEmpty", [] { return RunsMovie(2, {{Solid(8, 1), Full(24, vexw::FullMode::kNormal)}}, 0); },
               Want::kPlays, 1});
  c.push_back({"VideoEndsEarly", [] {
                 return RunsMovie(4, {{Solid(32, 1)}, {Solid(8, 1), Full(24, vexw::FullMode::kPairedRows)}}, 3);
               }, Want::kPlays, 2, "", VEX_DAMAGE_PICTURE_DATA});
  return c;
}

// Movies as the writer makes them never report damage, in either version,
// with a ring frame, into every target kind and row mode.
TEST(FrameDamage, NoneInWriterMovies) {
  testsupport::ResetSoundDrivers();
  ASSERT_TRUE(InstallSoundDriver(&kDrainDriver));
  for (int version : {2, 4}) {
    for (bool ring : {false, true}) {
      SCOPED_TRACE("version " + std::to_string(version) + (ring ? " with a ring frame" : ""));
      const Bytes movie = hostile::BaseMovie(version, ring);
      struct Target {
        uint32_t flags, format;
      } targets[] = {{0, TARGET_8BIT}, {OPEN_FORCE_INTERLACED, TARGET_565}, {OPEN_FORCE_DOUBLED, TARGET_555}};
      for (const Target& t : targets) {
        uint32_t damage = 0;
        EXPECT_GT(PlayFromMemory(movie, t.flags, t.format, &damage), -1);
        EXPECT_EQ(damage, 0u);
      }
    }
  }
  testsupport::ResetSoundDrivers();
}

// ---- the same bytes, every way in ----

// What the decoder API gives for a movie: the open's status, a digest per
// picture, and the status that ended the pictures.
struct ApiPlay {
  int open = VEX_OK;
  std::vector<size_t> pictures;
  int end = VEX_OK;
};

struct BytesIo {
  const Bytes* bytes;
  uint64_t pos = 0;
  static int64_t Read(void* user, void* buf, size_t size) {
    auto* self = static_cast<BytesIo*>(user);
    const uint64_t left = self->bytes->size() - std::min<uint64_t>(self->pos, self->bytes->size());
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, left));
    if (n) std::memcpy(buf, self->bytes->data() + self->pos, n);
    self->pos += n;
    return static_cast<int64_t>(n);
  }
  static int Seek(void* user, int64_t offset) {
    static_cast<BytesIo*>(user)->pos = static_cast<uint64_t>(offset);
    return 0;
  }
};

enum class Way { kFile, kMemory, kSeekingIo, kReadOnlyIo };

ApiPlay PlayThroughApi(const Bytes& movie, const std::string& path, Way way) {
  ApiPlay r;
  vex_decoder* dec = nullptr;
  BytesIo source{&movie};
  vex_io io{&source, BytesIo::Read, way == Way::kSeekingIo ? BytesIo::Seek : nullptr, nullptr};
  switch (way) {
    case Way::kFile: r.open = vex_decoder_open_file(&dec, path.c_str(), nullptr, nullptr, 0); break;
    case Way::kMemory: r.open = vex_decoder_open_memory(&dec, movie.data(), movie.size(), nullptr, nullptr, 0); break;
    case Way::kSeekingIo:
    case Way::kReadOnlyIo: r.open = vex_decoder_open_io(&dec, &io, nullptr, nullptr, 0); break;
  }
  if (r.open != VEX_OK) return r;
  vex_info info;
  EXPECT_EQ(vex_decoder_info(dec, &info), VEX_OK);
  std::vector<uint8_t> rgb(size_t(info.width) * info.height * 3);
  for (int i = 0; i < 100 && r.end == VEX_OK; ++i) {
    r.end = vex_decoder_next_frame(dec, rgb.data(), ptrdiff_t(info.width) * 3, VEX_PIXEL_RGB24, nullptr);
    if (r.end == VEX_OK) r.pictures.push_back(std::hash<std::string>{}(std::string(rgb.begin(), rgb.end())));
  }
  vex_decoder_close(dec);
  return r;
}

// A movie cut short, or whose frame table points past its end, plays the
// frames that are there and then says it was cut short, whether it comes from
// a file, from memory or through callbacks; one without its first frame is
// refused at open, every way.
TEST(CutShort, SameEveryWayIn) {
  const Layout l = BaseLayout();
  struct Expect {
    const char* name;
    Bytes movie;
    int open;
    size_t pictures;
    int end;
  } cases[] = {
      {"whole", Base(), VEX_OK, l.entries, VEX_END},
      {"cut in the fourth frame", Cut(l.frame[3] + 5), VEX_OK, 3, VEX_ERR_TRUNCATED},
      {"frame table past the end", WithWord(l.sizeTable + 4 * 3, 0x7FFF0000u), VEX_OK, 3, VEX_ERR_TRUNCATED},
      {"cut in the first frame", Cut(l.frame[0] + 10), VEX_ERR_TRUNCATED, 0, VEX_OK},
  };
  const ApiPlay whole = PlayThroughApi(Base(), "", Way::kMemory);
  for (const Expect& e : cases) {
    hostile::TempFile file(e.movie);
    for (Way way : {Way::kFile, Way::kMemory, Way::kSeekingIo, Way::kReadOnlyIo}) {
      SCOPED_TRACE(std::string(e.name) + ", way " + std::to_string(int(way)));
      const ApiPlay r = PlayThroughApi(e.movie, file.path(), way);
      EXPECT_EQ(r.open, e.open);
      EXPECT_EQ(r.end, e.end);
      ASSERT_EQ(r.pictures.size(), e.pictures);
      // The frames that play are the whole movie's.
      for (size_t i = 0; i < r.pictures.size(); ++i) EXPECT_EQ(r.pictures[i], whole.pictures[i]) << "frame " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Damage, HostileMovies, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
