// vex encode -o OUT.vxl [options] INPUT [--audio SOUND]: a new movie from a
// video or animation (anything the FFmpeg libraries read, standard input as
// "-"), or from PNG pictures, plus sound files. The written file is read back
// and decoded with libvex before it takes the output's name; the report's
// PSNR, SSIM and sound SNR come from that decoding.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/progress_line.h"
#include "common/size_text.h"
#include "encoder/encoder.h"
#include "vex/tool_common.h"

namespace {

using vexenc::SoundCodec;

// "WxH" with both parts multiples of 4 that a movie can hold.
bool ParseMovieSize(const std::string& text, uint32_t* w, uint32_t* h, std::string* why) {
  // Upper bounds come from ParseSize with kMaxSide. The multiple-of-4 rule is checked after it.
  uint32_t a = 0, b = 0;
  switch (vextools::ParseSize(text, vexenc::kMaxSide, &a, &b)) {
    case vextools::SizeParse::kMalformed:
      *why = "--size wants WIDTHxHEIGHT, e.g. 320x240";
      return false;
    case vextools::SizeParse::kTooLarge:
      *why = "--size " + text + ": a movie is at most " + std::to_string(vexenc::kMaxSide) + " pixels wide and " +
             std::to_string(vexenc::kMaxSide) + " high";
      return false;
    case vextools::SizeParse::kOk:
      break;
  }
  if (a % 4 || b % 4) {
    // The suggestion rounds each side to the nearest multiple of 4, halves upward, and never below
    // 4. For example, "322x241" suggests 324x240, and 1 becomes 4.
    const uint32_t na = std::max(4u, (a + 2) / 4 * 4), nb = std::max(4u, (b + 2) / 4 * 4);
    *why = "--size " + text + ": the movie's width and height must be multiples of 4; " + std::to_string(na) + "x" +
           std::to_string(nb) + " would do";
    return false;
  }
  *w = a;
  *h = b;
  return true;
}

// The command line as given, before it becomes a job.
struct EncodeOptions {
  std::string out_path;
  std::vector<std::string> inputs;
  bool force = false;
  // fps holds 15 even when no rate was given; ApplyOptionOrder passes 0 to the job unless --fps or
  // --ms-per-frame was used.
  double fps = 15, ms = 0;
  int version = 4, quality = 100;
  std::string palette = "auto", dither;
  std::vector<std::string> audio_paths, codec_names;
  bool ring = false, interlace = false, doubled = false;
  std::string size_text, streams_text = "all", report_format = "text", like;
  // duration -1 is passed through unchanged when --duration is not given.
  double start = 0, duration = -1, bitrate = 0;
  uint32_t rate = 0;
  uint64_t target_size = 0;
  bool mono = false;
  CLI::Option *quality_option, *fps_option, *ms_option, *size_option, *start_option, *duration_option,
      *streams_option, *rate_option, *mono_option, *target_option, *bitrate_option, *interlace_option,
      *double_option, *audio_option, *codec_option, *version_option;
};

void AddOptions(CLI::App& app, EncodeOptions& o) {
  // Single-valued options keep the last value given. --audio and --audio-codec override this with
  // TakeAll so each occurrence is kept in order.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("-o,--output", o.out_path,
                 "the movie to write (- for standard output; the report then goes to standard error)")->required();
  app.add_flag("-y,--force", o.force, "replace an existing file");
  o.version_option =
      app.add_option("--version", o.version, "file version, 2 or 4 (default 4)")->check(CLI::IsMember({2, 4}));
  app.add_option("--like", o.like,
                 "REF.vxl: a drop-in replacement for this movie: its size, frame rate, version, row mode, ring "
                 "frame, sound tracks (numbers, rates, channels, sample sizes, codecs, leads) and, as a limit, its "
                 "busiest second; options given win");
  o.quality_option =
      app.add_option("--quality", o.quality,
                     "0..100: lower allows more error per block for a smaller file (default 100: blocks exact after "
                     "colour quantisation)")
          ->check(CLI::Range(0, 100));
  app.add_option("--palette", o.palette,
                 "auto (default): a new palette where the colours drift or change enough to matter, keeping the "
                 "entries still in use; global: one for the movie; per-scene: one per scene")
      ->check(CLI::IsMember({"auto", "global", "per-scene"}));
  // A bare --dither stores "1". --dither=LEVEL stores the text as given, and FillJob parses it. An
  // empty string means dithering was not requested.
  app.add_flag("--dither{1}", o.dither,
               "ordered dithering, the same pattern in every frame so still areas stay still; --dither=LEVEL for "
               "0..1 (default off)");
  o.fps_option =
      app.add_option("--fps", o.fps,
                     "frames per second (default: the video's own rate; 15 for pictures); a video's pictures are "
                     "dropped or repeated on their time stamps")
          ->check(CLI::Range(0.01, 1000.0));
  o.ms_option =
      app.add_option("--ms-per-frame", o.ms, "frame period in milliseconds")->check(CLI::Range(1.0, 100000.0));
  o.size_option =
      app.add_option("--size", o.size_text, "WxH: scale a video to this size (multiples of 4; default its own size)");
  o.start_option = app.add_option("--start", o.start, "seconds into the video to begin at (default 0)")
                       ->check(CLI::Range(0.0, 1e7));
  o.duration_option = app.add_option("--duration", o.duration, "seconds of the video to take (default: to its end)")
                          ->check(CLI::Range(0.001, 1e7));
  o.streams_option = app.add_option(
      "--audio-streams", o.streams_text,
      "the video's audio streams that become sound tracks: all (default, the first seven), none, or numbers "
      "from 0 such as 0,2");
  o.rate_option =
      app.add_option("--rate", o.rate,
                     "sample rate of the video's sound tracks (default: each stream's own from 8000 to 48000 Hz, "
                     "else 22050); sound is resampled to it and stored 16-bit")
          ->check(CLI::Range(1000, 192000));
  o.mono_option = app.add_flag("--mono", o.mono,
                               "mix the video's sound down to mono (default: stereo kept, more channels mixed to two)");
  // Range from 1 byte to 2^40 bytes.
  o.target_option =
      app.add_option("--target-size", o.target_size,
                     "BYTES: choose the quality per frame so the movie comes within 5% below this size")
          ->check(CLI::Range(uint64_t{1}, uint64_t{1} << 40));
  o.bitrate_option =
      app.add_option("--bitrate", o.bitrate, "KBPS: a size target as kilobits (1000 bits) per second of movie")
          ->check(CLI::Range(0.1, 1e6));
  app.add_option("--report", o.report_format, "how the report is written: text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));
  app.add_flag("--ring", o.ring, "add a ring frame so the movie loops seamlessly");
  o.interlace_option = app.add_flag("--interlace", o.interlace, "half-height pictures shown on every other line");
  o.double_option = app.add_flag("--double", o.doubled, "half-height pictures shown line-doubled");
  o.audio_option = app.add_option("--audio", o.audio_paths, "a sound track; up to seven")
                       ->allow_extra_args(false)  // one file each time, so pictures may follow
                       ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  o.codec_option =
      app.add_option("--audio-codec", o.codec_names,
                     "raw, delta or transform: the codec of the --audio options that follow (a last one with none "
                     "following sets the tracks before it that had none, the video's among them; default delta)")
          ->check(CLI::IsMember({"raw", "delta", "transform"}))
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Positional inputs: a single video path or "-", or a list of PNG pictures, which FillJob tells
  // apart with IsPictureList.
  app.add_option("input", o.inputs,
                 "a video or animation file (- for standard input), or PNG pictures, one per frame")
      ->required();
}

// Some options mean something by their order: the codec applies to the
// --audio options after it (a last one with none after it to the tracks
// without one, the video's among them), and of --fps/--ms-per-frame and of
// --interlace/--double the last one given wins.
void ApplyOptionOrder(const CLI::App& app, const EncodeOptions& o, vexenc::EncodeJob* job) {
  // The --audio entries are added in the order given, with a delta placeholder codec. Their codecs
  // are settled only after the whole walk, because a trailing --audio-codec also applies to the
  // earlier tracks that had none.
  int codec = -1;  // -1: none given yet
  std::vector<int> codecs;
  bool codec_last = false;  // the last --audio-codec has no --audio after it
  size_t next_audio = 0, next_codec = 0;
  bool use_ms = false;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == o.audio_option && next_audio < o.audio_paths.size()) {
      job->sound_files.push_back({o.audio_paths[next_audio++], SoundCodec::kDelta, false});
      codecs.push_back(codec);
      codec_last = false;
    } else if (option == o.codec_option && next_codec < o.codec_names.size()) {
      const std::string& name = o.codec_names[next_codec++];
      codec = int(name == "raw" ? SoundCodec::kRaw : name == "transform" ? SoundCodec::kTransform : SoundCodec::kDelta);
      codec_last = true;
    } else if (option == o.fps_option) {
      use_ms = false;
    } else if (option == o.ms_option) {
      use_ms = true;
    } else if (option == o.interlace_option) {
      // Each flag overwrites row_mode, so the last of --interlace and --double wins.
      job->settings.row_mode = vexw::kFlagYInterlaced;
    } else if (option == o.double_option) {
      job->settings.row_mode = vexw::kFlagYDoubled;
    }
  }
  job->ms_per_frame = use_ms ? o.ms : 0;
  // fps carries o.fps, including its default of 15, whenever either rate option was given, and 0
  // otherwise.
  job->fps = o.fps_option->count() > 0 || o.ms_option->count() > 0 ? o.fps : 0;
  job->video_sound_codec = codec_last ? static_cast<SoundCodec>(codec) : SoundCodec::kDelta;
  job->video_sound_codec_given = codec_last;
  // Example: "--audio a.wav --audio-codec raw --audio b.wav" gives a.wav delta (not given) and
  // b.wav raw (given). "--audio a.wav --audio-codec transform" gives a.wav transform (given), and
  // the video's tracks also get transform.
  for (size_t k = 0; k < codecs.size(); ++k) {
    job->sound_files[k].codec = codecs[k] < 0 ? job->video_sound_codec : static_cast<SoundCodec>(codecs[k]);
    job->sound_files[k].codec_given = codecs[k] >= 0 || codec_last;
  }
}

// The options that take no order into the job; "" or the usage problem.
std::string FillJob(const EncodeOptions& o, vexenc::EncodeJob* job) {
  // strtod must consume the whole text. The negated range test also rejects NaN.
  if (!o.dither.empty()) {
    char* end = nullptr;
    const double level = std::strtod(o.dither.c_str(), &end);
    if (*end || !(level >= 0 && level <= 1)) return "--dither level must be 0 to 1";
    job->quantize.dither = static_cast<float>(level);
  }
  job->inputs = o.inputs;
  job->settings.version = o.version;
  job->version_given = o.version_option->count() > 0;
  job->settings.quality = o.quality;
  job->settings.ring_frame = o.ring;
  job->quantize.palettes = o.palette == "global"      ? vexenc::PaletteMode::kGlobal
                           : o.palette == "per-scene" ? vexenc::PaletteMode::kPerScene
                                                      : vexenc::PaletteMode::kAuto;
  // A size target picks the quality per frame, so it excludes both the other kind of size target
  // and an explicit --quality.
  if (o.target_option->count() && o.bitrate_option->count()) return "give --target-size or --bitrate, not both";
  const bool size_target = o.target_option->count() || o.bitrate_option->count();
  if (size_target && o.quality_option->count()) return "a size target chooses the quality; --quality does not go with it";
  job->target_bytes = o.target_option->count() ? o.target_size : 0;
  job->bitrate_kbps = o.bitrate_option->count() ? o.bitrate : 0;
  // Picture lists reject the options that only make sense for a video. "-" may stand only as the
  // sole input.
  if (vexenc::IsPictureList(o.inputs)) {
    for (const CLI::Option* option :
         {o.size_option, o.start_option, o.duration_option, o.streams_option, o.rate_option, o.mono_option})
      if (option->count()) return option->get_name() + " applies to a video input; the input here is PNG pictures";
    if (o.inputs.size() > 1 && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
      return "standard input (-) can only be the one input";
  } else {
    std::string why;
    // --size is parsed only for a video input; width and height stay at the job's defaults
    // otherwise.
    if (o.size_option->count() && !ParseMovieSize(o.size_text, &job->width, &job->height, &why)) return why;
  }
  // These fields are copied whatever the input is; for pictures the options behind them were
  // refused above if given.
  job->start = o.start;
  job->duration = o.duration;
  job->audio_streams = o.streams_text;
  job->audio_streams_given = o.streams_option->count() > 0;
  job->sound_rate = o.rate;
  job->mono = o.mono;
  job->output_name = o.out_path;
  job->report_json = o.report_format == "json";
  return "";
}

// The command's output file as the encoder writes it.
class EncoderOutput : public vexenc::MovieOutput {
 public:
  // Forwards every call to the OutputFile it refers to, which must outlive this object.
  explicit EncoderOutput(OutputFile& file) : file_(file) {}
  FILE* file() const override { return file_.file(); }
  int fd() const override { return file_.fd(); }
  bool seekable() const override { return file_.seekable(); }
  bool Write(const void* data, size_t bytes) override { return file_.Write(data, bytes); }
  void NoteWriteError(int error) override { file_.NoteWriteError(error); }
  bool Commit() override { return file_.Commit(); }

 private:
  OutputFile& file_;
};

}  // namespace

// Runs in this order: parse, fill the job, settle order-dependent options (which also fills
// sound_files), read any --like movie, open the output, check the inputs exist, then encode. Usage
// problems return 2 and other failures return 1.
int CmdEncode(int argc, char** argv) {
  CLI::App app("A new movie from a video or animation (MP4, WebM, MKV, AVI, GIF, Y4M ...: whatever the FFmpeg "
               "libraries read; - for standard input) or from PNG pictures (all of one size), with sound from the "
               "video's audio streams and from sound files (any FFmpeg reads: WAV, FLAC, MP3, AAC, Opus ...).",
               "vex encode");
  EncodeOptions options;
  AddOptions(app, options);
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  auto usage = [&app](const std::string& problem) {
    std::fprintf(stderr, "vex encode: %s\nRun '%s --help' for more.\n", problem.c_str(), app.get_name().c_str());
    return 2;
  };
  vexenc::EncodeJob job;
  const std::string problem = FillJob(options, &job);
  if (!problem.empty()) return usage(problem);
  // Must run before the output rules below, which read job.sound_files filled here.
  ApplyOptionOrder(app, options, &job);

  // The reference is read before anything is written: a bad one leaves no file.
  if (!options.like.empty()) {
    std::string why;
    // If the reference will not open, FileProblem tells a missing or unreadable file apart from a
    // file that is not a movie.
    Vex* ref = OpenMovieWithReason(options.like.c_str(), OPEN_QUIET, &why);
    if (!ref) {
      const std::string problem = FileProblem(options.like);
      return ToolError(options.like, problem.empty() ? "not a movie to be like (" + why + ")" : "--like: " + problem);
    }
    // The reference's settings are taken before VexClose.
    job.like = vexenc::LikeFromMovie(ref, options.like);
    VexClose(ref);
  }

  OutputRules rules;
  // The reference and sound files join rules.inputs so the output can never replace a file that is
  // read.
  rules.allowStdout = true;
  rules.force = options.force;
  rules.inputs = options.inputs;
  if (!options.like.empty()) rules.inputs.push_back(options.like);
  for (const auto& t : job.sound_files) rules.inputs.push_back(t.path);
  OutputFile output;
  if (!output.Open(options.out_path, rules)) return 1;
  // A reader of the movie that goes away is told as a failed write.
  ReportBrokenPipes();
  // Missing files are found before the long work on the pictures; the sound
  // library's own reason would be a bare "System error".
  for (const auto& t : job.sound_files) {
    const std::string why = FileProblem(t.path);
    if (!why.empty()) return ToolError(t.path, why);
  }
  // Picture lists and standard input skip this check; only a single video path is looked up here.
  if (!vexenc::IsPictureList(job.inputs) && job.inputs[0] != "-") {
    const std::string why = FileProblem(job.inputs[0]);
    if (!why.empty()) return ToolError(job.inputs[0], why);
  }

  // The adapter lives on this stack frame, which outlasts RunEncode; job.output only points to it.
  EncoderOutput movie_output(output);
  job.output = &movie_output;
  vextools::ProgressLine bar;
  job.events.progress = [&bar](const char* stage, uint64_t done, uint64_t total) {
    // The size-target stage counts whole trial encodings, not frames.
    bar(stage, done, total, std::strcmp(stage, "size target") == 0 ? "encodings" : total > 1 ? "frames" : "");
  };
  job.events.reading = [&bar](double done, double total, uint64_t frames) { bar.Reading(done, total, frames); };
  job.events.progress_end = [&bar] { bar.Finish(); };
  job.events.notice = [](const std::string& line) { std::fprintf(stderr, "vex encode: notice: %s\n", line.c_str()); };
  job.events.warning = [](const std::string& line) { std::fprintf(stderr, "vex encode: warning: %s\n", line.c_str()); };
  const vexenc::EncodeError error = vexenc::RunEncode(job);
  bar.Finish();
  // kReported means the reason was already printed, so only the exit status remains. kFailure
  // falls through to ToolError with the failing item and its reason.
  switch (error.kind) {
    case vexenc::EncodeError::kNone: return 0;
    case vexenc::EncodeError::kUsage: return usage(error.why);
    case vexenc::EncodeError::kReported: return 1;
    case vexenc::EncodeError::kFailure: break;
  }
  return ToolError(error.what, error.why);
}
