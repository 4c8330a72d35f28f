// Frame stepping and timing: making a frame current (with the ring frame and
// the rewind), decoding, advancing, the timer clock's schedule and the summary.
#include <cstring>

#include <vex/vex.h>

#include "audio/audio_api.h"
#include "audio/audio_track.h"
#include "movie/movie.h"
#include "platform/platform.h"
#include "video/video_decode.h"

namespace {

bool HasSound(const Vex* vex) { return vex->MasterTrack != -1; }

}  // namespace

void MakeFrameCurrent(Vex* vex) {
  vex->DueLatch = 0;
  if (vex->FrameNumber >= vex->FrameCount) {
    if (vex->HeaderFlags & kHeaderRingFrame) {
      if (vex->FrameNumber == vex->FrameCount) {
        ReadCurrentFrame(vex);  // the ring frame follows the last frame in the stream
      } else {
        vex->FrameNumber = 1;
        SeekFrame(vex);
      }
    } else {
      // Rewind: the first frame's palette chunk starts from a black palette.
      vex->FrameNumber = 0;
      std::memset(vex->Palette, 0, sizeof vex->Palette);
      if (HasSound(vex)) ResetAudioTracks(vex);
      SeekFrame(vex);
    }
  }
  // A frame the source ended in is not split: its bytes are not all there.
  uint32_t bytes = vex->ReadFailed ? 0 : LoadAllMode(vex) ? CurrentFrameSize(vex) : vex->CurrentFrameBytes;
  SplitFrame(vex, bytes);
  if (vex->ReadFailed) vex->SplitDamage = 0;  // not there, rather than damaged: VexDecodeFrame says so
  vex->FrameDamage = vex->SplitDamage;
  DecodePaletteChunk(vex);
}

void MakeFrameCurrentAt(Vex* vex, uint32_t frame, const uint8_t* palette) {
  if (!vex || frame >= vex->FrameCount) return;
  if (HasSound(vex)) ResetAudioTracks(vex);
  vex->ReadFailed = 0;
  vex->FrameNumber = frame;
  std::memcpy(vex->Palette, palette, sizeof vex->Palette);
  vex->PaletteFrame = -1;
  SeekFrame(vex);
  MakeFrameCurrent(vex);
}

void UpdateTimes(Vex* vex) {
  uint32_t now = ClockMs();
  if (vex->FrameStart != 0) {
    uint32_t d = now - vex->FrameStart;
    vex->FrameStart = 0;
    if (d > vex->SlowestMs) {
      if (vex->SlowestFrame != vex->FrameNumber) {
        vex->SecondSlowestMs = vex->SlowestMs;
        vex->SecondSlowestFrame = vex->SlowestFrame;
        vex->SlowestFrame = vex->FrameNumber;
      }
      vex->SlowestMs = d;
    } else if (d > vex->SecondSlowestMs && vex->SlowestFrame != vex->FrameNumber) {
      vex->SecondSlowestMs = d;
      vex->SecondSlowestFrame = vex->FrameNumber;
    }
  }
  if (vex->BlitStart != 0) {
    vex->BlitMs += now - vex->BlitStart;
    vex->BlitStart = 0;
  }
  if (vex->DecodeStart != 0) {
    vex->DecodeMs += now - vex->DecodeStart;
    vex->DecodeStart = 0;
  }
}

uint8_t VexDecodeFrame(Vex* vex) {
  if (!vex) return 0;
  vex->FrameDamage = vex->SplitDamage;
  if (vex->ReadFailed) {
    vex->FrameDamage |= VEX_DAMAGE_FILE_ENDED;
    return 0;
  }
  uint32_t t = ClockMs();
  vex->DecodeStart = vex->FrameStart = t;
  if (!vex->FirstDecodeSet) {
    vex->FirstDecode = t;
    vex->FirstDecodeSet = 1;
  }
  if (vex->PaletteChanged) vex->PaletteFrame = static_cast<int32_t>(vex->FrameNumber);
  vex->FramesDecoded += 1;
  if (HasSound(vex)) vex->FrameDamage |= DecodeFrameAudio(vex);
  bool late = false;
  if (vex->FramePeriod != 0 && HasSound(vex)) late = AudioLate(vex);
  bool skip = late && !(vex->HandleFlags & OPEN_NO_LATE_SKIP);
  if (vex->Target) {
    if (skip) {
      vex->FramesSkipped += 1;
    } else {
      vex->RectState = 1;
      vex->RectStampPending = 1;
      // A frame with no picture data at all leaves the picture as it was; one
      // whose data stop before the last block is damaged.
      if (!DecodeFrameVideo(vex) && vex->VideoBytes != 0) vex->FrameDamage |= VEX_DAMAGE_PICTURE_DATA;
    }
  }
  ServiceSoundIfOpen();
  return late ? 1 : 0;
}

void VexAdvanceFrame(Vex* vex) {
  if (!vex) return;
  if (vex->ReadFailed) {
    vex->FrameNumber += 1;
    return;
  }
  ServiceSoundIfOpen();
  UpdateTimes(vex);
  vex->CurrentFrameOffset += CurrentFrameSize(vex);
  vex->FrameNumber += 1;
  if (vex->FrameNumber < vex->FrameCount) ReadCurrentFrame(vex);
  MakeFrameCurrent(vex);
  ServiceSoundIfOpen();
}

int VexShouldWait(Vex* vex) {
  if (!vex || vex->ReadFailed) return 0;
  ServiceSoundIfOpen();
  if (HasSound(vex)) {
    if (AudioDue(vex)) return 0;
    BackgroundRead(vex);
    return 1;
  }
  if (vex->DueLatch) return 0;
  uint32_t now = ClockMs() * 100u;
  if (!vex->DueSet) {
    vex->DueTime = now + vex->FramePeriod;
    vex->DueSet = 1;
    BackgroundRead(vex);
    return 1;
  }
  if (now < vex->DueTime) {
    BackgroundRead(vex);
    return 1;
  }
  // Due. Between one and two periods late keeps the fixed schedule; later than
  // that restarts it from now.
  uint32_t d = now - (vex->DueTime + vex->FramePeriod);
  if (d <= vex->FramePeriod) {
    vex->DueTime += vex->FramePeriod;
  } else {
    vex->DueTime = now + vex->FramePeriod;
  }
  if (vex->FramePeriod != 0) vex->DueLatch = 1;
  return 0;
}

uint32_t FrameIdleMs(Vex* vex) {
  if (!vex || vex->ReadFailed) return 0;
  if (HasSound(vex)) return AudioDueInMs(vex);
  if (vex->DueLatch || !vex->DueSet) return 0;
  const uint32_t now = ClockMs() * 100u;
  // Due once now >= DueTime (unsigned, as VexShouldWait compares).
  // More than a period ahead means the clock wrapped: leave it to polling.
  if (now >= vex->DueTime || vex->DueTime - now > vex->FramePeriod) return 0;
  return (vex->DueTime - now) / 100u;
}

void VexGetSummary(Vex* vex, VexSummary* s) {
  if (!vex || !s) return;
  UpdateTimes(vex);
  uint32_t now = ClockMs();
  std::memset(s, 0, sizeof *s);
  s->TotalMs = vex->FirstDecodeSet ? now - vex->FirstDecode : 0;
  s->FramePeriod = vex->FramePeriod;
  s->OpenMs = vex->OpenMs;
  s->FramesDecoded = vex->FramesDecoded;
  s->FramesSkipped = vex->FramesSkipped;
  if (HasSound(vex) && vex->MasterTrack < 7 && vex->Track[vex->MasterTrack]) {
    s->SoundLate = vex->Track[vex->MasterTrack]->SilenceCount;
  }
  s->BlitMs = vex->BlitMs;
  s->ReadMs = vex->ForegroundMs - vex->OpenReadMs;
  s->DecodeMs = vex->DecodeMs;
  s->BackgroundReadMs = vex->BackgroundMs;
  uint64_t ms = static_cast<uint64_t>(vex->ForegroundMs) + vex->BackgroundMs;
  uint64_t bytes = static_cast<uint64_t>(vex->ForegroundBytes) + vex->BackgroundBytes;
  if (ms != 0) {
    uint64_t rate = bytes * 1000u / ms;
    s->ReadRate = rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(rate);
  }
  s->SlowestMs = vex->SlowestMs ? vex->SlowestMs : 1000;
  s->SecondSlowestMs = vex->SecondSlowestMs ? vex->SecondSlowestMs : 1000;
  s->SlowestFrame = vex->SlowestFrame + 1;
  s->SecondSlowestFrame = vex->SecondSlowestFrame + 1;
  s->AverageFrameBytes = vex->AverageFrameBytes;
  s->PeakMemory = vex->PeakMemory;
  s->ReadAheadSize = vex->ReadAheadSize;
  s->ReadAheadHighest = vex->HighestFill;
}
