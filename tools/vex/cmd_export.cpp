// vex export MOVIE... -o OUT: movies into modern files (Matroska, MP4, WebM,
// NUT, GIF, Y4M, WAV, FLAC) through the FFmpeg libraries in tools/media.
//
// The pictures are those of `vex framemd5` (the same walk) and every track's
// sound that of `vex audio` (the same chunk decoder), so a lossless export holds
// exactly what the tool shows and plays. Several inputs, a folder, or an output
// folder make a batch: N movies at a time, each to OUTDIR/NAME.EXT.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <vex/chunk_sound.h>

#include "media/media_writer.h"
#include "media/sound_mix.h"
#include "common/pipe_worker.h"
#include "common/progress_line.h"
#include "common/size_text.h"
#include "vex/tool_common.h"

namespace {

using vexmedia::Container;
using Clock = std::chrono::steady_clock;

// Untimed movies play as fast as they decode; a file needs some rate.
constexpr uint32_t kUntimedPeriod = 10000;  // 100 ms
// About this many bytes of pictures wait for the encoder (at least one, at most three).
constexpr uint64_t kWaitingPictureBytes = 64ull << 20;

struct ExportSettings {
  Container container = Container::kMkv;
  int track = -1;            // -1: every present track
  uint32_t rowFlags = 0;     // OPEN_FORCE_* or 0 for the movie's own
  uint32_t scale = 1;
  uint32_t sizeW = 0, sizeH = 0;
  uint32_t loops = 1;
  int crf = -1;
  std::string preset;
  bool force = false;
  bool quiet = false;        // no notes on stderr (batch jobs report on their own)
};

using vextools::FormatSeconds;
using vextools::JobProgress;

struct TrackOut {
  int number = 0;
  struct CloseSound {
    void operator()(VexChunkSound* sound) const { VexChunkSoundClose(sound); }
  };
  std::unique_ptr<VexChunkSound, CloseSound> decoder;
  size_t frameBytes = 1;
  uint32_t bytesPerSecond = 0;
  int stream = -1;         // writer stream, or -1 when it goes to the mix
  int mixTrack = -1;
  std::vector<uint8_t> pcm;  // decoded and not yet written (a partial sample frame at most)
  uint64_t passBytes = 0;    // written in the current pass
};

std::string Basename(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& path) {
  std::string base = Basename(path);
  size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

bool HasMovieExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == "vxl";
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies each pixel into an n x n square: crisp integer enlargement.
void ScaleNearest(const uint8_t* in, uint32_t w, uint32_t h, uint32_t n, std::vector<uint8_t>* out) {
  const size_t outRow = static_cast<size_t>(w) * n * 3;
  out->resize(outRow * h * n);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = out->data() + outRow * y * n;
    const uint8_t* src = in + static_cast<size_t>(w) * 3 * y;
    uint8_t* p = row;
    for (uint32_t x = 0; x < w; ++x, src += 3) {
      for (uint32_t k = 0; k < n; ++k, p += 3) std::memcpy(p, src, 3);
    }
    for (uint32_t k = 1; k < n; ++k) std::memcpy(row + outRow * k, row, outRow);
  }
}

// Tasks run one after another on a thread of their own, so that encoding one
// frame overlaps decoding the next. After a task fails the rest are dropped
// and Push answers false. A task is let go once run: a picture it holds is
// not kept for the next.
using Task = std::function<bool()>;
using TaskWorker = vextools::PipeWorker<Task>;
TaskWorker::Work RunTask() {
  return [](Task* task, std::string*) {
    const bool ok = (*task)();
    *task = nullptr;
    return ok;
  };
}

// The export of one movie, in steps: read what the movie holds, check it can
// be written, open the output and its streams, then write the frames. The
// steps share the output and the worker that feeds its writer; the worker is
// declared last so that it stops first, before what its tasks use goes.
class MovieExport {
 public:
  MovieExport(const std::string& input, const ExportSettings& set, JobProgress* progress, std::string* error)
      : input_(input), set_(set), progress_(progress), error_(error) {}

  bool Run(const std::string& output) {
    if (!ReadMovie() || !CheckMovie() || !OpenOutput(output)) return false;
    return AddStreams() && WriteFrames();
  }

 private:
  // The movie's size and timing, and a sound decoder for each track written.
  // The movie is closed again: the walk opens its own.
  bool ReadMovie() {
    Vex* vex = VexOpen(input_.c_str(), OPEN_NO_LATE_SKIP | set_.rowFlags, -1);
    if (!vex) {
      const char* why = VexLastError();
      *error_ = why && *why ? why : "Couldn't open the Vexilo file";
      return false;
    }
    width_ = vex->Width;
    height_ = vex->Height;
    frames_ = vex->FrameCount;
    ring_ = (vex->HeaderFlags & kHeaderRingFrame) != 0;
    period_ = vex->FramePeriod;
    if (vexmedia::CarriesSound(set_.container)) {
      for (int t = 0; t < 7; ++t) {
        if (set_.track >= 0 && t != set_.track) continue;
        TrackOut out;
        out.number = t;
        // Chunks bounded by the movie's own period and lead, as `vex audio` and
        // playback bound them.
        out.decoder.reset(VexChunkSoundOpen(vex, t));
        if (!out.decoder) continue;
        out.frameBytes = VexChunkSoundChannels(out.decoder.get()) * (VexChunkSoundBits(out.decoder.get()) / 8);
        out.bytesPerSecond = VexChunkSoundRate(out.decoder.get()) * static_cast<uint32_t>(out.frameBytes);
        tracks_.push_back(std::move(out));
      }
    }
    VexClose(vex);
    return true;
  }

  // Refuses what the chosen file cannot hold before anything is written, and
  // notes where the file will differ from the movie.
  bool CheckMovie() {
    if (frames_ == 0) {
      *error_ = "the movie has no frames";
      return false;
    }
    if (period_ == 0) {
      period_ = kUntimedPeriod;
      if (!set_.quiet) std::fprintf(stderr, "vex: %s: untimed movie, written at 10 frames per second\n", input_.c_str());
    }

    if (period_ < 100 && (set_.container == Container::kMkv || set_.container == Container::kWebm) && !set_.quiet) {
      std::fprintf(stderr, "vex: %s: frames under 1 ms apart share Matroska's millisecond time stamps; .nut keeps them apart\n",
                   input_.c_str());
    }

    if (vexmedia::CarriesSound(set_.container) && set_.track >= 0 && tracks_.empty()) {
      *error_ = "track " + std::to_string(set_.track) + " is not present";
      return false;
    }
    pictures_ = vexmedia::CarriesPictures(set_.container);
    if (!pictures_ && tracks_.empty()) {
      *error_ = "the movie has no sound to write";
      return false;
    }
    scaledW_ = width_ * set_.scale;
    scaledH_ = height_ * set_.scale;
    const uint64_t outPixels = static_cast<uint64_t>(set_.sizeW ? set_.sizeW : scaledW_) * (set_.sizeH ? set_.sizeH : scaledH_);
    if (pictures_ && (outPixels > (64u << 20) || static_cast<uint64_t>(scaledW_) * scaledH_ > (64u << 20))) {
      *error_ = "the pictures would be too large at that size";
      return false;
    }
    return true;
  }

  bool OpenOutput(const std::string& output) {
    OutputRules rules;
    rules.allowStdout = true;
    rules.force = set_.force;
    rules.inputs = {input_};
    return file_.Open(output, rules, error_);
  }

  // Once the output is open, a failure leaves nothing of it behind.
  bool Fail(const std::string& why) {
    file_.Abandon();
    *error_ = why;
    return false;
  }

  bool AddStreams() {
    if (!writer_.Open(set_.container, file_.fd(), file_.seekable(), &why_)) return Fail(why_);
    if (pictures_) {
      vexmedia::VideoOptions options;
      options.width = scaledW_;
      options.height = scaledH_;
      options.outWidth = set_.sizeW ? set_.sizeW : scaledW_;
      options.outHeight = set_.sizeH ? set_.sizeH : scaledH_;
      options.period = period_;
      options.crf = set_.crf;
      options.preset = set_.preset;
      if (!writer_.AddVideo(options, &why_)) return Fail(why_);
    }
    if (!AddSoundStreams()) return false;
    if (!writer_.Start(&why_)) return Fail(why_);
    return true;
  }

  // A sound-only file holds one stream: a single track as it is, several mixed.
  bool AddSoundStreams() {
    if (!pictures_ && tracks_.size() > 1) {
      mix_.reset(new vexmedia::SoundMix);
      for (TrackOut& t : tracks_) {
        VexChunkSound* d = t.decoder.get();
        t.mixTrack = mix_->AddTrack(VexChunkSoundRate(d), static_cast<int>(VexChunkSoundChannels(d)),
                                    VexChunkSoundBits(d) == 16, &why_);
        if (t.mixTrack < 0) return Fail(why_);
      }
      vexmedia::AudioOptions options;
      options.rate = mix_->Rate();
      options.channels = mix_->Channels();
      options.sixteenBit = true;
      options.title = "all tracks";
      mixStream_ = writer_.AddAudio(options, &why_);
      if (mixStream_ < 0) return Fail(why_);
    } else {
      for (TrackOut& t : tracks_) {
        vexmedia::AudioOptions options;
        options.rate = VexChunkSoundRate(t.decoder.get());
        options.channels = static_cast<int>(VexChunkSoundChannels(t.decoder.get()));
        options.sixteenBit = VexChunkSoundBits(t.decoder.get()) == 16;
        options.title = "track " + std::to_string(t.number);
        t.stream = writer_.AddAudio(options, &why_);
        if (t.stream < 0) return Fail(options.title + ": " + why_);
      }
    }
    return true;
  }

  bool Post(Task task) {
    return worker_->Push([&](Task* item) { *item = std::move(task); }, nullptr);
  }

  // The sound bytes of one pass of the movie, whole sample frames.
  uint64_t PassTarget(const TrackOut& t) const {
    const uint64_t bytes = static_cast<uint64_t>(frames_) * period_ * t.bytesPerSecond / 100000;
    return bytes / t.frameBytes * t.frameBytes;
  }

  // Queues the track's whole sample frames for the writer (or the mix).
  bool Emit(TrackOut& t, bool lastPass) {
    size_t whole = t.pcm.size() / t.frameBytes * t.frameBytes;
    if (trimPasses_ && !lastPass) {
      const uint64_t target = PassTarget(t);
      const uint64_t room = target > t.passBytes ? target - t.passBytes : 0;
      if (whole > room) {
        whole = static_cast<size_t>(room);
        t.pcm.resize(whole);  // past the due point: dropped at the rewind
      }
    }
    if (whole == 0) return true;
    auto bytes = std::make_shared<std::vector<uint8_t>>(t.pcm.begin(), t.pcm.begin() + static_cast<std::ptrdiff_t>(whole));
    t.passBytes += whole;
    t.pcm.erase(t.pcm.begin(), t.pcm.begin() + static_cast<std::ptrdiff_t>(whole));
    const int stream = t.stream, mixTrack = t.mixTrack;
    return Post([this, bytes, stream, mixTrack] {
      return stream >= 0 ? writer_.WriteAudio(stream, bytes->data(), bytes->size(), &why_)
                         : mix_->Push(mixTrack, bytes->data(), bytes->size(), &why_);
    });
  }

  bool EndPass(TrackOut& t) {
    const uint64_t target = PassTarget(t);
    t.pcm.clear();
    if (t.passBytes < target) {
      // The device ran out before the rewind: what is heard there is silence.
      t.pcm.assign(static_cast<size_t>(target - t.passBytes), VexChunkSoundBits(t.decoder.get()) == 16 ? 0x00 : 0x80);
      if (!Emit(t, false)) return false;
    }
    t.passBytes = 0;
    return true;
  }

  // Runs on the worker, after the sound it mixes.
  bool PullMix(bool end) {
    if (!mix_) return true;
    std::vector<uint8_t> mixed;
    if (!mix_->Pull(end, &mixed, &why_)) return false;
    return mixed.empty() || writer_.WriteAudio(mixStream_, mixed.data(), mixed.size(), &why_);
  }

  // One shown frame: its picture and its sound chunks to the worker.
  bool WriteFrame(const ShownFrame& f) {
    const uint32_t pass = f.index / frames_;
    const bool lastPass = pass + 1 == set_.loops;
    if (trimPasses_ && f.index > 0 && f.index % frames_ == 0) {
      for (TrackOut& t : tracks_) {
        if (!EndPass(t)) return !(failed_ = true);
      }
    }
    if (pictures_) {
      // The copy is made once it can be queued, so no more are held than wait.
      const bool queued = worker_->Push(
          [&](Task* item) {
            auto rgb = std::make_shared<std::vector<uint8_t>>();
            if (set_.scale > 1) {
              ScaleNearest(f.rgb, f.width, f.height, set_.scale, rgb.get());
            } else {
              rgb->assign(f.rgb, f.rgb + static_cast<size_t>(f.width) * f.height * 3);
            }
            *item = [this, rgb] { return writer_.WriteVideo(rgb->data(), &why_); };
          },
          nullptr);
      if (!queued) return !(failed_ = true);
    }
    uint32_t soundDamage = 0;
    for (TrackOut& t : tracks_) {
      const uint8_t* pcm = nullptr;
      size_t pcmBytes = 0;
      soundDamage |= VexChunkSoundDecode(t.decoder.get(), f.movie->AudioChunk[t.number],
                                         f.movie->AudioChunkBytes[t.number], &pcm, &pcmBytes);
      t.pcm.insert(t.pcm.end(), pcm, pcm + pcmBytes);
      if (!Emit(t, lastPass)) return !(failed_ = true);
    }
    // The walk has warned already when the library found the frame damaged.
    if (soundDamage && !f.movie->FrameDamage) WarnIfDamaged(f.movie, input_.c_str(), f.number, soundDamage);
    if (mix_ && !Post([this] { return PullMix(false); })) return !(failed_ = true);
    if (progress_) progress_->done = f.index + 1;
    return true;
  }

  bool WriteFrames() {
    // Looping by rewinding restarts the sound device at frame 0, dropping what was
    // queued beyond the last frame's due point: each pass but the last holds
    // exactly its frames' worth of sound. Through a ring frame the sound runs on.
    trimPasses_ = set_.loops > 1 && !ring_;
    // Every writer call below runs on this worker, in order; `why_` is its alone
    // until Finish. Each waiting picture is a copy: large ones wait one at a time.
    const uint64_t pictureBytes = pictures_ ? static_cast<uint64_t>(scaledW_) * scaledH_ * 3 : 0;
    worker_.reset(new TaskWorker(static_cast<size_t>(
        std::clamp<uint64_t>(pictureBytes ? kWaitingPictureBytes / pictureBytes : 3, 1, 3)), RunTask()));

    const uint64_t total = static_cast<uint64_t>(set_.loops) * frames_;
    if (progress_) progress_->total = total;
    WalkOptions walk;
    walk.openFlags = set_.rowFlags;
    walk.progress = false;
    std::string walkError;
    walk.error = &walkError;
    int status = WalkPictures(input_.c_str(), set_.loops, walk, [this](const ShownFrame& f) { return WriteFrame(f); });
    if (status == 0 && !failed_) Post([this] { return PullMix(true) && writer_.Finish(&why_); });
    const bool written = worker_->Finish(nullptr);
    if (failed_ || !written) return Fail(why_);
    if (status != 0) return Fail(walkError.empty() ? "the movie cannot be played" : walkError);
    if (!file_.Commit(&why_)) return Fail(why_);
    return true;
  }

  const std::string& input_;
  const ExportSettings& set_;
  JobProgress* progress_;
  std::string* error_;

  uint32_t width_ = 0, height_ = 0, frames_ = 0;
  bool ring_ = false;
  uint32_t period_ = 0;
  bool pictures_ = false;
  uint32_t scaledW_ = 0, scaledH_ = 0;
  bool trimPasses_ = false;
  bool failed_ = false;

  std::vector<TrackOut> tracks_;
  OutputFile file_;
  vexmedia::MediaWriter writer_;
  std::string why_;
  std::unique_ptr<vexmedia::SoundMix> mix_;
  int mixStream_ = -1;
  std::unique_ptr<TaskWorker> worker_;
};

// Exports one movie. On failure `error` holds the reason.
bool ExportMovie(const std::string& input, const std::string& output, const ExportSettings& set,
                 JobProgress* progress, std::string* error) {
  return MovieExport(input, set, progress, error).Run(output);
}

// A movie on standard input is read whole into an unlinked temporary file, which
// the movie layer then opens by its descriptor's name. Returns that name, or "".
std::string SpoolStandardInput(std::string* error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/vex-stdin-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = ::mkostemp(buf.data(), 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return "";
  }
  ::unlink(buf.data());
  std::vector<char> chunk(1 << 16);
  for (;;) {
    ssize_t n = ::read(0, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      return "";
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(fd, chunk.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        *error = std::strerror(errno);
        ::close(fd);
        return "";
      }
      done += w;
    }
  }
  return "/proc/self/fd/" + std::to_string(fd);
}

// One movie, with a progress line on a terminal.
int ExportSingle(const std::string& input, const std::string& output, const ExportSettings& set) {
  JobProgress progress;
  std::atomic<bool> running{true};
  std::thread shower;
  vextools::ProgressLine line;
  const auto start = Clock::now();
  if (line.terminal() && output != "-") {
    shower = std::thread([&] {
      while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint64_t done = progress.done, total = progress.total;
        if (!total || !running) continue;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        line.Show(vextools::JobProgressText(input, done, total, secs));
      }
      line.Finish();
    });
  }
  std::string error;
  const bool ok = ExportMovie(input, output, set, &progress, &error);
  running = false;
  if (shower.joinable()) shower.join();
  if (!ok) {
    return ToolError(input, error);
  }
  return 0;
}

int ExportBatch(const std::vector<std::string>& inputs, const std::string& outDir, const ExportSettings& base,
                unsigned jobs) {
  std::vector<std::string> movies;
  for (const std::string& in : inputs) {
    if (!IsDirectory(in)) {
      movies.push_back(in);
      continue;
    }
    DIR* dir = ::opendir(in.c_str());
    if (!dir) return ToolError(in, std::strerror(errno));
    std::vector<std::string> found;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      std::string path = in + (in.back() == '/' ? "" : "/") + name;
      if (name[0] != '.' && HasMovieExtension(name) && !IsDirectory(path)) found.push_back(path);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    movies.insert(movies.end(), found.begin(), found.end());
  }
  if (movies.empty()) return ToolError("export", "no movies to convert");
  if (!IsDirectory(outDir) && ::mkdir(outDir.c_str(), 0777) != 0) return ToolError(outDir, std::strerror(errno));

  struct Job {
    std::string input, output, failure;
    bool ok = false;
  };
  std::vector<Job> list;
  std::map<std::string, std::string> taken;
  for (const std::string& m : movies) {
    Job job;
    job.input = m;
    job.output = outDir + (outDir.back() == '/' ? "" : "/") + Stem(m) + "." + vexmedia::ContainerExtension(base.container);
    auto clash = taken.find(job.output);
    if (clash != taken.end()) job.failure = "has the same output name as " + clash->second;
    taken.emplace(job.output, m);
    list.push_back(job);
  }

  const bool terminal = ::isatty(2) != 0;
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(list.size())));
  vextools::ProgressBoard board(jobs, terminal);
  std::atomic<size_t> next{0};
  std::atomic<bool> running{true};
  ExportSettings set = base;
  set.quiet = true;
  const auto start = Clock::now();
  auto worker = [&](size_t slot) {
    for (size_t i; (i = next++) < list.size();) {
      Job& job = list[i];
      const auto began = Clock::now();
      if (job.failure.empty()) {
        board.Begin(slot, job.input);
        job.ok = ExportMovie(job.input, job.output, set, board.Progress(slot), &job.failure);
      }
      if (job.ok) {
        char line[64];
        std::snprintf(line, sizeof line, " (%" PRIu64 " frames, %s)", board.Progress(slot)->done.load(),
                      FormatSeconds(std::chrono::duration<double>(Clock::now() - began).count()).c_str());
        board.End(slot, job.input + " -> " + job.output + line, false);
      } else {
        board.End(slot, "vex: " + job.input + ": " + job.failure, true);
      }
    }
  };
  std::vector<std::thread> threads;
  for (size_t s = 0; s < jobs; ++s) threads.emplace_back(worker, s);
  std::thread ticker;
  if (terminal) {
    ticker = std::thread([&] {
      while (running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        if (running) board.Tick();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  running = false;
  if (ticker.joinable()) ticker.join();
  board.Close();
  size_t failed = 0;
  for (const Job& j : list) failed += j.ok ? 0 : 1;
  std::printf("vex export: %zu converted, %zu failed, %s\n", list.size() - failed, failed,
              FormatSeconds(std::chrono::duration<double>(Clock::now() - start).count()).c_str());
  return failed ? 1 : 0;
}

}  // namespace

int CmdExport(int argc, char** argv) {
  CLI::App app{"Movies into modern files: .mkv (lossless FFV1 + FLAC), .mp4 (H.264 + AAC), .webm (VP9 + Opus),\n"
               ".nut (lossless), .gif, .y4m (raw pictures), .wav / .flac (sound only: one track, or all mixed).\n"
               "Several movies or a folder go to OUTDIR/NAME.EXT, N at a time.",
               "vex export"};
  std::vector<std::string> inputs;
  std::string output, format, rows, size, preset;
  int track = -1, crf = -1;
  uint32_t scale = 1, loops = 1;
  unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
  bool force = false;
  app.add_option("movies", inputs, "movie files, folders of .vxl movies, or - for standard input")->required();
  app.add_option("-o,--output", output, "output file, - for standard output, or a folder")->required();
  app.add_option("-f,--format", format, "mkv, mp4, webm, nut, gif, y4m, wav or flac (default: the output's extension; mp4 for folders)");
  app.add_option("--track", track, "only this sound track (0-6)")->check(CLI::Range(0, 6));
  app.add_option("--rows", rows, "row treatment (default: the movie's own, as the player shows it; doubled fills the lines between)")
      ->check(CLI::IsMember({"doubled", "interlaced", "plain"}));
  app.add_option("--scale", scale, "enlarge N times, pixels kept crisp")->check(CLI::Range(1, 16));
  app.add_option("--size", size, "resize to WxH with a Lanczos filter");
  app.add_option("--loops", loops, "passes of the movie, looped as the player does")->check(CLI::Range(1, 100000));
  app.add_option("--crf", crf, "quality for mp4 (x264 CRF, default 18) and webm (VP9 CRF, default 31)")
      ->check(CLI::Range(0, 63));
  app.add_option("--preset", preset, "speed preset for mp4 and webm (ultrafast ... veryslow, default medium)")
      ->check(CLI::IsMember({"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow", "slower",
                             "veryslow", "placebo"}));
  app.add_option("-j,--jobs", jobs, "movies converted at a time (default: the number of cores)")
      ->check(CLI::Range(1, 64));
  app.add_flag("-y,--force", force, "replace an existing output file");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;

  ExportSettings set;
  set.force = force;
  set.track = track;
  set.scale = scale;
  set.loops = loops;
  set.crf = crf;
  set.preset = preset;
  if (rows == "interlaced") set.rowFlags = OPEN_FORCE_INTERLACED;
  if (rows == "doubled") set.rowFlags = OPEN_FORCE_DOUBLED;
  if (rows == "plain") set.rowFlags = OPEN_FORCE_PLAIN_ROWS;
  if (!size.empty()) {
    if (vextools::ParseSize(size, 16384, &set.sizeW, &set.sizeH) != vextools::SizeParse::kOk) {
      std::fprintf(stderr, "vex export: --size takes WIDTHxHEIGHT, e.g. 640x480\n");
      return 2;
    }
    if (scale != 1) {
      std::fprintf(stderr, "vex export: give --scale or --size, not both\n");
      return 2;
    }
  }

  const bool batch = inputs.size() > 1 || IsDirectory(inputs[0]) || IsDirectory(output);
  if (batch && std::find(inputs.begin(), inputs.end(), "-") != inputs.end()) {
    std::fprintf(stderr, "vex export: standard input (-) is for a single movie\n");
    return 2;
  }
  if (!format.empty()) {
    if (!vexmedia::ContainerFromName(format, &set.container)) {
      std::fprintf(stderr, "vex export: unknown format '%s'\n", format.c_str());
      return 2;
    }
  } else if (batch) {
    set.container = Container::kMp4;
  } else if (!vexmedia::ContainerFromPath(output, &set.container)) {
    std::fprintf(stderr, "vex export: cannot tell the format from '%s'; give --format\n", output.c_str());
    return 2;
  }
  ReportBrokenPipes();
  if (batch) {
    if (output == "-") {
      std::fprintf(stderr, "vex export: several movies need an output folder, not -\n");
      return 2;
    }
    return ExportBatch(inputs, output, set, jobs);
  }
  if (output == "-" && ::isatty(1)) {
    std::fprintf(stderr, "vex export: standard output is a terminal; redirect it or give -o FILE\n");
    return 2;
  }
  if (inputs[0] == "-") {
    std::string why;
    const std::string spooled = SpoolStandardInput(&why);
    if (spooled.empty()) return ToolError("standard input", why);
    return ExportSingle(spooled, output, set);
  }
  return ExportSingle(inputs[0], output, set);
}
