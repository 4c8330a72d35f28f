// The playback loop (see play_all.h).
#include "player/play_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>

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
#include "player/dropped.h"
#include "player/on_screen.h"
#include "player/options.h"
#include "player/player_window.h"
#include "player/screenshot.h"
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

// What the run carries from one movie to the next.
struct RunState {
  RunState(std::string& userText, PlayerOptions& options) : text(userText), opt(options), names(userText) {
    TakeNextName(names, name);
    several = !names.empty();
  }

  // Quitting ends the run: nothing is left to play, in this pass or another.
  void DropRemainingNames() {
    names.clear();
    text.clear();
    dropped.clear();
  }

  // The next name: a movie dropped on the window, else the next of this
  // pass; when the pass is used up, the first of the next one while the loop
  // count lasts. An empty name ends the run.
  void TakeNext() {
    fromDrop = !dropped.empty();
    if (fromDrop) {
      name = dropped.front();
      dropped.pop_front();
      return;
    }
    if (several && names.empty()) {
      if (--opt.LoopCount != 0) names = text;
    }
    TakeNextName(names, name);
  }

  std::string& text;  // the caller's; read again for every pass over several movies
  PlayerOptions& opt;
  std::string names;  // what is left of this pass
  std::string name;   // the movie to play now
  bool several = false;  // a pass holds more than one name
  // Movies dropped on the window, to play next, once each and outside the passes.
  std::deque<std::string> dropped;
  bool fromDrop = false;  // the movie playing now was dropped
  // Where the pointer was last seen; the first report only says where it
  // rests (a window opening under it), which is no move.
  bool pointerKnown = false;
  int32_t pointerX = 0, pointerY = 0;
  // What the user made of the sound: the volume in percent (turning down
  // only, so nothing clips), muted, and the one track heard (-1: all).
  int32_t volume = 100;
  bool muted = false;
  int32_t soloTrack = -1;
  uint32_t soundOn = 1;  // the sound follows the focus across movies
  bool failed = false;
};

// A movie as the player opened it, and the names to tell the user about it.
struct OpenedMovie {
  Vex* movie = nullptr;
  PlatformFile ownFile = kNoFile;  // the program's own file, for the movie appended to it
  std::string typed;  // as the user typed it, with the extension the player looked for, if it added one
  std::string bare;   // the name before the default extension was added to it
};

// The movie a name stands for: the one appended to the program, or a file,
// whose name gets the default extension when it has none.
OpenedMovie OpenMovie(std::string& name, const PlayerOptions& opt) {
  OpenedMovie opened;
  if (IsSelfPlayName(name)) {
    std::string path = ProgramFilePath();
    if (path.size() <= 255) opened.ownFile = FileOpenRead(path.c_str());
    if (opened.ownFile != kNoFile && FileSeek(opened.ownFile, SelfPlayOffset(name)))
      opened.movie = VexOpen(reinterpret_cast<const void*>(opened.ownFile), opt.OpenFlags | OPEN_OS_HANDLE,
                             opt.ExtraBufferMemory);
  } else {
    opened.typed = TypedName(name);
    const size_t before = name.size();
    AddDefaultExtension(name);
    if (name.size() != before) opened.bare = name.substr(0, before);
    opened.typed += name.substr(before);
    opened.movie = VexOpen(name.c_str(), opt.OpenFlags, opt.ExtraBufferMemory);
  }
  if (!opened.movie && opened.ownFile != kNoFile) {
    FileClose(opened.ownFile);
    opened.ownFile = kNoFile;
  }
  return opened;
}

// The name the user knows the movie by.
const std::string& ShownName(const OpenedMovie& opened, const std::string& name) {
  return opened.typed.empty() ? name : opened.typed;
}

// The name as the user typed it, and why it did not open.
void ReportOpenFailure(const OpenedMovie& opened, const std::string& name) {
  const char* why = VexLastError();
  std::string shownName = ShownName(opened, name);
  std::string tail = std::string(". ") + (why && *why ? why : "") + ".";
  if (!why || !*why) tail = ".";
  // A folder named without extension was looked for as a movie file
  // beside it; the user named the folder, so say what it is.
  int bareError = 0, nameError = 0;
  if (!opened.bare.empty() && FileResolveName(name.c_str(), true, &nameError).empty() && nameError == ENOENT &&
      FileResolveName(opened.bare.c_str(), true, &bareError).empty() && bareError == EISDIR) {
    shownName = TypedName(opened.bare);
    tail = std::string(". ") + std::strerror(EISDIR) + ".";
  }
  ShowMessage(nullptr, "  Error opening file: ", shownName.c_str(), tail.c_str(), 1);
}

// Opens (or reuses) the player's window at the size the movie needs and
// points the decoder at its buffer, so that frames are decoded in place.
// False when no display could be had.
bool OpenDisplayFor(Vex* movie, const PlayerOptions& opt, DisplayBuffer** shown) {
  if (opt.DisplayResolution >= 1 && opt.DisplayResolution <= 4) SetDisplayResolution(opt.DisplayResolution);
  const bool soundOnly = opt.SoundOnly != 0;
  uint32_t w = soundOnly ? kBarWidth : movie->Width, h = soundOnly ? 1 : movie->Height;
  if (!OpenPlayerDisplay(w, h, opt.WindowX, opt.WindowY, opt.DisplayFlags)) return false;
  DisplayBuffer* buffer = PlayerDisplayBuffer();
  if (opt.UseDirectSound) SetDirectSoundWindow(reinterpret_cast<uintptr_t>(PlayerWindow()));
  if (soundOnly) {
    // The bar's colours come from the system palette; a screen deeper than
    // 256 colours has none until a palette is given.
    if (buffer->screenColours > 256) UseSystemPalette(buffer);
  } else {
    uint32_t offsetX = (buffer->width - movie->Width) / 2;
    uint32_t offsetY = (buffer->height - movie->Height) / 2;
    VexSetDecodeTarget(movie, static_cast<int32_t>(offsetX), static_cast<int32_t>(offsetY),
                       static_cast<int32_t>(buffer->pitch), static_cast<int32_t>(buffer->height), buffer->bits,
                       buffer->bottomUp);
  }
  *shown = buffer;
  return true;
}

// Keeps the movie's figures for the summary and lets go of it.
void CloseMovie(OpenedMovie& opened, SummaryRecord& record) {
  VexGetSummary(opened.movie, &record.Summary);
  record.BusiestSecondBytes = opened.movie->BusiestSecondBytes;
  record.BusiestSecondFrame = opened.movie->BusiestSecondFrame;
  VexClose(opened.movie);
  opened.movie = nullptr;
  if (opened.ownFile != kNoFile) FileClose(opened.ownFile);
  opened.ownFile = kNoFile;
}

// One movie's frames, from its current one until it ends, is skipped, or the
// run is quit. The steps share the movie's place, the user's seeking and the
// wait's sleep credit, which last as long as the movie does.
class MoviePlayback {
 public:
  // Without a display (buffer null) nothing is played, but an early end
  // found while opening is still told.
  MoviePlayback(RunState& run, Vex* movie, bool displayed, DisplayBuffer* buffer, const std::string& shownName)
      : run_(run),
        opt_(run.opt),
        movie_(movie),
        buffer_(buffer),
        soundOnly_(run.opt.SoundOnly != 0),
        shownName_(shownName),
        seeker_(run.name),
        moviePath_(IsSelfPlayName(run.name) ? std::string() : FileResolveName(run.name.c_str(), true)),
        lastFrame_(movie->FrameCount ? movie->FrameCount - 1 : 0),
        quit_(!displayed) {
    std::memcpy(shownPalette_, movie->Palette, sizeof shownPalette_);
  }

  void Play() {
    NoteEnd();
    while (!quit_ && !movieDone_) {
      // A signal after the wait quits as one in the wait does.
      if (StopSignalPending()) {
        quit_ = true;
        run_.DropRemainingNames();
        break;
      }
      ShowFrame();
      StepForward();
      NoteEnd();
      WaitUntilDue();
      if (quit_) run_.DropRemainingNames();
      if (skip_) break;
    }
    osd_.Clear();
  }

  bool EndedEarly() const { return endedEarly_; }

 private:
  // A file that ends early plays on without pictures, as it always has; the
  // user is told at once where it ended.
  void NoteEnd() {
    if (endedEarly_ || !movie_->ReadFailed) return;
    endedEarly_ = true;
    std::string line = "The Vexilo file ended at frame " + std::to_string(movie_->FrameNumber + 1) + " of " +
                       std::to_string(movie_->FrameCount) + ": " + shownName_ + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  }

  void ShowFrame() {
    if (movie_->PaletteChanged && !soundOnly_) TakePalette();
    if (opt_.DifferencesOnly && !soundOnly_) {
      DisplayBufferFill(buffer_, 0);
      DisplayBufferShowAll(buffer_);
    }
    VexDecodeFrame(movie_);
    shownFrame_ = movie_->FrameNumber;
    std::memcpy(shownPalette_, movie_->Palette, sizeof shownPalette_);
    if (soundOnly_) ShowProgressBar(movie_, buffer_);
    else ShowChangedRects(movie_, buffer_);
    if (seeked_ && !soundOnly_) DisplayBufferShowAll(buffer_);
    seeked_ = false;
    if (!soundOnly_) osd_.Update(movie_, shownFrame_, buffer_, ClockMs());
    // Outputs opened again (after a pause or the focus) start at full gain.
    ApplyGains();
    if (opt_.FrameNumberInCaption) {
      std::string caption = std::string(kPlayerTitle) + " - Frame: " + std::to_string(movie_->FrameNumber + 1);
      SetPlayerCaption(caption.c_str());
    }
    if (g_hook) g_hook(movie_, g_hookUser);
  }

  void TakePalette() {
    if (opt_.RemapOption == 1) UseSystemPalette(buffer_);
    else DisplayBufferSetPalette(buffer_, movie_->Palette, 0);
    remapped_ = buffer_->freeCount < 256 && opt_.RemapOption != 2;
    if (remapped_)
      VexRemapColors(movie_, buffer_->colourTable, buffer_->paletteEntries, buffer_->colourTableLayout, 1000);
  }

  // The frame on show, from the buffer it was decoded into, through the
  // palette it came with. Where the movie's colours were remapped onto a
  // shared 256-colour palette the buffer holds the screen's indices, and the
  // colours shown are all there is.
  void TakeScreenshot() {
    const uint32_t w = movie_->Width, h = movie_->Height;
    if (soundOnly_ || !buffer_ || !buffer_->bits || buffer_->width < w || buffer_->height < h) return;
    const uint32_t ox = (buffer_->width - w) / 2, oy = (buffer_->height - h) / 2;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y) {
      const uint32_t row = buffer_->bottomUp ? buffer_->height - 1 - (oy + y) : oy + y;
      const uint8_t* src = buffer_->bits + static_cast<size_t>(row) * buffer_->pitch + ox;
      uint8_t* d = rgb.data() + static_cast<size_t>(y) * w * 3;
      for (uint32_t x = 0; x < w; ++x, d += 3) {
        if (remapped_) {
          const uint8_t* c = buffer_->colourTable + src[x] * 4;
          d[0] = c[2], d[1] = c[1], d[2] = c[0];
        } else {
          const uint8_t* c = shownPalette_ + src[x] * 3;
          d[0] = c[0], d[1] = c[1], d[2] = c[2];
        }
      }
    }
    std::string stem = moviePath_.substr(moviePath_.find_last_of(PathSeparator() == '/' ? "/" : "/\\") + 1);
    stem = stem.substr(0, stem.rfind('.'));
    if (stem.empty()) stem = "movie";
    std::string why;
    const std::string path = SaveScreenshot(ScreenshotFolders(moviePath_), stem, shownFrame_, PngBytes(w, h, rgb.data()), &why);
    osd_.Notice(path.empty() ? "Screenshot not saved: " + why : "Screenshot: " + path, ClockMs());
  }

  // Reads the frame to show next, or marks the movie done: after its last
  // frame a single movie loops while the loop count lasts; several movies
  // loop as a whole, in the run's loop.
  void StepForward() {
    if (movie_->ReadFailed && movie_->FrameNumber >= lastFrame_) {
      // Its file ended early: another pass would end at the same place, and
      // past the last frame (the ring frame that was not read) the numbers
      // would never come round to it again.
      movieDone_ = true;
    } else if (movie_->FrameNumber != lastFrame_) {
      VexAdvanceFrame(movie_);
    } else if (run_.fromDrop || !run_.dropped.empty()) {
      // Dropped movies play once, and a pass that ends with some waiting
      // gives way to them.
      movieDone_ = true;
    } else if (!run_.several) {
      if (--opt_.LoopCount != 0) VexAdvanceFrame(movie_);
      else movieDone_ = true;
    } else {
      movieDone_ = true;
    }
  }

  // Until the next frame is due (and the run is neither paused nor out of
  // focus), or a key or signal ends the wait.
  void WaitUntilDue() {
    uint8_t step = 0;  // a frame asked for while paused
    bool due = false;
    skip_ = false;
    while (!due || !run_.soundOn || (g_paused && !step)) {
      // Ctrl+C and SIGTERM end the run whatever controls are disabled.
      if (StopSignalPending()) {
        quit_ = true;
        break;
      }
      if (KeyAvailable()) {
        ActOnKey(NextKey(), step);
        if (quit_ || skip_) break;
      }
      for (WindowEvent input; NextInput(&input);) ActOnInput(input, step);
      // The frame sought is shown now, not when the one it replaced was due
      // (a whole frame period later, seconds in a slow movie).
      if (seeked_) break;
      if (!soundOnly_) osd_.Update(movie_, shownFrame_, buffer_, ClockMs());
      const bool active = FollowFocus();
      const uint32_t readBefore = movie_->BackgroundBytes;
      due = !VexShouldWait(movie_);
      // While the frame cannot be due yet, only input can change anything
      // (and it ends the wait at once): one sleep until then instead of a
      // pass every millisecond or two. Passes that polled found a frame due
      // a millisecond late on average, and the timer clock schedules the
      // next frame from that moment: waking a millisecond after the due
      // time keeps the frame times and the frame rate obtained as they were.
      const uint32_t idle = due || !active || !run_.soundOn || g_paused ? 0 : FrameIdleMs(movie_);
      if (idle > 0) {
        SleepUntilDue(idle, readBefore);
        continue;
      }
      SleepAPass(due, active);
    }
  }

  void ActOnKey(uint8_t key, uint8_t& step) {
    switch (key) {
      case KEY_ENTER:
        if (g_paused) step = 1;
        break;
      case KEY_ESCAPE:
      case KEY_CLOSE:
        if (!(opt_.DisabledControls & CONTROL_QUIT)) quit_ = true;
        break;
      case KEY_SPACE:
        if (!(opt_.DisabledControls & CONTROL_PAUSE)) {
          VexSoundEnable(movie_, g_paused);
          g_paused = static_cast<uint8_t>(~g_paused);
          ApplyGains();
        }
        break;
      case KEY_SKIP:
        if (!(opt_.DisabledControls & CONTROL_SKIP)) skip_ = true;
        break;
      case KEY_HOME:
      case KEY_LEFT:
      case KEY_RIGHT:
        SeekTo(PlayerSeeker::TargetFrame(movie_, key), step);
        osd_.ShowBar(ClockMs());
        break;
      case KEY_VOLUME_UP: ChangeVolume(+1); break;
      case KEY_VOLUME_DOWN: ChangeVolume(-1); break;
      case 'm':
      case 'M':
        run_.muted = !run_.muted;
        ApplyGains();
        osd_.Notice(run_.muted ? "Muted" : "Volume " + std::to_string(run_.volume) + "%", ClockMs());
        break;
      case 'a':
      case 'A': NextSoundTrack(); break;
      case 'f':
      case 'F': TogglePlayerFullScreen(); break;
      case 's':
      case 'S': TakeScreenshot(); break;
      default: break;
    }
  }

  // Exact, as the seeking keys are; a paused run shows the frame sought.
  void SeekTo(uint32_t frame, uint8_t& step) {
    if (seeker_.SeekTo(movie_, soundOnly_ ? nullptr : buffer_, frame)) {
      seeked_ = true;
      movieDone_ = false;
      if (g_paused) step = 1;
    }
  }

  void ActOnInput(const WindowEvent& input, uint8_t& step) {
    switch (input.type) {
      case WINDOW_EVENT_DROP:
        for (std::string& name : MoviesForDroppedPath(input.text)) run_.dropped.push_back(std::move(name));
        break;
      case WINDOW_EVENT_MOUSE_MOVE: {
        const bool moved = run_.pointerKnown && (input.x != run_.pointerX || input.y != run_.pointerY);
        run_.pointerKnown = true;
        run_.pointerX = input.x;
        run_.pointerY = input.y;
        if (moved) osd_.ShowBar(ClockMs());
        if (dragging_ && input.gained && moved) {
          const int64_t frame = osd_.FrameAt(movie_, input.x, input.y, /*dragging=*/true);
          if (frame >= 0 && frame != movie_->FrameNumber) SeekTo(static_cast<uint32_t>(frame), step);
        }
        if (!input.gained) dragging_ = false;
        break;
      }
      case WINDOW_EVENT_KEY_DOWN:  // Alt+Enter, the only key that comes this way
        TogglePlayerFullScreen();
        break;
      case WINDOW_EVENT_MOUSE_BUTTON: {
        dragging_ = false;
        if (!input.gained) break;
        const int64_t frame = osd_.FrameAt(movie_, input.x, input.y);
        if (frame < 0) {
          if (input.clicks == 2) TogglePlayerFullScreen();
          break;
        }
        dragging_ = true;
        osd_.ShowBar(ClockMs());
        SeekTo(static_cast<uint32_t>(frame), step);
        break;
      }
      case WINDOW_EVENT_WHEEL:
        if (osd_.FrameAt(movie_, input.x, input.y) >= 0) ChangeVolume(input.wheel);
        break;
      default: break;
    }
  }

  // Steps of 10 percent.
  void ChangeVolume(int32_t steps) {
    run_.volume = std::clamp(run_.volume + 10 * steps, 0, 100);
    run_.muted = false;
    ApplyGains();
    osd_.Notice("Volume " + std::to_string(run_.volume) + "%", ClockMs());
  }

  // All tracks, then each open track alone in turn, then all again.
  void NextSoundTrack() {
    int32_t next = -1;
    for (int32_t i = run_.soloTrack + 1; i < 7 && next < 0; ++i)
      if (movie_->Track[i]) next = i;
    run_.soloTrack = next;
    ApplyGains();
    osd_.Notice(next < 0 ? "Sound: all tracks" : "Sound: track " + std::to_string(next), ClockMs());
  }

  void ApplyGains() {
    const bool soloOpen = run_.soloTrack >= 0 && run_.soloTrack < 7 && movie_->Track[run_.soloTrack];
    const uint32_t gain = run_.muted ? 0 : static_cast<uint32_t>(run_.volume) * kFullGain / 100;
    for (int32_t i = 0; i < 7; ++i) {
      AudioTrack* track = movie_->Track[i];
      if (!track) continue;
      const uint32_t g = !soloOpen || i == run_.soloTrack ? gain : 0;
      if (track->Wave.Device) track->Wave.Device->SetGain(g);
      if (track->Loop.Buffer) track->Loop.Buffer->SetGain(g);
    }
  }

  // The sound is silenced while the window is out of focus (unless asked
  // not to be) and comes back with it. Returns whether the run is active.
  bool FollowFocus() {
    bool active = opt_.NoFocusPause || DisplayBufferHasFocus(buffer_);
    if (active && !run_.soundOn) {
      if (VexSoundEnable(movie_, 1)) run_.soundOn = 1;
      ApplyGains();
    } else if (!active && run_.soundOn) {
      run_.soundOn = 0;
      VexSoundEnable(movie_, 0);
    }
    return active;
  }

  // Each pass that finds the frame not due reads ahead a page while the ring
  // has room; those passes need no sleep between them, as long as the reads
  // bring something (a file cut short brings nothing). The timer clock's
  // figure is exact to its millisecond, so one more reaches the due time. The
  // sound clock's keeps a millisecond in hand, and sleeping only that far left
  // a pass or two a millisecond apart before every frame: the sleep takes it
  // back, which finds the frame due within the millisecond those passes did.
  void SleepUntilDue(uint32_t idle, uint32_t readBefore) {
    const bool reading = BackgroundReadPending(movie_) && movie_->BackgroundBytes != readBefore;
    const uint32_t beyond = movie_->MasterTrack != -1 ? 2 : 1;
    if (!reading) PlatformWaitEventMs(std::min(idle + beyond, kMostIdleMs));
  }

  // A short pass: a millisecond, and more from a credit that grows while the
  // frame is not due, the window is out of focus or the run is paused; sleeps
  // that overran pay it back.
  void SleepAPass(bool due, bool active) {
    if (!due) credit_ += 1;
    SleepMs(1);
    if (!active || g_paused) credit_ += 5;
    if (credit_ > 0) {
      credit_ = std::min(credit_, 10);
      uint32_t start = ClockMs();
      SleepMs(static_cast<uint32_t>(credit_));
      credit_ -= static_cast<int32_t>(ClockMs() - start);
      if (credit_ < -100) credit_ = -100;
    }
  }

  RunState& run_;
  PlayerOptions& opt_;
  Vex* const movie_;
  DisplayBuffer* const buffer_;
  const bool soundOnly_;
  const std::string shownName_;
  PlayerSeeker seeker_;
  const std::string moviePath_;  // the file's path; empty for the program's own movie
  uint8_t shownPalette_[768];    // the colours of the frame on show
  uint32_t shownFrame_ = 0;
  bool remapped_ = false;        // the buffer holds indices of a shared screen palette
  OnScreenDisplay osd_;
  bool dragging_ = false;  // the button went down on the bar and is held
  const uint32_t lastFrame_;
  int32_t credit_ = 0;
  bool seeked_ = false;  // the whole picture is shown after a seek
  bool movieDone_ = false;
  bool endedEarly_ = false;
  bool quit_;
  bool skip_ = false;
};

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

  RunState run(text, opt);
  SummaryRecord& record = GetSummaryRecord();
  record.Summary.FramesDecoded = 0;
  record.EndedEarly = 0;

  while (!run.name.empty()) {
    VexSetReadSpeed(opt.ReadSpeed);
    VexSetFrameRateOverride(opt.FrameRateOverride);
    if (StopSignalPending()) {
      run.DropRemainingNames();
      break;
    }
    OpenedMovie opened = OpenMovie(run.name, opt);
    if (!opened.movie) {
      ReportOpenFailure(opened, run.name);
      run.failed = true;
      break;
    }

    DisplayBuffer* buffer = nullptr;
    const bool displayed = OpenDisplayFor(opened.movie, opt, &buffer);
    if (!displayed) {
      ShowMessage(nullptr, "  Error opening graphics buffer.", nullptr, nullptr, 1);
      run.failed = true;
      run.DropRemainingNames();
    }
    MoviePlayback playback(run, opened.movie, displayed, buffer, ShownName(opened, run.name));
    playback.Play();

    record.EndedEarly = playback.EndedEarly() ? 1 : 0;
    if (playback.EndedEarly()) run.failed = true;
    CloseMovie(opened, record);
    run.TakeNext();
  }

  ClosePlayerDisplay();
  if (opt.DisplayResolution != 0) SetDisplayResolution(0);
  // A run stopped by Ctrl+C or SIGTERM ends now, without a box to close.
  if (opt.ShowSummary && !StopSignalPending()) ShowSummary();
  return !run.failed;
}
