// Sound pulled per track: exactly the bytes `vex audio` exports, widened to
// 16-bit samples, with its own read position and codec state per track.
#include <algorithm>
#include <cstring>
#include <new>

#include "api/no_memory.h"
#include "api/api_sound.h"
#include "audio/audio_api.h"
#include "audio/transform_codec.h"
#include "movie/movie.h"

namespace vexapi {

namespace {

// Palette passed to every PositionHandle call in this file; after a jump only the frame's sound
// chunk is taken from the handle.
const uint8_t kBlack[768] = {};

// Each track has its own handle, opened on first use; nextFrame is reset only on a fresh open, so
// an open handle keeps its position.
int EnsureHandle(Backing* backing, SoundCursor* s) {
  if (s->handle.vex) return VEX_OK;
  std::string why;
  int status = OpenHandle(backing, &s->handle, &why);
  if (status != VEX_OK) return status;
  s->nextFrame = 0;  // an open leaves frame 0 current
  return VEX_OK;
}

// Appends the sound of the handle's current frame and makes the next frame
// current (never the ring frame: the exported sound ends with the last frame).
int DecodeChunk(const Backing& backing, Vex* v, ChunkSoundDecoder* decoder, int track, std::vector<uint8_t>* out) {
  // A failed read returns the backing's failure status before the decoder is fed, and the frame
  // stays current.
  if (v->ReadFailed) return ReadFailureStatus(backing);
  VEX_TRY {
    decoder->Decode(v->AudioChunk[track], v->AudioChunkBytes[track], out);
  } VEX_CATCH_NO_MEMORY {
    return VEX_ERR_MEMORY;
  }
  // After the last frame, FrameNumber is set to FrameCount rather than advanced: with 100 frames,
  // decoding frame 99 leaves FrameNumber at 100.
  if (v->FrameNumber + 1 < v->FrameCount) VexAdvanceFrame(v);
  else v->FrameNumber = v->FrameCount;
  return VEX_OK;
}

// The mark is zeroed first, so a codec without transform state stores a blank mark; otherwise it
// keeps FirstBlock and Tail, the state carried from one chunk into the next.
void SaveMark(const ChunkSoundDecoder& decoder, SoundCursor::Mark* mark) {
  std::memset(mark, 0, sizeof *mark);
  if (!decoder.Transform) return;
  mark->firstBlock = decoder.Transform->FirstBlock;
  std::memcpy(mark->tail, decoder.Transform->Tail, sizeof mark->tail);
}

void LoadMark(const SoundCursor::Mark& mark, ChunkSoundDecoder* decoder) {
  if (!decoder->Transform) return;
  decoder->Transform->FirstBlock = mark.firstBlock;
  std::memcpy(decoder->Transform->Tail, mark.tail, sizeof mark.tail);
}

// Pending sound and any earlier error are dropped before anything can fail, so a failed seek
// leaves no stale samples. The target is a byte offset: sample 1000 of a 16-bit stereo track is
// byte 4000.
int ApplySeek(Backing* backing, SoundCursor* s, uint32_t frameCount) {
  s->seekPending = false;
  s->error = VEX_OK;
  s->pending.clear();
  s->pendingAt = 0;
  int status = EnsureHandle(backing, s);
  if (status != VEX_OK) return status;
  Vex* v = s->handle.vex;
  const uint64_t target = s->seekSample * s->frameBytes;
  s->position = s->seekSample;
  // The decoder restarts from its initial state; for target 0 that plus frame 0 is the same as
  // playing from the start, so no index is built.
  if (!s->decoder.Init(s->format)) return VEX_ERR_MEMORY;
  if (target == 0) {
    PositionHandle(v, 0, kBlack);
    s->nextFrame = 0;
    return VEX_OK;
  }
  status = IndexSoundCursor(backing, s, frameCount);
  if (status != VEX_OK) return status;
  // A target at or past the end clamps position to the track's length in whole sample frames and
  // sets nextFrame to the end, so reads return nothing more.
  if (target >= s->offsets[frameCount]) {
    s->nextFrame = frameCount;
    s->position = s->offsets[frameCount] / s->frameBytes;
    return VEX_OK;
  }
  // The frame whose sound holds the target byte; frames without sound share
  // their offset with the next one and are passed over.
  const uint32_t j = static_cast<uint32_t>(
      std::upper_bound(s->offsets.begin(), s->offsets.begin() + frameCount + 1, target) - s->offsets.begin() - 1);
  // j is the last frame whose offset is at or below the target: offsets {0,0,500,1200} and target
  // 700 give upper_bound index 3, so j=2. m rounds j down to a multiple of kMarkInterval, the
  // nearest frame with a saved mark.
  const uint32_t m = j / SoundCursor::kMarkInterval * SoundCursor::kMarkInterval;
  // The codec state saved at frame m is restored before decoding from m, so frames m to j decode
  // exactly as during indexing.
  LoadMark(s->marks[m / SoundCursor::kMarkInterval], &s->decoder);
  PositionHandle(v, m, kBlack);
  std::vector<uint8_t> scratch;
  // Frames m to j-1 are decoded only to bring the codec state up to frame j; their bytes are
  // thrown away.
  for (uint32_t f = m; f < j; ++f) {
    scratch.clear();
    status = DecodeChunk(*backing, v, &s->decoder, s->track, &scratch);
    if (status != VEX_OK) return status;
  }
  status = DecodeChunk(*backing, v, &s->decoder, s->track, &s->pending);
  if (status != VEX_OK) return status;
  s->nextFrame = j + 1;
  // pendingAt skips into frame j's sound: with offsets[2]=500 and target 700 it is 200. The min
  // guards a decode that yields fewer bytes.
  s->pendingAt = static_cast<size_t>(std::min<uint64_t>(target - s->offsets[j], s->pending.size()));
  return VEX_OK;
}

}  // namespace

// frameBytes is one sample frame across all channels: 4 for 16-bit stereo, 1 for 8-bit mono.
bool InitSoundCursor(SoundCursor* s, int track, uint32_t format) {
  s->track = track;
  s->format = format;
  if (!s->decoder.Init(format)) return false;
  s->wide = s->decoder.Is16Bit();
  s->channels = s->decoder.IsStereo() ? 2 : 1;
  s->rate = s->decoder.Rate();
  s->frameBytes = static_cast<uint32_t>(s->channels) * (s->wide ? 2u : 1u);
  return true;
}

// Only records the target; the next read applies it. Example: frame 25, period 4000, rate 22050
// gives 25×4000×22050/100000 = 22050. The 128-bit product avoids overflow.
void SeekSoundCursor(SoundCursor* s, uint32_t frame, uint32_t period) {
  // frame x period (10 us units) x rate / 100000, in whole samples, rounded down.
  const unsigned __int128 product = static_cast<unsigned __int128>(frame) * period * s->rate;
  s->seekSample = static_cast<uint64_t>(product / 100000u);
  s->seekPending = true;
}

// Decodes the whole track once on a separate handle and decoder, so the cursor's own position and
// codec state are untouched. offsets[f] is the byte count before frame f and offsets[frameCount]
// the total. On failure nothing is stored and a later call rescans.
int IndexSoundCursor(Backing* backing, SoundCursor* s, uint32_t frameCount) {
  if (s->indexed) return VEX_OK;
  MovieHandle scan;
  std::string why;
  int status = OpenHandle(backing, &scan, &why);
  if (status != VEX_OK) return status;
  ChunkSoundDecoder decoder;
  if (!decoder.Init(s->format)) return VEX_ERR_MEMORY;
  std::vector<uint64_t> offsets;
  std::vector<SoundCursor::Mark> marks;
  VEX_TRY {
    offsets.resize(size_t{frameCount} + 1);
    marks.resize(frameCount / SoundCursor::kMarkInterval + 1);
  } VEX_CATCH_NO_MEMORY {
    return VEX_ERR_MEMORY;
  }
  std::vector<uint8_t> scratch;
  uint64_t total = 0;
  for (uint32_t f = 0; f < frameCount; ++f) {
    if (f % SoundCursor::kMarkInterval == 0) SaveMark(decoder, &marks[f / SoundCursor::kMarkInterval]);
    offsets[f] = total;
    scratch.clear();
    status = DecodeChunk(*backing, scan.vex, &decoder, s->track, &scratch);
    if (status != VEX_OK) return status;
    total += scratch.size();
  }
  offsets[frameCount] = total;
  s->offsets = std::move(offsets);
  s->marks = std::move(marks);
  s->indexed = true;
  return VEX_OK;
}

// Counts allocated capacity, not just used entries.
uint64_t SoundIndexBytes(const SoundCursor& s) {
  return s.offsets.capacity() * sizeof(uint64_t) + s.marks.capacity() * sizeof(SoundCursor::Mark);
}

}  // namespace vexapi

extern "C" int vex_decoder_read_audio(vex_decoder* dec, int track, int16_t* out, size_t max_frames, size_t* got) {
  if (got) *got = 0;
  // got is cleared before any check, so every error return reports zero frames.
  if (!dec || !got || (!out && max_frames > 0) || track < 0 || track > 6) return VEX_ERR_ARGUMENT;
  if (!dec->trackPresent[track]) return VEX_ERR_NO_TRACK;
  SoundServiceOff quiet;
  vexapi::SoundCursor* s = &dec->sound[track];
  if (s->seekPending) {
    int status = vexapi::ApplySeek(&dec->backing, s, dec->frameCount);
    // A failed seek is kept as the cursor's error and nextFrame is moved to the end, so the loop
    // produces nothing and the error is returned.
    if (status != VEX_OK) {
      s->error = status;
      s->nextFrame = dec->frameCount;
    }
  } else if (!s->handle.vex) {
    int status = vexapi::EnsureHandle(&dec->backing, s);
    if (status != VEX_OK) return status;
  }
  // A zero-length read still applies a pending seek and opens the handle.
  if (max_frames == 0) return VEX_OK;
  size_t produced = 0;
  const uint32_t fb = s->frameBytes;
  while (produced < max_frames) {
    // Only whole sample frames are converted; a partial frame stays in pending until the next
    // chunk completes it.
    const size_t whole = (s->pending.size() - s->pendingAt) / fb;
    if (whole == 0) {
      if (s->error != VEX_OK || s->nextFrame >= dec->frameCount) break;
      // Consumed bytes are dropped before the next chunk is appended, so pending holds at most one
      // chunk plus a partial frame.
      s->pending.erase(s->pending.begin(), s->pending.begin() + static_cast<ptrdiff_t>(s->pendingAt));
      s->pendingAt = 0;
      int status = vexapi::DecodeChunk(dec->backing, s->handle.vex, &s->decoder, track, &s->pending);
      // nextFrame advances even on failure; the recorded error stops the loop at the next empty
      // buffer.
      s->nextFrame += 1;
      if (status != VEX_OK) s->error = status;
      continue;
    }
    const size_t n = std::min(whole, max_frames - produced);
    const uint8_t* src = s->pending.data() + s->pendingAt;
    int16_t* dst = out + produced * static_cast<size_t>(s->channels);
    const size_t samples = n * static_cast<size_t>(s->channels);
    if (s->wide) {
      // 16-bit samples are stored low byte first.
      for (size_t i = 0; i < samples; ++i) dst[i] = static_cast<int16_t>(src[2 * i] | src[2 * i + 1] << 8);
    } else {
      // 8-bit samples are unsigned around 128: 0 becomes -32768, 128 becomes 0, 255 becomes 32512.
      for (size_t i = 0; i < samples; ++i) dst[i] = static_cast<int16_t>((int(src[i]) - 128) * 256);
    }
    s->pendingAt += n * fb;
    produced += n;
  }
  s->position += produced;
  *got = produced;
  // VEX_END is returned only when nothing was produced and no error was recorded.
  if (produced > 0) return VEX_OK;
  return s->error != VEX_OK ? s->error : VEX_END;
}

namespace {

// The checks read_audio makes, for the calls that only look at a track.
int SoundTrackFor(vex_decoder* dec, int track, const uint64_t* frames, vexapi::SoundCursor** s) {
  if (!dec || !frames || track < 0 || track > 6) return VEX_ERR_ARGUMENT;
  if (!dec->trackPresent[track]) return VEX_ERR_NO_TRACK;
  *s = &dec->sound[track];
  return VEX_OK;
}

}  // namespace

extern "C" int vex_decoder_sound_total(vex_decoder* dec, int track, uint64_t* frames) {
  vexapi::SoundCursor* s = nullptr;
  int status = SoundTrackFor(dec, track, frames, &s);
  if (status != VEX_OK) return status;
  SoundServiceOff quiet;
  // Transform tracks give whole blocks, so only decoding tells their length;
  // the seek index holds it for every codec.
  status = vexapi::IndexSoundCursor(&dec->backing, s, dec->frameCount);
  if (status != VEX_OK) return status;
  // read_audio gives whole sample frames only.
  *frames = s->offsets[dec->frameCount] / s->frameBytes;
  return VEX_OK;
}

extern "C" int vex_decoder_sound_tell(vex_decoder* dec, int track, uint64_t* frames) {
  vexapi::SoundCursor* s = nullptr;
  int status = SoundTrackFor(dec, track, frames, &s);
  if (status != VEX_OK) return status;
  // Without a pending seek, position already reflects reads and any clamping done by ApplySeek.
  if (!s->seekPending) {
    *frames = s->position;
    return VEX_OK;
  }
  // Sample 0 never needs the index, since every track starts there.
  if (s->seekSample == 0) {
    *frames = 0;
    return VEX_OK;
  }
  // A seek not yet applied: its sample, unless the track ends before it. The
  // index this needs is the one the seek itself will use.
  SoundServiceOff quiet;
  status = vexapi::IndexSoundCursor(&dec->backing, s, dec->frameCount);
  if (status != VEX_OK) return status;
  *frames = std::min(s->seekSample, s->offsets[dec->frameCount] / s->frameBytes);
  return VEX_OK;
}
