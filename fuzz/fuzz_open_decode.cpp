// Opens arbitrary bytes as a movie image of exactly their size and decodes every
// frame into 8-bit and 16-bit targets, in the file's row mode and forced ones;
// one pass opens every sound track, so that the frames' sound chunks are
// decoded into the tracks' rings as well. The same bytes are also read through
// the stream layer: as a file of known size (an in-memory file descriptor) and
// as a stream source of unknown size, both with a small read-ahead ring, so the
// ring, the frame buffer and their size checks see hostile tables too.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vex/vex.h>

#include "audio/audio_track.h"

namespace {

// A sound driver that plays everything at once: the rings are drained at each
// service, so every frame's chunk is decoded in full.
bool NullOpen(AudioTrack*) { return true; }
void NullSuspend(AudioTrack*) {}
bool NullResume(AudioTrack*) { return true; }
uint32_t NullPosition(AudioTrack*) { return 0; }
void NullStop(AudioTrack*) {}
void NullClose(AudioTrack*) {}
void NullService() {}
const SoundDriver kNullDriver = {NullOpen, NullSuspend, NullResume, NullPosition,
                                 NullStop, NullClose,   NullService};

void Drain(Vex* vex) {
  static std::vector<uint8_t> sink;
  for (AudioTrack* t : vex->Track) {
    if (!t || !t->RingStart) continue;
    uint32_t q = t->QueuedBytes.load();
    if (q > t->RingSize) __builtin_trap();  // more queued than the ring holds
    sink.resize(q);
    TakeRingBytes(t, sink.data(), q);
  }
}

void DecodeOpened(Vex* vex, uint32_t format);

void DecodeAll(const uint8_t* data, size_t size, uint32_t flags, uint32_t format) {
  DecodeOpened(VexOpenMemory(data, size, OPEN_NO_LATE_SKIP | flags, -1), format);
}

struct BytesSource {
  const uint8_t* data;
  size_t size;
  uint64_t pos = 0;
};

uint32_t SourceRead(void* user, void* dest, uint32_t count) {
  auto* s = static_cast<BytesSource*>(user);
  uint64_t left = s->pos < s->size ? s->size - s->pos : 0;
  uint32_t n = static_cast<uint32_t>(left < count ? left : count);
  if (n) std::memcpy(dest, s->data + s->pos, n);
  s->pos += n;
  return n;
}

bool SourceSeek(void* user, uint64_t position) {
  static_cast<BytesSource*>(user)->pos = position;
  return true;
}

// A stream of unknown size, read ahead through the smallest ring.
void DecodeFromStream(const uint8_t* data, size_t size) {
  BytesSource bytes{data, size};
  VexStreamSource source{&bytes, SourceRead, SourceSeek, nullptr};
  DecodeOpened(VexOpen(&source, OPEN_STREAM_SOURCE | OPEN_NO_LATE_SKIP | OPEN_FILL_READAHEAD, 0), TARGET_8BIT);
}

// A file of known size: the open checks the tables against it.
void DecodeFromFile(const uint8_t* data, size_t size) {
  int fd = memfd_create("fuzz_movie", 0);
  if (fd < 0) return;
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (done == size && lseek(fd, 0, SEEK_SET) == 0)
    DecodeOpened(VexOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(fd)),
                         OPEN_OS_HANDLE | OPEN_NO_LATE_SKIP, 0),
                 TARGET_565);
  close(fd);
}

void DecodeOpened(Vex* vex, uint32_t format) {
  if (!vex) return;
  // Cap the picture so a hostile header cannot ask for gigabytes.
  if (static_cast<uint64_t>(vex->Width) * vex->Height > 2048u * 2048u) {
    VexClose(vex);
    return;
  }
  int bpp = format == TARGET_8BIT ? 1 : 2;
  int pitch = static_cast<int>(vex->Width) * bpp;
  std::vector<uint8_t> pixels(static_cast<size_t>(pitch) * vex->Height);
  VexSetDecodeTarget(vex, 0, 0, pitch, static_cast<int32_t>(vex->Height), pixels.data(), format);
  uint32_t frames = vex->FrameCount + 2;
  if (frames > 64) frames = 64;
  for (uint32_t i = 0; i < frames; ++i) {
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, static_cast<int>(i % 3))) {
    }
    Drain(vex);
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  InstallSoundDriver(&kNullDriver);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end trips the sanitizer.
  std::vector<uint8_t> image(data, data + size);
  DecodeAll(image.data(), image.size(), OPEN_ALL_TRACKS, TARGET_8BIT);
  DecodeAll(image.data(), image.size(), OPEN_FORCE_INTERLACED, TARGET_565);
  DecodeAll(image.data(), image.size(), OPEN_FORCE_DOUBLED, TARGET_555 | TARGET_BOTTOM_UP);
  DecodeFromStream(image.data(), image.size());
  DecodeFromFile(image.data(), image.size());
  return 0;
}
