// vex audio FILE --track T -o OUT.wav: a track's decoded sound for frames
// 0 .. FrameCount-1 (the ring frame excluded) as a PCM WAV file in the track's
// own format; transform tracks are 16-bit and every block is written whole.
// The sound is written as it is decoded, never held whole.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vex/chunk_sound.h>
#include <vex/vex.h>

#include "vex/tool_common.h"

namespace {

// The largest data chunk a WAV file can describe, kept even so the padded
// RIFF size still fits.
constexpr uint64_t kMaxWavData = 0xFFFFFF00u - 64;
// The size fields of a WAV written to a pipe whose length is not known in advance.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

void PutLe(uint8_t* out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = uint8_t(v >> (8 * i));
}

// A canonical 44-byte RIFF/WAVE header for PCM.
void WavHeader(uint8_t h[44], uint32_t rate, uint32_t channels, uint32_t bits, uint32_t dataBytes) {
  const uint32_t align = channels * bits / 8;
  std::memcpy(h, "RIFF", 4);
  PutLe(h + 4, dataBytes == kUnknownSize ? kUnknownSize : 36 + dataBytes + (dataBytes & 1), 4);
  std::memcpy(h + 8, "WAVEfmt ", 8);
  PutLe(h + 16, 16, 4);
  PutLe(h + 20, 1, 2);  // PCM
  PutLe(h + 22, channels, 2);
  PutLe(h + 24, rate, 4);
  PutLe(h + 28, rate * align, 4);
  PutLe(h + 32, align, 2);
  PutLe(h + 34, bits, 2);
  std::memcpy(h + 36, "data", 4);
  PutLe(h + 40, dataBytes, 4);
}

// The header for a track's AudioFormat word, in the format its sound is decoded to.
void FormatHeader(uint8_t h[44], uint32_t format, uint32_t dataBytes) {
  WavHeader(h, format & kAudioRateMask, (format & kAudioStereo) ? 2 : 1, AudioFormatIs16Bit(format) ? 16 : 8,
            dataBytes);
}

// One pass over the track's chunks. Whole sample frames are handed to `sink`
// as they are decoded (a track cut mid-sample, broken data, still makes a
// well-formed file). Returns the status; *dataBytes gets the sound's size.
struct TrackPass {
  const std::string& path;
  int track;
  bool warn;  // damage warnings: only on the pass the user sees
};

int DecodeTrack(const TrackPass& pass, uint64_t* dataBytes,
                const std::function<bool(const uint8_t*, size_t)>& sink, uint32_t* format) {
  Vex* vex = OpenMovieForTool(pass.path.c_str(), 0);
  if (!vex) return 1;
  const int t = pass.track;
  *format = vex->AudioFormat[t];
  // Bounded by the movie's own frame period and sound lead, as playback bounds it.
  VexChunkSound* decoder = VexTrackPlayable(*format) ? VexChunkSoundOpen(vex, t) : nullptr;
  if (!decoder) {
    VexClose(vex);
    return ToolError(pass.path, "track " + std::to_string(t) + " is not present");
  }
  const size_t align = VexChunkSoundChannels(decoder) * (VexChunkSoundBits(decoder) / 8);
  std::vector<uint8_t> pcm;
  uint64_t total = 0;
  int status = 0;
  for (uint32_t i = 0; i < vex->FrameCount && status == 0; ++i) {
    if (i > 0) VexAdvanceFrame(vex);
    if (vex->ReadFailed) {
      status = ToolError(pass.path, "the movie is cut short at frame " + std::to_string(i));
      break;
    }
    // No picture target and no sound device: this only steps the frame, and
    // lets the library say whether its data was damaged.
    VexDecodeFrame(vex);
    const uint8_t* chunkPcm = nullptr;
    size_t chunkPcmBytes = 0;
    const uint32_t soundDamage =
        VexChunkSoundDecode(decoder, vex->AudioChunk[t], vex->AudioChunkBytes[t], &chunkPcm, &chunkPcmBytes);
    pcm.insert(pcm.end(), chunkPcm, chunkPcm + chunkPcmBytes);
    if (pass.warn) WarnIfDamaged(vex, pass.path.c_str(), i, soundDamage);
    const size_t whole = pcm.size() / align * align;
    total += whole;
    if (total > kMaxWavData) {
      status = ToolError(pass.path, "track " + std::to_string(t) + " holds more sound than a WAV file can");
      break;
    }
    if (whole && sink && !sink(pcm.data(), whole)) status = 1;
    pcm.erase(pcm.begin(), pcm.begin() + static_cast<std::ptrdiff_t>(whole));
    Progress(pass.path.c_str(), i + 1, vex->FrameCount);
  }
  Progress(pass.path.c_str(), 0, 0);
  VexChunkSoundClose(decoder);
  VexClose(vex);
  *dataBytes = total;
  return status;
}

}  // namespace

int CmdAudio(int argc, char** argv) {
  std::string path, outPath;
  int track = -1;
  bool force = false;
  CLI::App app("A sound track's decoded sound as a PCM WAV file in the track's own format.", "vex audio");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_option("--track", track, "the track, 0 to 6")->required()->check(CLI::Range(0, 6));
  app.add_option("-o,--output", outPath, "the WAV file, or - for standard output")->required();
  app.add_flag("-y,--force", force, "replace an existing file");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);

  OutputRules rules;
  rules.allowStdout = true;
  rules.force = force;
  rules.inputs = {path};
  OutputFile out;
  if (!out.Open(outPath, rules)) return 1;

  uint32_t format = 0;
  uint64_t dataBytes = kUnknownSize;
  // A WAV going to a pipe cannot have its sizes patched afterwards: when the
  // movie can be read twice, a first pass measures the sound so the header is
  // right from the start; otherwise the sizes say "unknown", as is usual for
  // streamed WAV.
  if (!out.seekable() && InputSeekable(path)) {
    status = DecodeTrack({path, track, false}, &dataBytes, nullptr, &format);
    if (status != 0) return status;
  }
  bool headerWritten = false;
  bool writeFailed = false;
  auto sink = [&](const uint8_t* data, size_t bytes) {
    if (!headerWritten) {
      // The format is known only once the movie is open.
      uint8_t header[44];
      FormatHeader(header, format, uint32_t(dataBytes));
      headerWritten = true;
      if (!out.Write(header, sizeof header)) return !(writeFailed = true);
    }
    return !(writeFailed = !out.Write(data, bytes));
  };
  uint64_t written = 0;
  status = DecodeTrack({path, track, true}, &written, sink, &format);
  if (status != 0) {
    // Commit reports the write's own reason and removes the temporary file.
    if (writeFailed) out.Commit();
    return status;  // otherwise `out` removes its temporary file as it goes
  }
  if (dataBytes != kUnknownSize && written != dataBytes) {
    return ToolError(path, "the movie changed while it was read");
  }
  // An empty track still makes a file with a header.
  if (!headerWritten) sink(nullptr, 0);
  if (written & 1) {
    const uint8_t pad = 0;  // RIFF chunks are word-aligned
    out.Write(&pad, 1);
  }
  if (out.seekable()) {
    uint8_t header[44];
    FormatHeader(header, format, uint32_t(written));
    if (std::fflush(out.file()) != 0 || std::fseek(out.file(), 0, SEEK_SET) != 0) out.NoteWriteError(errno);
    out.Write(header, sizeof header);
  }
  return out.Commit() ? 0 : 1;
}
