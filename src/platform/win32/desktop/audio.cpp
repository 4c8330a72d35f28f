// The sound device on Windows: the queued-buffer output is a waveOut device of
// its own per stream (its buffers come back done with WHDR_DONE), the
// looping-buffer output a DirectSound secondary buffer, and the periodic
// service a multimedia timer. DirectSound is loaded when first asked for.
#include "platform/win32/desktop/win32_internal.h"

#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>
#include <deque>
#include <mutex>

#include "platform/audio_device.h"
#include "platform/platform.h"

namespace {

WAVEFORMATEX PcmFormat(const AudioPcmFormat& f) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<WORD>(f.Channels);
  wfx.nSamplesPerSec = f.Rate;
  wfx.wBitsPerSample = static_cast<WORD>(f.Bits);
  wfx.nBlockAlign = static_cast<WORD>(f.Channels * f.Bits / 8);
  wfx.nAvgBytesPerSec = wfx.nBlockAlign * f.Rate;
  return wfx;
}

// ---- waveOut ------------------------------------------------------------------------
class WaveOutput final : public QueuedAudioOutput {
 public:
  ~WaveOutput() override {
    if (!device_) return;
    waveOutReset(device_);
    MarkAllDone();
    for (Slot& s : slots_)
      if (s.prepared) waveOutUnprepareHeader(device_, &s.wh, sizeof s.wh);
    waveOutClose(device_);
  }

  bool Open(const AudioPcmFormat& format, int32_t* error) {
    WAVEFORMATEX wfx = PcmFormat(format);
    const MMRESULT r = waveOutOpen(&device_, WAVE_MAPPER, &wfx, reinterpret_cast<DWORD_PTR>(&WaveOutput::Done),
                                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
    if (r != MMSYSERR_NOERROR) {
      device_ = nullptr;
      *error = static_cast<int32_t>(r);
      return false;
    }
    bits_ = format.Bits;
    return true;
  }

  // Buffers written from now on; those already queued play as they were.
  void SetGain(uint32_t gain) override { gain_.store(gain, std::memory_order_relaxed); }

  void Write(WaveHeader* header) override {
    Slot& s = SlotFor(header);
    // A buffer comes back with its length changed: prepared anew each time.
    if (s.prepared) waveOutUnprepareHeader(device_, &s.wh, sizeof s.wh);
    std::memset(&s.wh, 0, sizeof s.wh);
    s.wh.lpData = reinterpret_cast<LPSTR>(header->Data);
    // The device plays the caller's memory itself: turned down, it plays a
    // scaled copy, so that the caller's samples stay as they were given.
    const uint32_t gain = gain_.load(std::memory_order_relaxed);
    if (gain < kFullGain) {
      s.scaled.assign(header->Data, header->Data + header->Length);
      ApplyGain(s.scaled.data(), header->Length, bits_, gain);
      s.wh.lpData = reinterpret_cast<LPSTR>(s.scaled.data());
    }
    s.wh.dwBufferLength = header->Length;
    s.wh.dwUser = reinterpret_cast<DWORD_PTR>(header);
    s.prepared = waveOutPrepareHeader(device_, &s.wh, sizeof s.wh) == MMSYSERR_NOERROR;
    if (!s.prepared) {
      header->Done.store(1, std::memory_order_release);
      return;
    }
    header->DeviceOffset = 0;
    {
      std::lock_guard<std::mutex> guard(lock_);
      written_ += header->Length;
      s.inFlight = true;
    }
    if (waveOutWrite(device_, &s.wh, sizeof s.wh) != MMSYSERR_NOERROR) {
      std::lock_guard<std::mutex> guard(lock_);
      s.inFlight = false;
      written_ -= header->Length;
      header->Done.store(1, std::memory_order_release);
    }
  }

  // No device call is made under lock_: the device's thread may be waiting
  // for it in the completion callback.
  void Reset() override {
    waveOutReset(device_);
    MarkAllDone();
    const uint32_t position = Position();
    std::lock_guard<std::mutex> guard(lock_);
    written_ = 0;
    base_ = position;
  }

  bool Progress(uint32_t* played, uint32_t* taken) override {
    MMTIME t{};
    t.wType = TIME_BYTES;
    if (waveOutGetPosition(device_, &t, sizeof t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return false;
    std::lock_guard<std::mutex> guard(lock_);
    const uint32_t p = t.u.cb - base_;
    *taken = written_;
    *played = p < written_ ? p : written_;
    return true;
  }

 private:
  struct Slot {
    WaveHeader* header = nullptr;
    WAVEHDR wh{};
    std::vector<uint8_t> scaled;  // what plays while the output is turned down
    bool prepared = false;
    bool inFlight = false;
  };

  // The device's position counts from its opening; a reset starts ours again.
  uint32_t Position() {
    MMTIME t{};
    t.wType = TIME_BYTES;
    if (waveOutGetPosition(device_, &t, sizeof t) != MMSYSERR_NOERROR || t.wType != TIME_BYTES) return 0;
    return t.u.cb;
  }

  Slot& SlotFor(WaveHeader* header) {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& s : slots_)
      if (s.header == header) return s;
    slots_.emplace_back();
    slots_.back().header = header;
    return slots_.back();
  }

  void MarkAllDone() {
    std::lock_guard<std::mutex> guard(lock_);
    for (Slot& s : slots_) {
      if (!s.inFlight) continue;
      s.inFlight = false;
      s.header->Done.store(1, std::memory_order_release);
    }
  }

  // Runs on the system's audio thread: only flags and the wake.
  static void CALLBACK Done(HWAVEOUT, UINT msg, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR) {
    if (msg != WOM_DONE) return;
    auto* self = reinterpret_cast<WaveOutput*>(user);
    auto* wh = reinterpret_cast<WAVEHDR*>(param1);
    if (!(wh->dwFlags & WHDR_DONE)) return;
    {
      std::lock_guard<std::mutex> guard(self->lock_);
      for (Slot& s : self->slots_) {
        if (&s.wh != wh || !s.inFlight) continue;
        s.inFlight = false;
        s.header->Done.store(1, std::memory_order_release);
      }
    }
    // The player sleeps until its next frame is due; a buffer to refill is
    // the other thing that cannot wait that long.
    PlatformWake();
  }

  HWAVEOUT device_ = nullptr;
  uint32_t bits_ = 16;
  std::atomic<uint32_t> gain_{kFullGain};
  std::mutex lock_;
  // Slots are few (the driver's two buffers) and never move once made, as
  // the device holds their headers.
  std::deque<Slot> slots_;
  uint32_t written_ = 0;
  uint32_t base_ = 0;
};

// ---- DirectSound ----------------------------------------------------------------------
using DirectSoundCreate8Fn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);

std::mutex g_dsLock;
HMODULE g_dsLibrary = nullptr;
IDirectSound8* g_ds = nullptr;
IDirectSoundBuffer* g_primary = nullptr;

// The object all buffers come from, made on first use with the priority
// level for one of our windows; the primary buffer takes the first format
// asked for, so that the mixer does not convert needlessly.
IDirectSound8* DirectSoundObject(const WAVEFORMATEX& wfx, int32_t* error) {
  if (g_ds) return g_ds;
  if (!g_dsLibrary) {
    const UINT previous = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    g_dsLibrary = LoadLibraryA("DSOUND.DLL");
    SetErrorMode(previous);
  }
  auto create = g_dsLibrary ? reinterpret_cast<DirectSoundCreate8Fn>(
                                  reinterpret_cast<void*>(GetProcAddress(g_dsLibrary, "DirectSoundCreate8")))
                            : nullptr;
  if (!create) {
    *error = -1;
    return nullptr;
  }
  IDirectSound8* ds = nullptr;
  HRESULT hr = create(nullptr, &ds, nullptr);
  if (FAILED(hr) || !ds) {
    *error = static_cast<int32_t>(hr);
    return nullptr;
  }
  ds->SetCooperativeLevel(win32backend::AnyWindow(), DSSCL_PRIORITY);
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  if (SUCCEEDED(ds->CreateSoundBuffer(&desc, &g_primary, nullptr)) && g_primary) {
    g_primary->SetFormat(&wfx);
    g_primary->Play(0, 0, DSBPLAY_LOOPING);
  }
  g_ds = ds;
  return g_ds;
}

class DirectSoundOutput final : public LoopingAudioOutput {
 public:
  explicit DirectSoundOutput(IDirectSoundBuffer* buffer) : buffer_(buffer) {}
  ~DirectSoundOutput() override {
    buffer_->Stop();
    buffer_->Release();
  }
  uint32_t PlayCursor() override {
    DWORD play = 0, write = 0;
    if (FAILED(buffer_->GetCurrentPosition(&play, &write))) return 0;
    return play;
  }
  bool Lock(uint32_t offset, uint32_t bytes, uint8_t** span1, uint32_t* bytes1, uint8_t** span2,
            uint32_t* bytes2) override {
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    HRESULT hr = buffer_->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
    if (hr == DSERR_BUFFERLOST && SUCCEEDED(buffer_->Restore())) hr = buffer_->Lock(offset, bytes, &p1, &n1, &p2, &n2, 0);
    if (FAILED(hr)) return false;
    p1_ = p1;
    p2_ = p2;
    n1_ = n1;
    n2_ = n2;
    *span1 = static_cast<uint8_t*>(p1);
    *bytes1 = n1;
    *span2 = static_cast<uint8_t*>(p2);
    *bytes2 = n2;
    return true;
  }
  void Unlock() override { buffer_->Unlock(p1_, n1_, p2_, n2_); }
  void PlayLooping() override { buffer_->Play(0, 0, DSBPLAY_LOOPING); }
  void Stop() override { buffer_->Stop(); }
  void SetPlayCursor(uint32_t offset) override { buffer_->SetCurrentPosition(offset); }
  // The buffer's own attenuation (hundredths of a decibel) acts at once,
  // on what is already in it as well.
  void SetGain(uint32_t gain) override {
    LONG volume = DSBVOLUME_MAX;
    if (gain == 0) volume = DSBVOLUME_MIN;
    else if (gain < kFullGain)
      volume = std::max<LONG>(DSBVOLUME_MIN, static_cast<LONG>(std::lround(2000.0 * std::log10(gain / double(kFullGain)))));
    buffer_->SetVolume(volume);
  }

 private:
  IDirectSoundBuffer* buffer_;
  void *p1_ = nullptr, *p2_ = nullptr;
  DWORD n1_ = 0, n2_ = 0;
};

// ---- The multimedia timer -------------------------------------------------------------
std::atomic<void (*)()> g_timerFn{nullptr};
std::atomic<int> g_timerRunning{0};
UINT g_timerId = 0;

void CALLBACK TimerTick(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  g_timerRunning.fetch_add(1);
  if (void (*fn)() = g_timerFn.load()) fn();
  g_timerRunning.fetch_sub(1);
}

class Win32AudioSystem final : public AudioDeviceSystem {
 public:
  QueuedAudioOutput* OpenQueued(const AudioPcmFormat& format, int32_t* error) override {
    auto* out = new WaveOutput;
    if (!out->Open(format, error)) {
      delete out;
      return nullptr;
    }
    return out;
  }

  LoopingAudioOutput* CreateLooping(const AudioPcmFormat& format, uint32_t bytes, int32_t* error) override {
    std::lock_guard<std::mutex> guard(g_dsLock);
    WAVEFORMATEX wfx = PcmFormat(format);
    IDirectSound8* ds = DirectSoundObject(wfx, error);
    if (!ds) return nullptr;
    DSBUFFERDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &wfx;
    IDirectSoundBuffer* buffer = nullptr;
    HRESULT hr = ds->CreateSoundBuffer(&desc, &buffer, nullptr);
    if (FAILED(hr) || !buffer) {
      *error = static_cast<int32_t>(hr);
      return nullptr;
    }
    // Silence from the start, so that a cursor that runs ahead plays nothing stale.
    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (SUCCEEDED(buffer->Lock(0, bytes, &p1, &n1, &p2, &n2, 0))) {
      const int silence = format.Bits == 8 ? 0x80 : 0;
      if (p1) std::memset(p1, silence, n1);
      if (p2) std::memset(p2, silence, n2);
      buffer->Unlock(p1, n1, p2, n2);
    }
    return new DirectSoundOutput(buffer);
  }

  bool StartTimer(uint32_t periodMs, void (*fn)()) override {
    if (g_timerId) return false;
    g_timerFn.store(fn);
    g_timerId = timeSetEvent(periodMs, 25, &TimerTick, 0, TIME_PERIODIC | TIME_CALLBACK_FUNCTION | TIME_KILL_SYNCHRONOUS);
    if (!g_timerId) g_timerFn.store(nullptr);
    return g_timerId != 0;
  }

  void StopTimer() override {
    if (!g_timerId) return;
    timeKillEvent(g_timerId);
    g_timerId = 0;
    g_timerFn.store(nullptr);
    // A tick that had begun before the kill runs to its end.
    while (g_timerRunning.load() != 0) Sleep(0);
  }
};

}  // namespace

AudioDeviceSystem* PlatformAudioDeviceSystem() {
  static Win32AudioSystem system;
  return &system;
}
