// A few kilobytes must not cost gigabytes: hostile movies whose tables claim
// enormous frames, enormous pictures or whose sound chunks claim enormous
// unpacked sizes, and movies followed by far more bytes than they hold, opened
// from a file, a stream source, a pipe and in the tools, each in a child
// process whose peak memory (getrusage) must stay under 100 MB (less where
// the case says).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <vex/decoder.h>
#include <vex/vex.h>

#include "audio/audio_track.h"
#include "audio/chunk_sound.h"
#include "hostile_util.h"
#include "sound_drivers.h"

namespace {

using hostile::Bytes;

constexpr long kLimitKb = 100 * 1024;

// Runs body in a child process; returns its peak resident memory in KiB, or
// -1 when the child did not finish normally or body reported a failure
// (a false return).
long PeakKbOfChild(const std::function<bool()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    bool ok = body();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    long kb = ok ? usage.ru_maxrss : -1;
    ssize_t w = write(fds[1], &kb, sizeof kb);
    _exit(w == sizeof kb ? 0 : 1);
  }
  close(fds[1]);
  long kb = -1;
  if (read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return kb;
}

// Two frames of a small movie.
Bytes TwoFrames() {
  vexw::EncodeOptions o;
  o.frame_rate = 100;
  Bytes movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(hostile::Pictures(2, 32, 16), o, &movie, &error)) << error;
  return movie;
}

// Both frames claim 0x7FFF0000 bytes.
Bytes HugeFrameClaims() {
  Bytes movie = TwoFrames();
  hostile::Put32(movie, 104, 0x7FFF0000u);
  hostile::Put32(movie, 108, 0x7FFF0000u);
  return movie;
}

// Frame 0 is whole; frame 1 claims 0x7FFF0000 bytes.
Bytes HugeLaterFrameClaims() {
  Bytes movie = TwoFrames();
  hostile::Put32(movie, 108, 0x7FFF0000u);
  return movie;
}

// 127 frames, each with a 12-byte delta sound chunk claiming 0xFFFFFF bytes.
Bytes HugeSoundClaims() {
  vexw::EncodeOptions o;
  o.frame_rate = 100;
  o.tracks[0].format = vexw::AudioFormatWord(22050, false, false, true);
  o.tracks[0].lead = 4410;
  for (int i = 0; i < 127; ++i) o.tracks[0].chunks.push_back(vexw::PackedAudioBody(0xFFFFFF, Bytes{0x55, 0x55, 0x55, 0x55}));
  std::vector<vexw::Picture> pictures = hostile::Pictures(1, 8, 8);
  pictures.resize(127, pictures[0]);
  Bytes movie;
  std::string error;
  EXPECT_TRUE(vexw::EncodePictures(pictures, o, &movie, &error)) << error;
  return movie;
}

// The base movie with its header's picture size (and row flags) replaced.
Bytes WithPicture(uint32_t width, uint32_t height, uint32_t rowFlags = 0) {
  Bytes movie = hostile::BaseMovie();
  hostile::Put32(movie, 4, width);
  hostile::Put32(movie, 8, height);
  hostile::Put32(movie, 20, (hostile::Get32(movie, 20) & ~6u) | rowFlags);
  return movie;
}
Bytes PictureOverTheLimit() { return WithPicture(16384, 16384); }
Bytes PictureAtTheLimit() { return WithPicture(8192, 8192); }
Bytes PlainMovie() { return hostile::BaseMovie(); }

// A read-only vex_io stream: the movie, then `zeros` bytes of 0; counts what was read.
struct ZeroTailedIo {
  const Bytes* movie;
  uint64_t zeros;
  uint64_t pos = 0;
  vex_io io{};
  ZeroTailedIo(const Bytes* m, uint64_t z) : movie(m), zeros(z) {
    io.user = this;
    io.read = [](void* user, void* buf, size_t size) -> int64_t {
      auto* self = static_cast<ZeroTailedIo*>(user);
      const uint64_t end = self->movie->size() + self->zeros;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(size, end - self->pos));
      for (size_t i = 0; i < n; ++i) {
        const uint64_t at = self->pos + i;
        static_cast<uint8_t*>(buf)[i] = at < self->movie->size() ? (*self->movie)[at] : 0;
      }
      self->pos += n;
      return static_cast<int64_t>(n);
    };
  }
};

// Gives every frame through the decoder API; true when all frame_count
// pictures came and then VEX_END.
bool AllPictures(vex_decoder* dec) {
  vex_info info;
  if (vex_decoder_info(dec, &info) != VEX_OK) return false;
  std::vector<uint8_t> rgb(size_t(info.width) * info.height * 3);
  for (uint32_t i = 0; i < info.frame_count; ++i)
    if (vex_decoder_next_frame(dec, rgb.data(), ptrdiff_t(info.width) * 3, VEX_PIXEL_RGB24, nullptr) != VEX_OK)
      return false;
  return vex_decoder_next_frame(dec, rgb.data(), ptrdiff_t(info.width) * 3, VEX_PIXEL_RGB24, nullptr) == VEX_END;
}

struct MemorySource {
  Bytes bytes;
  uint64_t pos = 0;
  VexStreamSource source{};
  explicit MemorySource(Bytes b) : bytes(std::move(b)) {
    source.user = this;
    source.read = [](void* user, void* dest, uint32_t count) -> uint32_t {
      auto* self = static_cast<MemorySource*>(user);
      uint64_t left = self->pos < self->bytes.size() ? self->bytes.size() - self->pos : 0;
      uint32_t n = static_cast<uint32_t>(left < count ? left : count);
      if (n) std::memcpy(dest, self->bytes.data() + self->pos, n);
      self->pos += n;
      return n;
    };
    source.seek = [](void* user, uint64_t position) {
      static_cast<MemorySource*>(user)->pos = position;
      return true;
    };
  }
};

// Plays every frame into an 8-bit picture; the OR of the frames' damage.
uint32_t PlayAll(Vex* v) {
  std::vector<uint8_t> pixels(size_t(v->Width) * v->Height);
  VexSetDecodeTarget(v, 0, 0, int32_t(v->Width), int32_t(v->Height), pixels.data(), TARGET_8BIT);
  uint32_t damage = 0;
  for (uint32_t i = 0; i < v->FrameCount; ++i) {
    VexDecodeFrame(v);
    damage |= v->FrameDamage;
    for (AudioTrack* t : v->Track) {
      if (!t || !t->RingStart) continue;
      std::vector<uint8_t> sink(t->QueuedBytes.load());
      TakeRingBytes(t, sink.data(), uint32_t(sink.size()));
    }
    VexAdvanceFrame(v);
  }
  return damage;
}

bool DOpen(AudioTrack*) { return true; }
void DSuspend(AudioTrack*) {}
bool DResume(AudioTrack*) { return true; }
uint32_t DPosition(AudioTrack*) { return 0; }
void DStop(AudioTrack*) {}
void DClose(AudioTrack*) {}
void DService() {}
const SoundDriver kDrainDriver = {DOpen, DSuspend, DResume, DPosition, DStop, DClose, DService};

struct MemoryCase {
  const char* name;
  Bytes (*make)();
  std::function<bool(const Bytes&, const std::string&)> run;
  long limitKb = kLimitKb;
};

class HostileMemory : public testing::TestWithParam<MemoryCase> {};

TEST_P(HostileMemory, StaysUnder100MB) {
  const MemoryCase& c = GetParam();
  const Bytes movie = c.make();
  ASSERT_LT(movie.size(), 16384u);
  hostile::TempFile file(movie);
  const std::string path = file.path();
  const long kb = PeakKbOfChild([&] { return c.run(movie, path); });
  ASSERT_GE(kb, 0) << "the child failed";
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory and its quarantine of freed blocks outweigh
  // what is measured here; the plain build holds the limit, this one still
  // runs every hostile path for stray reads.
  GTEST_SKIP() << kb << " KiB under the address sanitizer; the limit is checked in the plain build";
#endif
  EXPECT_LT(kb, c.limitKb) << kb << " KiB";
}

std::vector<MemoryCase> MemoryCases() {
  std::vector<MemoryCase> c;
  // One limit on the picture, met at open by every caller: the library, the
  // decoder API (by the displayed height: an interlaced picture is twice its
  // stored rows) and the tool, whose message stays its own.
  c.push_back({"PictureOverTheLimit", PictureOverTheLimit, [](const Bytes& movie, const std::string& path) {
                 bool library = VexOpen(path.c_str(), 0, -1) == nullptr &&
                                std::strcmp(VexLastError(), "picture too large") == 0;
                 const Bytes interlaced = WithPicture(8192, 4608, 2);
                 bool api = true;
                 for (const Bytes* m : {&movie, &interlaced}) {
                   vex_decoder* dec = nullptr;
                   char reason[64] = "";
                   api = api && vex_decoder_open_memory(&dec, m->data(), m->size(), nullptr, reason, sizeof reason) ==
                                    VEX_ERR_FORMAT &&
                         dec == nullptr && std::strcmp(reason, "picture too large") == 0;
                 }
                 vex_decoder* dec = nullptr;
                 api = api && vex_decoder_open_file(&dec, path.c_str(), nullptr, nullptr, 0) == VEX_ERR_FORMAT;
                 const hostile::CommandResult md5 = hostile::Run(CmdFrameMd5, {"framemd5", path});
                 bool tool = md5.status == 1 && md5.err == "vex: " + path + ": picture too large\n";
                 return library && api && tool;
               }});
  // At the limit: opening makes no picture; the first frame does.
  c.push_back({"PictureAtTheLimitOpensSmall", PictureAtTheLimit, [](const Bytes& movie, const std::string& path) {
                 vex_decoder* fromFile = nullptr;
                 vex_decoder* fromMemory = nullptr;
                 bool ok = vex_decoder_open_file(&fromFile, path.c_str(), nullptr, nullptr, 0) == VEX_OK &&
                           vex_decoder_open_memory(&fromMemory, movie.data(), movie.size(), nullptr, nullptr, 0) ==
                               VEX_OK;
                 vex_decoder_close(fromFile);
                 vex_decoder_close(fromMemory);
                 return ok;
               }, 40 * 1024});
  // A movie followed by far more bytes than it holds, from a stream that
  // cannot seek and from a pipe: what the tables say the movie holds is read,
  // and nothing after it.
  c.push_back({"StreamFollowedByZeros", PlainMovie, [](const Bytes& movie, const std::string&) {
                 ZeroTailedIo source(&movie, uint64_t{256} << 20);
                 vex_decoder* dec = nullptr;
                 if (vex_decoder_open_io(&dec, &source.io, nullptr, nullptr, 0) != VEX_OK) return false;
                 bool ok = source.pos == movie.size() && AllPictures(dec);
                 vex_decoder_close(dec);
                 return ok;
               }});
  c.push_back({"PipeFollowedByZeros", PlainMovie, [](const Bytes& movie, const std::string& path) {
                 std::signal(SIGPIPE, SIG_IGN);  // the writer learns of the early close by EPIPE
                 const std::string fifo = path + ".fifo";
                 if (mkfifo(fifo.c_str(), 0600) != 0) return false;
                 std::thread writer([&] {
                   int fd = open(fifo.c_str(), O_WRONLY);
                   const Bytes zeros(1 << 20, 0);
                   bool open = fd >= 0 && write(fd, movie.data(), movie.size()) == ssize_t(movie.size());
                   for (int i = 0; open && i < 256; ++i) open = write(fd, zeros.data(), zeros.size()) > 0;
                   if (fd >= 0) close(fd);
                 });
                 vex_decoder* dec = nullptr;
                 bool ok = vex_decoder_open_file(&dec, fifo.c_str(), nullptr, nullptr, 0) == VEX_OK && AllPictures(dec);
                 vex_decoder_close(dec);
                 writer.join();
                 std::remove(fifo.c_str());
                 return ok;
               }});
  // The size is known: refused at open, with the reason.
  c.push_back({"HugeFramesFromAFile", HugeFrameClaims, [](const Bytes&, const std::string& path) {
                 bool refused = VexOpen(path.c_str(), 0, -1) == nullptr &&
                                std::strstr(VexLastError(), "frame 0 needs 2147418112 bytes") != nullptr;
                 bool refusedWhole = VexOpen(path.c_str(), OPEN_LOAD_ALL, -1) == nullptr;
                 return refused && refusedWhole;
               }});
  // The size is unknown: the buffers grow only with what arrives; a first
  // frame that does not come whole is refused, a later one ends the movie.
  c.push_back({"HugeFramesFromAStream", HugeFrameClaims, [](const Bytes& movie, const std::string&) {
                 bool refused = true;
                 for (uint32_t mode : {0u, OPEN_LOAD_ALL}) {
                   MemorySource source(movie);
                   refused = refused && VexOpen(&source.source, OPEN_STREAM_SOURCE | mode, -1) == nullptr &&
                             std::strstr(VexLastError(), "frame 0 needs 2147418112 bytes") != nullptr;
                 }
                 return refused;
               }});
  c.push_back({"HugeLaterFrameFromAStream", HugeLaterFrameClaims, [](const Bytes& movie, const std::string&) {
                 bool ended = true;
                 for (uint32_t mode : {0u, OPEN_LOAD_ALL}) {
                   MemorySource source(movie);
                   Vex* v = VexOpen(&source.source, OPEN_STREAM_SOURCE | mode, -1);
                   if (!v) return false;
                   uint32_t damage = PlayAll(v);
                   ended = ended && v->ReadFailed == 1 && (damage & VEX_DAMAGE_FILE_ENDED);
                   VexClose(v);
                 }
                 return ended;
               }});
  c.push_back({"HugeLaterFrameFromAPipe", HugeLaterFrameClaims, [](const Bytes& movie, const std::string& path) {
                 const std::string fifo = path + ".fifo";
                 if (mkfifo(fifo.c_str(), 0600) != 0) return false;
                 std::thread writer([&] {
                   int fd = open(fifo.c_str(), O_WRONLY);
                   size_t done = 0;
                   while (fd >= 0 && done < movie.size()) {
                     ssize_t n = write(fd, movie.data() + done, movie.size() - done);
                     if (n <= 0) break;
                     done += size_t(n);
                   }
                   if (fd >= 0) close(fd);
                 });
                 Vex* v = VexOpen(fifo.c_str(), 0, -1);
                 bool ok = v != nullptr;
                 if (v) {
                   PlayAll(v);
                   ok = v->ReadFailed == 1;
                   VexClose(v);
                 }
                 writer.join();
                 std::remove(fifo.c_str());
                 return ok;
               }});
  c.push_back({"HugeFramesInTheTools", HugeFrameClaims, [](const Bytes&, const std::string& path) {
                 const std::string wav = path + ".wav";
                 bool info = hostile::Run(CmdInfo, {"info", path}).status == 1;
                 bool md5 = hostile::Run(CmdFrameMd5, {"framemd5", path}).status == 1;
                 bool audio = hostile::Run(CmdAudio, {"audio", path, "--track", "0", "-o", wav}).status == 1;
                 std::remove(wav.c_str());
                 return info && md5 && audio;
               }});
  // Sound chunks claiming 16 MiB each: cut to what a frame can play, and said.
  c.push_back({"HugeSoundPlayed", HugeSoundClaims, [](const Bytes&, const std::string& path) {
                 testsupport::ResetSoundDrivers();
                 InstallSoundDriver(&kDrainDriver);
                 Vex* v = VexOpen(path.c_str(), OPEN_ALL_TRACKS | OPEN_NO_LATE_SKIP, -1);
                 if (!v || v->MasterTrack != 0) return false;
                 uint32_t damage = PlayAll(v);
                 VexClose(v);
                 testsupport::ResetSoundDrivers();
                 return (damage & VEX_DAMAGE_SOUND_CUT) != 0;
               }});
  c.push_back({"HugeSoundExported", HugeSoundClaims, [](const Bytes&, const std::string& path) {
                 Vex* v = VexOpen(path.c_str(), 0, -1);
                 if (!v) return false;
                 ChunkSoundDecoder decoder;
                 if (!decoder.Init(v, 0)) return false;
                 // 100 ms frames of 22050 bytes a second, a 4410-byte lead:
                 // 2 x 2205 + 22050 + 4410 bytes at most per chunk.
                 const uint32_t limit = 2 * 2205 + 22050 + 4410;
                 std::vector<uint8_t> pcm;
                 uint32_t damage = 0;
                 for (uint32_t i = 0; i < v->FrameCount; ++i) {
                   if (i > 0) VexAdvanceFrame(v);
                   const size_t before = pcm.size();
                   damage |= decoder.Decode(v->AudioChunk[0], v->AudioChunkBytes[0], &pcm);
                   if (pcm.size() - before > limit) return false;
                 }
                 VexClose(v);
                 const std::string wav = path + ".wav";
                 bool tool = hostile::Run(CmdAudio, {"audio", path, "--track", "0", "-o", wav}).status == 0;
                 std::remove(wav.c_str());
                 return (damage & VEX_DAMAGE_SOUND_CUT) != 0 && tool;
               }});
  return c;
}

INSTANTIATE_TEST_SUITE_P(Claims, HostileMemory, testing::ValuesIn(MemoryCases()),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });

}  // namespace
