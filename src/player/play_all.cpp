// The playback loop (see play_all.h).
#include "player/play_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <vex/blit.h>
#include <vex/vex.h>

#include "audio/audio_track.h"
#include "blit/cpu.h"
#include "display/display_buffer.h"
#include "movie/movie.h"
#include "platform/audio_device.h"
#include "platform/message.h"
#include "platform/platform.h"
#include "platform/window.h"
#include "platform/stop_signals.h"
#include "player/command_line.h"
#include "player/options.h"
#include "player/player_window.h"
#include "player/seek.h"
#include "player/summary.h"

namespace {

uint8_t g_paused = 0;  // 0 or 0xFF; lives for the whole process
FrameShownHook g_hook = nullptr;
void* g_hookUser = nullptr;

constexpr uint32_t kBarWidth = 160;
// The longest sleep of a wait. The queued sound driver refills its quarter-
// second device buffers when the loop asks whether a frame is due, and the
// device ends a wait as it hands a buffer back (PlatformWake), so the loop
// need not wake on a schedule for the sound. The bound keeps a stop signal
// prompt where nothing else ends the wait (a window system's event wait).
constexpr uint32_t kMostIdleMs = 100;
constexpr uint8_t kBarColour = 9;

void UseSystemPalette(DisplayBuffer* buffer) {
  uint8_t rgb[768];
  PlatformGetSystemPalette(rgb);
  DisplayBufferSetPalette(buffer, rgb, 0);
}

void ShowChangedRects(Vex* movie, DisplayBuffer* buffer) {
  DrawContext context = PlayerWindow();
  DisplayBufferBeginBatch(buffer);
  while (VexNextChangedRect(movie, static_cast<int>(buffer->rectMode))) {
    if (DisplayBufferBlit(buffer, context, 0, 0, movie->ChangedX, movie->ChangedY, movie->ChangedW,
                          movie->ChangedH) != 0)
      break;
  }
  DisplayBufferEndBatch(buffer);
}

void ShowProgressBar(const Vex* movie, DisplayBuffer* buffer) {
  uint32_t frames = movie->FrameCount ? movie->FrameCount : 1;
  uint32_t n = static_cast<uint32_t>(static_cast<uint64_t>(movie->FrameNumber) * kBarWidth / frames + 1);
  n = std::min(n, std::min<uint32_t>(kBarWidth, buffer->width));
  std::memset(buffer->bits, kBarColour, n);
  std::memset(buffer->bits + n, 0, buffer->width - n);
  DisplayBufferShowAll(buffer);
}

void InstallSound() {
  SetDirectSoundSelector(&SelectDirectSound);
  if (!GetAudioDeviceSystem()) SetAudioDeviceSystem(PlatformAudioDeviceSystem());
}

}  // namespace

void SetFrameShownHookForTesting(FrameShownHook hook, void* user) {
  g_hook = hook;
  g_hookUser = user;
}

bool PlayerPaused() { return g_paused != 0; }

void SetPausedForTesting(bool paused) { g_paused = paused ? 0xFF : 0; }

bool PlayAll(std::string& text) {
  InstallSound();
  // Names come in the command-line form ("\" for "/") and from old discs in
  // any case; the file layer may look for them the lenient way.
  VexSetLenientNames(1);
  bool badSwitch = false;
  if (!AssembleCommandLine(text, &badSwitch)) return !badSwitch;
  PlayerOptions& opt = GetPlayerOptions();
  if (opt.NoMmx) SetMmxUse(0);

  std::string names = text;
  std::string name;
  TakeNextName(names, name);
  SummaryRecord& record = GetSummaryRecord();
  record.Summary.FramesDecoded = 0;
  record.EndedEarly = 0;
  const bool several = !names.empty();
  uint32_t soundOn = 1;
  bool failed = false;

  while (!name.empty()) {
    VexSetReadSpeed(opt.ReadSpeed);
    VexSetFrameRateOverride(opt.FrameRateOverride);

    // Open the movie.
    if (StopSignalPending()) break;
    Vex* movie = nullptr;
    std::string typed;
    std::string bare;  // the name before the default extension was added to it
    PlatformFile ownFile = kNoFile;
    if (IsSelfPlayName(name)) {
      std::string path = ProgramFilePath();
      if (path.size() <= 255) ownFile = FileOpenRead(path.c_str());
      if (ownFile != kNoFile && FileSeek(ownFile, SelfPlayOffset(name)))
        movie = VexOpen(reinterpret_cast<const void*>(ownFile), opt.OpenFlags | OPEN_OS_HANDLE,
                        opt.ExtraBufferMemory);
    } else {
      typed = TypedName(name);
      const size_t before = name.size();
      AddDefaultExtension(name);
      if (name.size() != before) bare = name.substr(0, before);
      typed += name.substr(before);  // the extension the player looked for, if it added one
      movie = VexOpen(name.c_str(), opt.OpenFlags, opt.ExtraBufferMemory);
    }
    if (!movie) {
      if (ownFile != kNoFile) FileClose(ownFile);
      // The name as the user typed it, and why it did not open.
      const char* why = VexLastError();
      std::string shownName = typed.empty() ? name : typed;
      std::string tail = std::string(". ") + (why && *why ? why : "") + ".";
      if (!why || !*why) tail = ".";
      // A folder named without extension was looked for as a movie file
      // beside it; the user named the folder, so say what it is.
      int bareError = 0, nameError = 0;
      if (!bare.empty() && FileResolveName(name.c_str(), true, &nameError).empty() && nameError == ENOENT &&
          FileResolveName(bare.c_str(), true, &bareError).empty() && bareError == EISDIR) {
        shownName = TypedName(bare);
        tail = std::string(". ") + std::strerror(EISDIR) + ".";
      }
      ShowMessage(nullptr, "  Error opening file: ", shownName.c_str(), tail.c_str(), 1);
      failed = true;
      break;
    }

    int32_t credit = 0;
    if (opt.DisplayResolution >= 1 && opt.DisplayResolution <= 4) SetDisplayResolution(opt.DisplayResolution);

    const bool soundOnly = opt.SoundOnly != 0;
    uint32_t w = soundOnly ? kBarWidth : movie->Width, h = soundOnly ? 1 : movie->Height;
    DisplayBuffer* buffer = nullptr;
    bool quit = false;
    if (!OpenPlayerDisplay(w, h, opt.WindowX, opt.WindowY, opt.DisplayFlags)) {
      ShowMessage(nullptr, "  Error opening graphics buffer.", nullptr, nullptr, 1);
      failed = true;
      names.clear();
      text.clear();
      quit = true;
    } else {
      buffer = PlayerDisplayBuffer();
      if (opt.UseDirectSound) SetDirectSoundWindow(reinterpret_cast<uintptr_t>(PlayerWindow()));
      if (soundOnly) {
        // The bar's colours come from the system palette; a screen deeper than
        // 256 colours has none until a palette is given.
        if (buffer->screenColours > 256) UseSystemPalette(buffer);
      } else {
        uint32_t offsetX = (buffer->width - movie->Width) / 2;
        uint32_t offsetY = (buffer->height - movie->Height) / 2;
        VexSetDecodeTarget(movie, static_cast<int32_t>(offsetX), static_cast<int32_t>(offsetY),
                           static_cast<int32_t>(buffer->pitch), static_cast<int32_t>(buffer->height),
                           buffer->bits, buffer->bottomUp);
      }
    }

    // The frame loop.
    PlayerSeeker seeker(name);
    bool seeked = false;
    const uint32_t lastFrame = movie->FrameCount ? movie->FrameCount - 1 : 0;
    bool movieDone = false;
    // A file that ends early plays on without pictures, as it always has; the
    // user is told at once where it ended.
    bool endedEarly = false;
    auto noteEnd = [&] {
      if (endedEarly || !movie->ReadFailed) return;
      endedEarly = true;
      std::string line = "The Vexilo file ended at frame " + std::to_string(movie->FrameNumber + 1) + " of " +
                         std::to_string(movie->FrameCount) + ": " + (typed.empty() ? name : typed) + "\n";
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    };
    noteEnd();
    while (!quit && !movieDone) {
      if (StopSignalPending()) {
        quit = true;
        break;
      }
      if (movie->PaletteChanged && !soundOnly) {
        if (opt.RemapOption == 1) UseSystemPalette(buffer);
        else DisplayBufferSetPalette(buffer, movie->Palette, 0);
        if (buffer->freeCount < 256 && opt.RemapOption != 2)
          VexRemapColors(movie, buffer->colourTable, buffer->paletteEntries, buffer->colourTableLayout, 1000);
      }
      if (opt.DifferencesOnly && !soundOnly) {
        DisplayBufferFill(buffer, 0);
        DisplayBufferShowAll(buffer);
      }
      VexDecodeFrame(movie);
      if (soundOnly) ShowProgressBar(movie, buffer);
      else ShowChangedRects(movie, buffer);
      if (seeked && !soundOnly) DisplayBufferShowAll(buffer);
      seeked = false;
      if (opt.FrameNumberInCaption) {
        std::string caption = std::string(kPlayerTitle) + " - Frame: " + std::to_string(movie->FrameNumber + 1);
        SetPlayerCaption(caption.c_str());
      }
      if (g_hook) g_hook(movie, g_hookUser);

      if (movie->ReadFailed && movie->FrameNumber >= lastFrame) {
        // Its file ended early: another pass would end at the same place, and
        // past the last frame (the ring frame that was not read) the numbers
        // would never come round to it again.
        movieDone = true;
      } else if (movie->FrameNumber != lastFrame) {
        VexAdvanceFrame(movie);
      } else if (!several) {
        if (--opt.LoopCount != 0) VexAdvanceFrame(movie);
        else movieDone = true;
      } else {
        movieDone = true;
      }
      noteEnd();

      uint8_t step = 0;
      bool due = false;
      bool skip = false;
      while (!due || !soundOn || (g_paused && !step)) {
        // Ctrl+C and SIGTERM end the run whatever controls are disabled.
        if (StopSignalPending()) {
          quit = true;
          break;
        }
        if (KeyAvailable()) {
          uint8_t key = NextKey();
          switch (key) {
            case KEY_ENTER:
              if (g_paused) step = 1;
              break;
            case KEY_ESCAPE:
            case KEY_CLOSE:
              if (!(opt.DisabledControls & CONTROL_QUIT)) quit = true;
              break;
            case KEY_SPACE:
              if (!(opt.DisabledControls & CONTROL_PAUSE)) {
                VexSoundEnable(movie, g_paused);
                g_paused = static_cast<uint8_t>(~g_paused);
              }
              break;
            case KEY_SKIP:
              if (!(opt.DisabledControls & CONTROL_SKIP)) skip = true;
              break;
            case KEY_HOME:
            case KEY_LEFT:
            case KEY_RIGHT:
              if (seeker.SeekTo(movie, soundOnly ? nullptr : buffer, PlayerSeeker::TargetFrame(movie, key))) {
                seeked = true;
                movieDone = false;
                if (g_paused) step = 1;
              }
              break;
            default: break;
          }
          if (quit || skip) break;
        }
        bool active = opt.NoFocusPause || DisplayBufferHasFocus(buffer);
        if (active && !soundOn) {
          if (VexSoundEnable(movie, 1)) soundOn = 1;
        } else if (!active && soundOn) {
          soundOn = 0;
          VexSoundEnable(movie, 0);
        }
        const uint32_t readBefore = movie->BackgroundBytes;
        due = !VexShouldWait(movie);
        // While the frame cannot be due yet, only input can change anything
        // (and it ends the wait at once): one sleep until then instead of a
        // pass every millisecond or two. Passes that polled found a frame due
        // a millisecond late on average, and the timer clock schedules the
        // next frame from that moment: waking a millisecond after the due
        // time keeps the frame times and the frame rate obtained as they were.
        // Each pass that finds the frame not due reads ahead a page while
        // the ring has room; those passes need no sleep between them, as long
        // as the reads bring something (a file cut short brings nothing).
        // The timer clock's figure is exact to its millisecond, so one more
        // reaches the due time. The sound clock's keeps a millisecond in hand,
        // and sleeping only that far left a pass or two a millisecond apart
        // before every frame: the sleep takes it back, which finds the frame
        // due within the millisecond those passes did.
        const uint32_t idle = due || !active || !soundOn || g_paused ? 0 : FrameIdleMs(movie);
        if (idle > 0) {
          const bool reading = BackgroundReadPending(movie) && movie->BackgroundBytes != readBefore;
          const uint32_t beyond = movie->MasterTrack != -1 ? 2 : 1;
          if (!reading) PlatformWaitEventMs(std::min(idle + beyond, kMostIdleMs));
          continue;
        }
        if (!due) credit += 1;
        SleepMs(1);
        if (!active || g_paused) credit += 5;
        if (credit > 0) {
          credit = std::min(credit, 10);
          uint32_t start = ClockMs();
          SleepMs(static_cast<uint32_t>(credit));
          credit -= static_cast<int32_t>(ClockMs() - start);
          if (credit < -100) credit = -100;
        }
      }
      if (quit) {
        names.clear();
        text.clear();
      }
      if (skip) break;
    }

    record.EndedEarly = endedEarly ? 1 : 0;
    if (endedEarly) failed = true;

    // Close the movie.
    VexGetSummary(movie, &record.Summary);
    record.BusiestSecondBytes = movie->BusiestSecondBytes;
    record.BusiestSecondFrame = movie->BusiestSecondFrame;
    VexClose(movie);
    if (ownFile != kNoFile) FileClose(ownFile);

    // The next name.
    if (several && names.empty()) {
      if (--opt.LoopCount != 0) names = text;
    }
    TakeNextName(names, name);
  }

  ClosePlayerDisplay();
  if (opt.DisplayResolution != 0) SetDisplayResolution(0);
  // A run stopped by Ctrl+C or SIGTERM ends now, without a box to close.
  if (opt.ShowSummary && !StopSignalPending()) ShowSummary();
  return !failed;
}
