// Sound tracks of a movie: set-up at open, the per-frame sound step, the two
// clock tests of the frame timing, sound off and on, rewind and close.
#include <algorithm>
#include <cstring>
#include <new>

#include <vex/vex.h>

#include "audio/audio_api.h"
#include "audio/audio_track.h"
#include "audio/delta_decode.h"
#include "audio/transform_codec.h"
#include "container/vex_alloc.h"

namespace {

// Open tracks across every movie in the process; Service and the release of the tree area both
// check it.
std::atomic<uint32_t> g_openTrackCount{0};
// The delta decoder's tree area is one for the process; movies decoding on
// different threads take turns with it.
std::mutex g_treeAreaLock;
// Allocated when the first delta-coded track opens, and released in CloseAudioTracks once no track
// is open anywhere.
uint8_t* g_deltaTreeArea = nullptr;

inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A track is open only when its handle flag bit is set and its record exists.
inline bool TrackOpen(const Vex* vex, int t) {
  return (vex->HandleFlags & (OPEN_TRACK_0 << t)) && vex->Track[t];
}

// Writes count bytes of value at w, wrapping; returns the position after.
uint8_t* FillRing(AudioTrack* tr, uint8_t* w, uint8_t value, uint32_t count) {
  while (count) {
    uint32_t span = uint32_t(tr->RingEnd - w);
    if (span > count) span = count;
    std::memset(w, value, span);
    w += span;
    count -= span;
    // The write runs in spans that stop at RingEnd and then wrap to RingStart.
    if (w == tr->RingEnd) w = tr->RingStart;
  }
  return w;
}

// Wraps the same way FillRing does, copying from src, and returns the position just after the last
// byte.
uint8_t* CopyToRing(AudioTrack* tr, uint8_t* w, const uint8_t* src, uint32_t count) {
  while (count) {
    uint32_t span = uint32_t(tr->RingEnd - w);
    if (span > count) span = count;
    std::memcpy(w, src, span);
    w += span;
    src += span;
    count -= span;
    if (w == tr->RingEnd) w = tr->RingStart;
  }
  return w;
}

// Moves p forward without writing, taking count modulo RingSize first: with RingSize 8192, p at
// offset 8000 and count 500, the result is offset 308.
uint8_t* Advance(const AudioTrack* tr, uint8_t* p, uint32_t count) {
  uint32_t off = uint32_t(p - tr->RingStart) + count % tr->RingSize;
  if (off >= tr->RingSize) off -= tr->RingSize;
  return tr->RingStart + off;
}

// Runs the driver's service only when a driver is selected and some track in the process is open.
void Service() {
  const SoundDriver* d = SelectedSoundDriver();
  if (d && g_openTrackCount.load(std::memory_order_acquire) != 0) d->DriverService();
}

// The chunk of track t in the current frame: its body and the bytes of it
// that lie inside the frame. False when the frame has none.
bool ChunkOf(const Vex* vex, int t, const uint8_t** body, uint32_t* bodyBytes, uint32_t* lengthWord) {
  const uint8_t* c = vex->AudioChunk[t];
  uint32_t avail = vex->AudioChunkBytes[t];
  // A chunk needs at least its 4-byte length word, which counts itself.
  if (!c || avail < 4) return false;
  uint32_t len = Le32(c);
  if (len > avail) len = avail;  // never past what the frame holds
  // A length below 4 leaves no body, so the chunk counts as absent.
  if (len < 4) return false;
  *lengthWord = len;
  *body = c + 4;
  *bodyBytes = len - 4;
  return true;
}

// Fills the ring from the chunk at the write position; returns the bytes
// written (at least n for a transform track, whose blocks are whole; exactly
// n otherwise). room is the most the ring can take.
uint32_t FillFromChunk(Vex* vex, int t, AudioTrack* tr, const uint8_t* body, uint32_t bodyBytes,
                       uint32_t n, uint32_t room, uint32_t* damage) {
  const uint32_t f = vex->AudioFormat[t];
  const uint8_t silence = SilenceByte(tr);
  // An unpacked chunk is copied as it stands. Here n is at most bodyBytes, because
  // DecodeFrameAudio sets it from bodyBytes and can only lower it.
  if (!(f & kAudioPacked)) {
    CopyToRing(tr, tr->WritePtr, body, n);
    return n;
  }
  // A packed body opens with its 4-byte unpacked size, which DecodeFrameAudio reads; the coded
  // data follows.
  const uint8_t* packed = body + 4;
  const uint32_t packedBytes = bodyBytes >= 4 ? bodyBytes - 4 : 0;
  if (tr->TransformState) {
    uint32_t produced = 0;
    uint8_t* w = tr->WritePtr;
    const uint8_t* p = packed;
    size_t left = packedBytes;
    // Whole blocks are decoded until n bytes are produced, the data fails or a block no longer
    // fits.
    while (produced < n) {
      TransformBlockResult block;
      if (!TransformDecodeBlock(tr->TransformState, p, left, &block)) {
        *damage |= VEX_DAMAGE_SOUND_DATA;
        break;
      }
      p += block.DataBytes;
      left -= block.DataBytes;
      // A block is written whole; one that no longer fits the room would
      // overwrite sound not yet played, so it is dropped instead.
      if (produced + block.ByteCount > room) {
        tr->OverflowCount += 1;
        break;
      }
      w = CopyToRing(tr, w, reinterpret_cast<const uint8_t*>(block.Samples), block.ByteCount);
      produced += block.ByteCount;
      // A block that consumed no input ends the loop, so the same data is never decoded again.
      if (block.DataBytes == 0) break;
    }
    if (produced < n) {
      // A chunk that broke off: the rest of its time is silence.
      uint32_t fill = n - produced;
      FillRing(tr, w, silence, fill);
      produced = n;
    }
    return produced;
  }
  uint32_t written;
  {
    // The lock is held for the whole decode, since one tree area serves the delta tracks of every
    // movie.
    std::lock_guard<std::mutex> guard(g_treeAreaLock);
    // Without a tree area nothing is decoded, and all n bytes become silence below.
    written = g_deltaTreeArea ? DeltaDecode(packed, packedBytes, n, g_deltaTreeArea, tr->RingStart,
                                            tr->RingEnd, tr->WritePtr)
                              : 0;
  }
  // Whatever the chunk did not write is silence, never stale sound from the
  // ring's previous round. (A chunk whose first bit says it holds no sound
  // writes nothing on purpose; one that breaks off part way is damaged.)
  if (written != 0 && written < n) *damage |= VEX_DAMAGE_SOUND_DATA;
  // The silence starts after the written part: writing 300 of 1000 bytes pads the other 700.
  if (written < n) FillRing(tr, Advance(tr, tr->WritePtr, written), silence, n - written);
  return n;
}

}  // namespace

// Worked example: 176400 bytes per second, a period of 6667 and no lead give 23521 + 176400 =
// 199921, rounded up to 199924.
uint32_t ChunkSoundLimit(uint32_t bytesPerSecond, uint32_t framePeriod, uint32_t lead) {
  const uint64_t second = bytesPerSecond;
  uint64_t limit = 2 * second * framePeriod / 100000 + second + (lead < second ? lead : second);
  // The limit is rounded up to a multiple of 4, then held between 8192 bytes and 16 MiB.
  limit = (limit + 3) & ~uint64_t{3};
  if (limit < 8192) limit = 8192;
  if (limit > (16u << 20)) limit = 16u << 20;
  return uint32_t(limit);
}

uint32_t OpenTrackCount() { return g_openTrackCount.load(std::memory_order_acquire); }

uint32_t AudioTrackRecordSize() { return sizeof(AudioTrack); }

namespace {
// Set per thread by SoundServiceOff. It gates only ServiceSoundIfOpen, not the service runs in
// DecodeFrameAudio, VexSoundEnable or VexServiceSound.
thread_local bool t_serviceOff = false;
}  // namespace

void ServiceSoundIfOpen() {
  if (!t_serviceOff) Service();
}

// Keeps the thread's earlier setting, so nested guards restore it in order.
SoundServiceOff::SoundServiceOff() : saved_(t_serviceOff) { t_serviceOff = true; }
SoundServiceOff::~SoundServiceOff() { t_serviceOff = saved_; }

void VexServiceSound() { Service(); }

// Builds the record in place in vex->Track[t], makes its decoder state and ring, and opens it on
// the driver, selecting wave-out when no driver is chosen. The first track opened becomes the
// master. On failure it returns false without counting the track, and a failed driver open gives
// back the ring and transform state it made.
bool OpenAudioTrack(Vex* vex, int t, uint32_t filePeriod, uint32_t effectivePeriod) {
  if (!vex || t < 0 || t > 6 || !vex->Track[t]) return false;
  if (!SelectedSoundDriver()) SelectWaveOut();
  const SoundDriver* driver = SelectedSoundDriver();
  const uint32_t f = vex->AudioFormat[t];
  const uint32_t rate = f & kAudioRateMask;
  if (!VexTrackPlayable(f)) return false;
  const uint32_t stereo = (f & kAudioStereo) ? 1 : 0;
  const uint32_t wide = AudioFormatIs16Bit(f) ? 1 : 0;
  // b is bytes per second: 22050 Hz, stereo and 8-bit give 44100.
  const uint32_t b = rate * (1 + stereo) * (1 + wide);

  // Placement new over the storage the caller allocated; CloseAudioTracks destroys the record
  // explicitly.
  AudioTrack* tr = new (vex->Track[t]) AudioTrack();
  tr->Movie = vex;
  if (f & kAudioTransform) {
    tr->TransformState = TransformCreate(rate, 1 + stereo);
    if (!tr->TransformState) return false;
  } else {
    std::lock_guard<std::mutex> guard(g_treeAreaLock);
    if (!g_deltaTreeArea) {
      g_deltaTreeArea = static_cast<uint8_t*>(VexAllocate(vex, kDeltaTreeAreaBytes));
      if (!g_deltaTreeArea) return false;
    }
  }
  // One frame of sound in 1/1024 bytes: with b 44100 and period 6667, 45158400 × 6667 / 100000 =
  // 3010710, about 2940 bytes.
  tr->BytesPerFrame = uint32_t(uint64_t(b) * 1024 * vex->FramePeriod / 100000);
  // The late point starts half a second of bytes beyond the due point, and both move by
  // BytesPerFrame each frame.
  tr->LateOffset = b * 512;
  // The ring holds two frames (BytesPerFrame / 512 bytes) plus one second, rounded up to 4096. In
  // the example above, 5880 + 44100 becomes 53248.
  uint64_t ring = (uint64_t(tr->BytesPerFrame) / 512 + b + 4095) / 4096 * 4096;
  if (ring < 8192) ring = 8192;
  if (ring > 0x7FFFF000u) ring = 0x7FFFF000u;  // a period no player would use
  tr->RingSize = uint32_t(ring);
  uint8_t* mem = static_cast<uint8_t*>(VexAllocate(vex, tr->RingSize));
  if (!mem) {
    TransformFree(tr->TransformState);
    tr->TransformState = nullptr;
    return false;
  }
  tr->RingStart = tr->ReadPtr = tr->WritePtr = mem;
  tr->RingEnd = mem + tr->RingSize;
  tr->BytesPerSecond = b;
  // The rate scales by file period over effective period, so halving the period doubles PlayRate;
  // when either period is 0 the file's rate stands.
  tr->PlayRate = (filePeriod && effectivePeriod)
                     ? uint32_t(uint64_t(rate) * filePeriod / effectivePeriod)
                     : rate;
  tr->Is16Bit = wide;
  tr->IsStereo = stereo;
  if (!driver || !driver->DriverOpen(tr)) {
    VexRelease(vex, mem, tr->RingSize);
    TransformFree(tr->TransformState);
    tr->TransformState = nullptr;
    tr->RingStart = tr->RingEnd = tr->ReadPtr = tr->WritePtr = nullptr;
    return false;
  }
  // The lead is rounded down to a multiple of 4 bytes.
  tr->LeadBytes = vex->AudioLead[t] & ~3u;
  tr->ChunkLimit = ChunkSoundLimit(b, vex->FramePeriod, tr->LeadBytes);
  if (vex->MasterTrack == -1) vex->MasterTrack = t;
  // The track is counted only once it is fully open.
  g_openTrackCount.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// For each frame, moves the master's due and late points on by one frame and then feeds each open
// track, in index order. Feeding takes the frame's chunk, caps its size, adds silence after
// starvation and writes the ring. Returns the damage bits gathered.
uint32_t DecodeFrameAudio(Vex* vex) {
  if (!vex || vex->MasterTrack < 0 || vex->MasterTrack > 6 || vex->SoundOff) return 0;
  AudioTrack* m = vex->Track[vex->MasterTrack];
  if (!m) return 0;
  uint32_t damage = 0;
  // A timed movie now waits on the sound clock until AudioDue or AudioLate clears the flag.
  if (vex->FramePeriod != 0) vex->AudioWait = 1;
  m->DueOffset += m->BytesPerFrame;
  m->LateOffset += m->BytesPerFrame;
  // 0xFA00000 is 256000 bytes in 1/1024 units. Both offsets drop by that amount while ClockBase
  // gains 256000, so ClockBase + offset/1024 stays the same and the offsets don't overflow.
  if (m->DueOffset > 0xFA00000u && m->LateOffset > 0x2000000u) {
    m->DueOffset -= 0xFA00000u;
    m->LateOffset -= 0xFA00000u;
    m->ClockBase += 256000;
  }
  const SoundDriver* driver = SelectedSoundDriver();
  bool first = true;
  for (int t = 0; t < 7; ++t) {
    if (!TrackOpen(vex, t)) continue;
    AudioTrack* tr = vex->Track[t];
    const uint8_t* body = nullptr;
    uint32_t bodyBytes = 0, lengthWord = 0, n = 0;
    const bool has = ChunkOf(vex, t, &body, &bodyBytes, &lengthWord);
    if (has) {
      if (vex->AudioFormat[t] & kAudioPacked) {
        n = bodyBytes >= 4 ? Le32(body) : 0;
        // A size word above ChunkLimit is cut to the limit and reported.
        if (n > tr->ChunkLimit) {
          n = tr->ChunkLimit;
          damage |= VEX_DAMAGE_SOUND_CUT;
        }
      } else {
        n = bodyBytes;
      }
    }
    // The first open track decides for the whole frame. When it has no sound it is marked NoChunk
    // and the loop stops, so no track is fed; otherwise the driver is serviced once before any
    // filling.
    if (first) {
      first = false;
      tr->NoChunk = n == 0;
      if (tr->NoChunk) break;
      if (driver) driver->DriverService();
    }
    const uint32_t queued = tr->QueuedBytes.load(std::memory_order_acquire);
    // Sound beyond the free space is cut and counted: with a ring of 53248 and 50000 queued, n is
    // at most 3248.
    if (queued + uint64_t(n) > tr->RingSize) {
      n = tr->RingSize - queued;
      tr->OverflowCount += 1;
    }
    // Starved is cleared one frame after it was handled, so the driver can raise it again.
    if (tr->StarvedHandled) {
      tr->Starved.store(0, std::memory_order_relaxed);
      tr->StarvedHandled = 0;
    }
    uint32_t pad = 0;
    // After the driver reports starvation, silence tops the frame up to LeadBytes, within the free
    // space and never before the first delivery. With a lead of 8000 and n 3000, the pad is 5000.
    // ClockBase moves by the pad, so due times shift past the inserted silence.
    if (tr->Starved.load(std::memory_order_acquire)) {
      tr->StarvedHandled = 1;
      if (n < tr->LeadBytes && tr->DeliveredBytes != 0) {
        pad = tr->LeadBytes - n;
        const uint32_t space = tr->RingSize - queued - n;
        if (pad > space) pad = space;
        if (pad > 0) {
          tr->SilenceCount += 1;
          tr->WritePtr = FillRing(tr, tr->WritePtr, SilenceByte(tr), pad);
          tr->ClockBase += pad;
        }
      }
    }
    // The room passed on is the free space left after the pad. A transform track may write more
    // than n, and WritePtr then advances by what was written.
    if (has && n > 0) n = FillFromChunk(vex, t, tr, body, bodyBytes, n, tr->RingSize - queued - pad, &damage);
    else if (!has) n = 0;
    tr->DeliveredBytes += pad + n;
    tr->WritePtr = Advance(tr, tr->WritePtr, n);
    // Published last, so the driver never takes bytes that are not written yet.
    tr->QueuedBytes.fetch_add(pad + n, std::memory_order_acq_rel);
  }
  // When the due point runs past what the master has actually delivered, the clock is pulled back
  // to DeliveredBytes. DueOffset restarts at 0 while LateOffset keeps its margin over it.
  if (uint64_t(m->ClockBase) + m->DueOffset / 1024 > m->DeliveredBytes) {
    m->LateOffset -= m->DueOffset;
    m->DueOffset = 0;
    m->ClockBase = m->DeliveredBytes;
  }
  return damage;
}

// True once the driver's play position reaches ClockBase + LateOffset/1024, which also clears
// AudioWait. A frame whose first track had no sound never counts as late.
bool AudioLate(Vex* vex) {
  if (!vex || vex->MasterTrack < 0 || vex->SoundOff) return false;
  AudioTrack* m = vex->Track[vex->MasterTrack];
  if (!m || m->NoChunk) return false;
  const SoundDriver* driver = SelectedSoundDriver();
  const uint32_t p = driver->DriverPosition(m);
  if (uint64_t(p) >= uint64_t(m->ClockBase) + m->LateOffset / 1024) {
    vex->AudioWait = 0;
    return true;
  }
  return false;
}

bool AudioDue(Vex* vex) {
  if (!vex) return true;
  if (!vex->AudioWait || vex->SoundOff) return true;
  if (vex->MasterTrack < 0 || !vex->Track[vex->MasterTrack]) return true;
  AudioTrack* m = vex->Track[vex->MasterTrack];
  const SoundDriver* driver = SelectedSoundDriver();
  // Adding 8 bytes lets a position within 8 bytes of the due point count as due. With nothing to
  // wait on, the result is true.
  const uint64_t p = uint64_t(driver->DriverPosition(m)) + 8;
  if (p >= uint64_t(m->ClockBase) + m->DueOffset / 1024) {
    vex->AudioWait = 0;
    return true;
  }
  return false;
}

uint32_t AudioDueInMs(Vex* vex) {
  if (!vex || !vex->AudioWait || vex->SoundOff) return 0;
  if (vex->MasterTrack < 0 || !vex->Track[vex->MasterTrack]) return 0;
  AudioTrack* m = vex->Track[vex->MasterTrack];
  const SoundDriver* driver = SelectedSoundDriver();
  if (!driver || !m->BytesPerSecond) return 0;
  const uint64_t p = uint64_t(driver->DriverPosition(m)) + 8;
  const uint64_t due = uint64_t(m->ClockBase) + m->DueOffset / 1024;
  if (p >= due) return 0;
  // One millisecond less: the device's position may step ahead of its rate.
  const uint64_t ms = (due - p) * 1000 / m->BytesPerSecond;
  // 4410 bytes short at 44100 bytes per second is 100 ms, reported as 99; a result of 1 or 0
  // becomes 0.
  return ms > 1 ? static_cast<uint32_t>(std::min<uint64_t>(ms - 1, 0xFFFFFFFFu)) : 0;
}

// Off suspends every track, drops its queued bytes from DeliveredBytes and remembers the frame.
// On, for a movie past frame 0, sets ReadPtr back by the lead so LeadBytes play again. That span
// is silenced unless the frame is unchanged and on is positive. The clock then restarts at the
// driver's position. Returns 0 only when a resume fails.
int VexSoundEnable(Vex* vex, int on) {
  if (!vex) return 0;
  if (vex->MasterTrack == -1) return 1;
  const SoundDriver* driver = SelectedSoundDriver();
  if (!driver) return 1;
  // The sound lock stays held for the whole change, because the driver side also moves ReadPtr
  // under it.
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  if (on == 0) {
    if (!vex->SoundOff) {
      vex->SoundOff = 1;
      vex->SoundOffFrame = vex->FrameNumber;
      for (int t = 0; t < 7; ++t) {
        AudioTrack* tr = vex->Track[t];
        if (!tr) continue;
        driver->DriverSuspend(tr);
        tr->ReadPtr = tr->WritePtr;
        tr->DeliveredBytes -= tr->QueuedBytes.load(std::memory_order_acquire);
        tr->QueuedBytes.store(0, std::memory_order_release);
      }
    }
    Service();
    return 1;
  }
  if (vex->SoundOff) {
    for (int t = 0; t < 7; ++t) {
      AudioTrack* tr = vex->Track[t];
      if (!tr) continue;
      const uint32_t p = driver->DriverPosition(tr);
      if (vex->FrameNumber != 0) {
        const uint32_t q = tr->QueuedBytes.load(std::memory_order_acquire);
        tr->QueuedBytes.store(0, std::memory_order_release);
        const uint32_t lead = tr->LeadBytes < tr->RingSize ? tr->LeadBytes : tr->RingSize;
        uint32_t off = uint32_t(tr->WritePtr - tr->RingStart);
        // Steps back by the lead with wrapping: ring 53248, WritePtr at 1000 and lead 8000 give
        // offset 46248.
        off = off >= lead ? off - lead : off + tr->RingSize - lead;
        tr->ReadPtr = tr->RingStart + off;
        if (vex->SoundOffFrame != vex->FrameNumber || on < 0) FillRing(tr, tr->ReadPtr, SilenceByte(tr), lead);
        tr->ClockBase = p;
        tr->QueuedBytes.store(lead, std::memory_order_release);
        tr->LateOffset -= tr->DueOffset;
        tr->DueOffset = 0;
        // DeliveredBytes changes by the lead less what was queued, matching the new QueuedBytes.
        tr->DeliveredBytes += lead - q;
      }
      if (!driver->DriverResume(tr)) return 0;
      Service();
      tr->Starved.store(0, std::memory_order_release);
    }
    vex->SoundOff = 0;
  }
  Service();
  return 1;
}

// On rewind to frame 0, stops each track and zeroes its queue and clock. This happens only when
// the master has delivered sound and the tracks from the master onward are every open track in the
// process.
void ResetAudioTracks(Vex* vex) {
  if (!vex || vex->MasterTrack < 0 || vex->MasterTrack > 6) return;
  AudioTrack* m = vex->Track[vex->MasterTrack];
  if (!m || m->DeliveredBytes == 0) return;
  uint32_t mine = 1;
  for (int t = vex->MasterTrack + 1; t < 7; ++t)
    if (vex->Track[t]) ++mine;
  if (mine != OpenTrackCount()) return;
  const SoundDriver* driver = SelectedSoundDriver();
  std::lock_guard<std::recursive_mutex> lock(SoundLock());
  for (int t = 0; t < 7; ++t) {
    AudioTrack* tr = vex->Track[t];
    if (!tr) continue;
    if (driver) driver->DriverStop(tr);
    tr->ReadPtr = tr->WritePtr;
    tr->QueuedBytes.store(0, std::memory_order_release);
    tr->LateOffset -= tr->DueOffset;
    tr->DueOffset = 0;
    tr->ClockBase = 0;
    tr->DeliveredBytes = 0;
  }
}

// Closes each track on the driver and frees its transform state, ring and record, then clears its
// flag and count. Afterwards the shared tree area is released once no track is open anywhere, even
// when this movie had none.
void CloseAudioTracks(Vex* vex) {
  if (!vex) return;
  if (vex->MasterTrack != -1) {
    const SoundDriver* driver = SelectedSoundDriver();
    for (int t = 0; t < 7; ++t) {
      AudioTrack* tr = vex->Track[t];
      if (!tr) continue;
      if (driver) driver->DriverClose(tr);
      TransformFree(tr->TransformState);
      VexRelease(vex, tr->RingStart, tr->RingSize);
      tr->~AudioTrack();
      VexRelease(vex, tr, sizeof(AudioTrack));
      vex->Track[t] = nullptr;
      vex->HandleFlags &= ~(OPEN_TRACK_0 << t);
      g_openTrackCount.fetch_sub(1, std::memory_order_acq_rel);
    }
    vex->MasterTrack = -1;
  }
  // Held so that a delta track opening on another thread can't see the area freed while it checks
  // or allocates.
  std::lock_guard<std::mutex> guard(g_treeAreaLock);
  if (OpenTrackCount() == 0 && g_deltaTreeArea) {
    VexRelease(vex, g_deltaTreeArea, kDeltaTreeAreaBytes);
    g_deltaTreeArea = nullptr;
  }
}
