// vex edit IN.vxl -o OUT.vxl [operations]: a changed copy of a movie. The
// operations apply in the order given; what they leave alone keeps its coded
// bytes (see encoder/encode_edit.h), and the written movie is decoded and
// compared with what it should hold before it takes its name.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/progress_line.h"
#include "encoder/encode_edit.h"
#include "encoder/encode_sound.h"
#include "vex/tool_common.h"

namespace {

using vexenc::SoundCodec;

// Holds the parsed values together with the CLI option handles. CmdEdit compares those handles
// with app.parse_order() to apply the operations in command-line order. The defaults to = -1 and
// from = 0 are not read directly; CmdEdit checks count() on each handle to tell whether the option
// was given.
struct EditOptions {
  std::string input, output, report = "text";
  bool force = false;
  std::vector<std::string> set_track, codec, drop_track, move_track, keep_tracks, frames, append;
  double from = 0, to = -1, fps = 0;
  int version = 4;
  CLI::Option *set_track_o, *codec_o, *drop_track_o, *move_track_o, *keep_tracks_o, *frames_o, *from_o, *to_o,
      *append_o, *fps_o, *version_o, *interlace_o, *double_o, *plain_o, *ring_o, *no_ring_o;
};

void AddOptions(CLI::App& app, EditOptions& o) {
  // Single-valued options keep the last value given. The repeatable operations below override this
  // with TakeAll through the many helper.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("input", o.input, "the movie to change (read, never written)")->required();
  app.add_option("-o,--output", o.output, "the movie to write (a file; never one of the inputs)")->required();
  app.add_flag("-y,--force", o.force, "replace an existing file");
  // Builds a repeatable option that takes one value per occurrence. Because of that, each
  // occurrence appears once in parse_order and lines up with the next element of its vector.
  auto many = [&](const char* name, std::vector<std::string>& into, const char* help) {
    return app.add_option(name, into, help)->allow_extra_args(false)->multi_option_policy(
        CLI::MultiOptionPolicy::TakeAll);
  };
  o.set_track_o = many("--set-track", o.set_track,
                       "N=FILE: track N (0 to 6) becomes the sound of FILE (any sound file: WAV, FLAC, MP3, AAC, Opus ...), converted as vex "
                       "encode converts a sound file; it replaces the track or adds it");
  // Which codec each --set-track gets is worked out in CmdEdit from where this option stands among
  // the --set-track options, not from its value alone.
  o.codec_o = many("--audio-codec", o.codec,
                   "raw, delta or transform: the codec of the --set-track options that follow (a last one with none "
                   "following sets those before it that had none; default delta)")
                  ->check(CLI::IsMember({"raw", "delta", "transform"}));
  o.drop_track_o = many("--drop-track", o.drop_track, "N: remove track N");
  o.move_track_o = many("--move-track", o.move_track, "N=M: track N becomes track M (which must be free)");
  o.keep_tracks_o = many("--keep-tracks", o.keep_tracks, "LIST: keep only these tracks, such as 0,2");
  o.frames_o = many("--frames", o.frames,
                    "A-B: keep frames A to B (from 0, both kept; A- keeps A to the end); the first kept frame is "
                    "coded whole, so it shows on its own");
  o.from_o = app.add_option("--from", o.from, "SECONDS: keep the frames shown from this time on")
                 ->check(CLI::Range(0.0, 1e7));
  o.to_o = app.add_option("--to", o.to, "SECONDS: keep the frames shown before this time")->check(CLI::Range(0.0, 1e7));
  o.append_o = many("--append", o.append,
                    "OTHER.vxl: join another movie of the same picture size and frame rate after this one (sound "
                    "tracks matched by number, silence where one has none)");
  o.fps_o = app.add_option("--fps", o.fps, "frames per second; the sound keeps its own pace")
                ->check(CLI::Range(0.01, 1000.0));
  o.version_o = app.add_option("--version", o.version, "file version, 2 or 4 (pictures are coded again, exactly)")
                    ->check(CLI::IsMember({2, 4}));
  // These flags are stored nowhere. Only their place in parse_order matters, so when several
  // row-mode or ring flags are given, the last one applied wins.
  o.interlace_o = app.add_flag("--interlace", "show the pictures on every other line at twice their height");
  o.double_o = app.add_flag("--double", "show the pictures line-doubled at twice their height");
  o.plain_o = app.add_flag("--plain-rows", "show the pictures as stored");
  o.ring_o = app.add_flag("--ring", "add a ring frame so the movie loops seamlessly");
  o.no_ring_o = app.add_flag("--no-ring", "leave out the ring frame");
  app.add_option("--report", o.report, "how the report is written: text (default) or json")
      ->check(CLI::IsMember({"text", "json"}));
}

// Accepts a whole decimal number from 0 to 1000. It rejects an empty string, trailing characters
// ("3x"), and negative or larger values. The 0 to 6 limit is not checked here.
bool ParseTrack(const std::string& text, int* track) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 0 || v > 1000) return false;
  *track = static_cast<int>(v);
  return true;
}

// "N=REST".
bool ParseAssignment(const std::string& text, int* track, std::string* rest) {
  // Splits at the first '='. "1=a=b.wav" gives track 1 and the rest "a=b.wav". A missing left
  // number or an empty right side fails.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || !ParseTrack(text.substr(0, eq), track)) return false;
  *rest = text.substr(eq + 1);
  return !rest->empty();
}

// Parses "A-B" or "A-". A leading dash fails, as does no dash at all. "10-99" gives first 10 and
// last 99. "5-" gives first 5 with to_end set, leaving last untouched. Nothing here checks that A
// is not greater than B.
bool ParseFrames(const std::string& text, uint32_t* first, uint32_t* last, bool* to_end) {
  const size_t dash = text.find('-');
  if (dash == std::string::npos || dash == 0) return false;
  // "0" is accepted by direct comparison on either side of the dash, separately from whatever
  // ParseCount accepts.
  if (!ParseCount(text.substr(0, dash).c_str(), first) && text.substr(0, dash) != "0") return false;
  if (text.substr(0, dash) == "0") *first = 0;
  *to_end = dash + 1 == text.size();
  if (*to_end) return true;
  const std::string b = text.substr(dash + 1);
  if (b == "0") {
    *last = 0;
    return true;
  }
  return ParseCount(b.c_str(), last);
}

std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", c);
      out += e;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

void PrintReport(const std::string& out_name, const vexenc::EditPlan& plan, const vexenc::EditReport& r,
                 bool json) {
  // FramePeriod is in hundred-thousandths of a second, going by this division and the fps shown
  // below. For example, a period of 6667 for 150 frames gives about 10.0 s, and 100000 / 6667
  // gives about 15.0 fps.
  const double seconds = double(vexenc::FramePeriod(plan.frame_rate)) * r.frames / 100000;
  if (json) {
    std::printf("{\"output\": %s, \"frames\": %u, \"seconds\": %.3f, \"bytes\": %llu, \"input_bytes\": %llu,\n",
                JsonText(out_name).c_str(), r.frames, seconds, static_cast<unsigned long long>(r.bytes),
                static_cast<unsigned long long>(r.input_bytes));
    std::printf(" \"version\": %d, \"ring_frame\": %s, \"pictures\": %s, \"pictures_match\": %s,\n", plan.version,
                plan.ring ? "true" : "false", r.video_copied ? "\"copied\"" : "\"coded exactly\"",
                r.pictures_match ? "true" : "false");
    std::printf(" \"tracks\": [");
    for (size_t k = 0; k < r.tracks.size(); ++k) {
      const vexenc::EditTrackReport& t = r.tracks[k];
      std::printf("%s{\"index\": %d, \"format\": %s, \"origin\": %s, \"chunks_copied\": %llu, \"chunks_made\": %llu, "
                  "\"sound_exact\": %s, \"transform_joins\": %llu, \"seconds\": %.3f}",
                  k ? ", " : "", t.track, JsonText(vexenc::TrackFormatText(t.format)).c_str(),
                  JsonText(t.origin).c_str(), static_cast<unsigned long long>(t.chunks_copied),
                  static_cast<unsigned long long>(t.chunks_made), t.checked_exact ? "true" : "false",
                  static_cast<unsigned long long>(t.joins), t.seconds);
    }
    std::printf("],\n \"notes\": [");
    for (size_t k = 0; k < plan.notes.size(); ++k) std::printf("%s%s", k ? ", " : "", JsonText(plan.notes[k]).c_str());
    std::printf("]}\n");
    return;
  }
  std::printf("%s: %u frames, %.2f s at %.4g fps, version %d%s, %llu bytes (inputs %llu)\n", out_name.c_str(),
              r.frames, seconds, plan.frame_rate ? 100000.0 / vexenc::FramePeriod(plan.frame_rate) : 0.0, plan.version,
              plan.ring ? ", ring frame" : "", static_cast<unsigned long long>(r.bytes),
              static_cast<unsigned long long>(r.input_bytes));
  std::printf("pictures: %s; every frame checked: the same indices and palette\n",
              r.video_copied ? "copied byte for byte with their trees" : "coded again, index for index, new trees");
  for (const vexenc::EditTrackReport& t : r.tracks) {
    std::printf("track %d: %s, %s, %.2f s; chunks %llu copied, %llu made; sound checked exact", t.track,
                vexenc::TrackFormatText(t.format).c_str(), t.origin.c_str(), t.seconds,
                static_cast<unsigned long long>(t.chunks_copied), static_cast<unsigned long long>(t.chunks_made));
    // Transform-coded tracks are exact except at joins, where a cross-fade was made. This suffix
    // appears only when at least one join exists.
    if (t.joins) std::printf(" but for the cross-fade at %llu join%s", static_cast<unsigned long long>(t.joins),
                             t.joins == 1 ? "" : "s");
    std::printf("\n");
  }
  for (const std::string& n : plan.notes) std::printf("note: %s\n", n.c_str());
}

}  // namespace

// Validates every operation's syntax and every input path before the output is opened. It then
// opens the source, applies the operations to the plan in command-line order, writes with
// positioned writes and commits the file only after RunEdit succeeds. Usage errors return 2 and
// other failures return 1.
int CmdEdit(int argc, char** argv) {
  CLI::App app("A changed copy of a movie: sound tracks replaced, removed or renumbered, frames cut, movies joined, "
               "header settings changed, all in one call and in the order given. What is left alone keeps its coded "
               "bytes; pictures that must be coded again keep every palette index.",
               "vex edit");
  EditOptions o;
  AddOptions(app, o);
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  auto usage = [&app](const std::string& problem) {
    std::fprintf(stderr, "vex edit: %s\nRun '%s --help' for more.\n", problem.c_str(), app.get_name().c_str());
    return 2;
  };
  // The syntax of every operation first, before anything is read.
  std::vector<int> codecs(o.set_track.size(), -1);
  {
    // Each --set-track takes the latest --audio-codec before it. If the last --audio-codec comes
    // after the last --set-track, it also fills the earlier tracks that had none. For example,
    // "--set-track 1=a.wav --audio-codec raw" gives [raw]. "--set-track 1=a.wav --audio-codec raw
    // --set-track 2=b.wav" gives [delta, raw].
    int codec = -1;
    bool codec_last = false;
    size_t next_set = 0, next_codec = 0;
    for (const CLI::Option* option : app.parse_order()) {
      // The bounds checks keep the counters within their vectors even if parse_order lists an
      // option more often than it stored values.
      if (option == o.set_track_o && next_set < o.set_track.size()) {
        codecs[next_set++] = codec;
        codec_last = false;
      } else if (option == o.codec_o && next_codec < o.codec.size()) {
        const std::string& name = o.codec[next_codec++];
        codec = int(name == "raw" ? SoundCodec::kRaw : name == "transform" ? SoundCodec::kTransform : SoundCodec::kDelta);
        codec_last = true;
      }
    }
    for (int& c : codecs)
      if (c < 0) c = codec_last ? codec : int(SoundCodec::kDelta);
  }
  // Scratch variables reused by every parse below. Only success matters here; the values are
  // parsed again when the operations are applied.
  int track = 0;
  std::string rest;
  for (const std::string& s : o.set_track)
    if (!ParseAssignment(s, &track, &rest)) return usage("--set-track wants N=FILE, such as 1=speech.wav");
  // The right side of --move-track is parsed into the same scratch variable, only to check that it
  // is a track number.
  for (const std::string& s : o.move_track)
    if (!ParseAssignment(s, &track, &rest) || !ParseTrack(rest, &track))
      return usage("--move-track wants N=M, such as 2=1");
  for (const std::string& s : o.drop_track)
    if (!ParseTrack(s, &track)) return usage("--drop-track wants a track number, 0 to 6");
  std::vector<std::vector<int>> keep_lists;
  // Each --keep-tracks value is split at commas. An empty piece, as in "0,,2" or "0,", fails
  // because ParseTrack rejects an empty string.
  for (const std::string& s : o.keep_tracks) {
    std::vector<int> list;
    size_t at = 0;
    for (;;) {
      const size_t comma = s.find(',', at);
      if (!ParseTrack(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at), &track))
        return usage("--keep-tracks wants track numbers such as 0,2");
      list.push_back(track);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    keep_lists.push_back(list);
  }
  // Only the syntax is checked here. The frame numbers are checked against the movie when the cut
  // is applied.
  for (const std::string& s : o.frames) {
    uint32_t a = 0, b = 0;
    bool to_end = false;
    if (!ParseFrames(s, &a, &b, &to_end)) return usage("--frames wants A-B (or A-), such as 10-99");
  }
  // The --to after --from check applies only when both are given; either one alone is an
  // open-ended cut.
  if (o.from_o->count() && o.to_o->count() && o.to <= o.from) return usage("--to must come after --from");

  // Every file the edit reads goes into rules.inputs, so the output cannot be one of them. Each
  // must also pass FileProblem before anything is opened for writing.
  const std::string input = o.input;
  OutputRules rules;
  rules.force = o.force;
  rules.inputs = {input};
  for (const std::string& a : o.append) rules.inputs.push_back(a);
  for (const std::string& s : o.set_track) {
    // The result is ignored because every --set-track value already passed this parse above.
    ParseAssignment(s, &track, &rest);
    rules.inputs.push_back(rest);
  }
  for (const std::string& path : rules.inputs) {
    const std::string why = FileProblem(path);
    if (!why.empty()) return ToolError(path, why);
  }
  OutputFile output;
  if (!output.Open(o.output, rules)) return 1;
  // A stream is refused because the write callback below writes at absolute offsets with pwrite.
  if (!output.seekable()) return ToolError(o.output, "vex edit writes a file, not a stream");

  std::string why;
  vexenc::EditSource source;
  if (!vexenc::OpenEditSource(input, &source, &why)) return ToolError("edit", why);
  // The plan starts as a copy of what the source holds. Each operation below changes it in turn,
  // so a later one sees the result of the earlier ones. For example, --frames after --append
  // counts frames of the joined movie.
  vexenc::EditPlan plan = vexenc::PlanFor(source);
  size_t next_set = 0, next_drop = 0, next_move = 0, next_keep = 0, next_frames = 0, next_append = 0;
  // Set by the first --from or --to that is reached, so the pair makes a single cut and the second
  // option is then ignored.
  bool cut_by_time = false;
  auto fail = [&input](const std::string& reason) { return ToolError(input, reason); };
  for (const CLI::Option* option : app.parse_order()) {
    bool ok = true;
    if (option == o.set_track_o && next_set < o.set_track.size()) {
      ParseAssignment(o.set_track[next_set], &track, &rest);
      // Only --set-track is limited to 0 to 6 here. The other track operations leave range checks
      // to the edit functions.
      if (track > 6) return fail("track " + std::to_string(track) + " does not exist: tracks are numbered 0 to 6");
      vexenc::SoundTrack sound;
      sound.codec = static_cast<SoundCodec>(codecs[next_set]);
      // The sound file is read and converted before the plan changes. The transform flag tells
      // ReadSound the sound is meant for the transform codec.
      if (!vexenc::ReadSound(rest, sound.codec == SoundCodec::kTransform, &sound, &why)) return ToolError(rest, why);
      ok = vexenc::EditSetTrack(&plan, track, std::move(sound), rest, &why);
      ++next_set;
    } else if (option == o.drop_track_o && next_drop < o.drop_track.size()) {
      ParseTrack(o.drop_track[next_drop++], &track);
      ok = vexenc::EditDropTrack(&plan, track, &why);
    } else if (option == o.move_track_o && next_move < o.move_track.size()) {
      int to = 0;
      ParseAssignment(o.move_track[next_move++], &track, &rest);
      ParseTrack(rest, &to);
      ok = vexenc::EditMoveTrack(&plan, track, to, &why);
    } else if (option == o.keep_tracks_o && next_keep < keep_lists.size()) {
      ok = vexenc::EditKeepTracks(&plan, keep_lists[next_keep++], &why);
    } else if (option == o.frames_o && next_frames < o.frames.size()) {
      uint32_t a = 0, b = 0;
      bool to_end = false;
      ParseFrames(o.frames[next_frames++], &a, &b, &to_end);
      // "A-" runs to the last frame of the plan as it stands now, after any earlier cuts or
      // appends.
      if (to_end) b = static_cast<uint32_t>(plan.frames.size()) - 1;
      ok = vexenc::EditCutFrames(&plan, a, b, &why);
    } else if ((option == o.from_o || option == o.to_o) && !cut_by_time) {
      // --from and --to make one cut, where the first of them stands.
      cut_by_time = true;
      // When only one of --from and --to was given, the other is sent as 0 or -1 (no end).
      ok = vexenc::EditCutTime(&plan, o.from_o->count() ? o.from : 0, o.to_o->count() ? o.to : -1, &why);
    } else if (option == o.append_o && next_append < o.append.size()) {
      vexenc::EditSource other;
      // The appended movie is opened only when its turn comes. The && skips EditAppend if opening
      // fails, and why then holds the open error.
      ok = vexenc::OpenEditSource(o.append[next_append++], &other, &why) && vexenc::EditAppend(&plan, other, &why);
    } else if (option == o.fps_o) {
      ok = vexenc::EditSetFrameRate(&plan, o.fps, &why);
    } else if (option == o.version_o) {
      ok = vexenc::EditSetVersion(&plan, o.version, &why);
    } else if (option == o.interlace_o) {
      vexenc::EditSetRowMode(&plan, kHeaderInterlaced);
    } else if (option == o.double_o) {
      vexenc::EditSetRowMode(&plan, kHeaderDoubled);
    } else if (option == o.plain_o) {
      vexenc::EditSetRowMode(&plan, 0);
    } else if (option == o.ring_o) {
      vexenc::EditSetRing(&plan, true);
    } else if (option == o.no_ring_o) {
      vexenc::EditSetRing(&plan, false);
    }
    // The first failing operation ends the command with its reason, and the output file is never
    // committed.
    if (!ok) return fail(why);
  }

  vextools::ProgressLine bar;
  const int fd = output.fd();
  // Writes all bytes at the given offset. It retries after EINTR and continues after a partial
  // write from where it stopped. A zero-byte write is recorded as EIO so that OutputFile has an
  // error to report.
  const vexenc::MovieWriteAt write = [&output, fd](uint64_t at, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t put = ::pwrite(fd, data, size, static_cast<off_t>(at));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        output.NoteWriteError(put < 0 ? errno : EIO);
        return false;
      }
      data += put;
      at += static_cast<uint64_t>(put);
      size -= static_cast<size_t>(put);
    }
    return true;
  };
  vexenc::EditReport report;
  // Progress is labelled in frames only when the stage has more than one step.
  const bool done = vexenc::RunEdit(plan, write, fd, &report, &why, [&bar](const char* stage, uint64_t d, uint64_t t) {
    bar(stage, d, t, t > 1 ? "frames" : "");
  });
  bar.Finish();
  if (!done) {
    // This reason is matched as exact text. The write error was already recorded by the callback,
    // so Commit reports it instead of the generic reason.
    if (why == "writing the movie failed") {
      output.Commit();  // says why the write failed and removes the file
      return 1;
    }
    return fail(why);
  }
  // The report is printed only once the file has its name, so a failed commit prints no report.
  if (!output.Commit()) return 1;
  PrintReport(o.output, plan, report, o.report == "json");
  return 0;
}
