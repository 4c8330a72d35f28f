// vex thumbnail FILE OUT.png [--size N] [--frame K]: one frame of the movie,
// scaled down to fit N x N, for file managers' previews. Without --frame the
// frame is chosen: many movies open on black or on a title, so a handful of
// frames between a tenth and a third of the way in are scored by how much
// picture they hold and the best is taken. Frames depend on the ones before,
// so the choice decodes (without converting pixels) up to the last candidate
// and never further; the candidates come in order, so each seek goes on from
// the one before.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <vex/decoder.h>

#include "vex/png_file.h"
#include "vex/tool_common.h"

namespace {

// How much of a picture there is to see: the spread of its brightness, plus a
// little for being neither black nor white, so a flat frame loses to any
// frame with content and a black one to everything. Sampled on a grid of at
// most 64 x 64 points: enough to tell black from content, and cheap.
// *spread is that spread alone.
double PictureScore(const uint8_t* rgb, uint32_t width, uint32_t height, double* spread) {
  const uint32_t stepX = std::max(1u, width / 64), stepY = std::max(1u, height / 64);
  double sum = 0, squares = 0;
  uint32_t count = 0;
  for (uint32_t y = stepY / 2; y < height; y += stepY) {
    const uint8_t* row = rgb + static_cast<size_t>(y) * width * 3;
    for (uint32_t x = stepX / 2; x < width; x += stepX) {
      const uint8_t* p = row + static_cast<size_t>(x) * 3;
      const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      sum += luma;
      squares += luma * luma;
      ++count;
    }
  }
  *spread = 0;
  if (count == 0) return 0;
  const double mean = sum / count;
  *spread = std::sqrt(std::max(0.0, squares / count - mean * mean));
  return *spread + 0.1 * std::min(mean, 255 - mean);
}

// The frames worth a look, in increasing order: up to five spread evenly from
// a tenth to a third of the way in.
std::vector<uint32_t> Candidates(uint32_t frameCount) {
  const uint32_t first = frameCount / 10;
  const uint32_t last = std::max(first, static_cast<uint32_t>(uint64_t{frameCount} / 3));
  std::vector<uint32_t> frames;
  for (uint32_t i = 0; i < 5; ++i) {
    const uint32_t f = std::min(frameCount - 1, first + static_cast<uint32_t>(uint64_t{last - first} * i / 4));
    if (frames.empty() || frames.back() != f) frames.push_back(f);
  }
  return frames;
}

// Later frames, looked at only when every candidate was flat (a long dark
// opening): half-way, three quarters and the last.
std::vector<uint32_t> LaterCandidates(uint32_t frameCount, uint32_t after) {
  std::vector<uint32_t> frames;
  for (uint32_t f : {frameCount / 2, static_cast<uint32_t>(uint64_t{frameCount} * 3 / 4), frameCount - 1}) {
    if (f > after && (frames.empty() || frames.back() != f)) frames.push_back(f);
  }
  return frames;
}

// Linear light from 8-bit sRGB, and back, so that averaging mixes light as
// the eye sees it (a fine black-and-white pattern becomes mid-grey, not dark).
float ToLinear(uint8_t v) {
  const double c = v / 255.0;
  return static_cast<float>(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
}

uint8_t FromLinear(float v) {
  const double c = std::clamp(static_cast<double>(v), 0.0, 1.0);
  const double s = c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
  return static_cast<uint8_t>(std::lround(s * 255));
}

// For each of `to` output positions, the source positions it covers out of
// `from` and how much of each (an area average: every source pixel counts by
// the part of it that falls in the output pixel).
struct Tap {
  uint32_t source;
  float weight;
};
std::vector<std::vector<Tap>> AreaTaps(uint32_t from, uint32_t to) {
  std::vector<std::vector<Tap>> taps(to);
  const double scale = static_cast<double>(from) / to;
  for (uint32_t o = 0; o < to; ++o) {
    const double begin = o * scale, end = (o + 1) * scale;
    for (uint32_t s = static_cast<uint32_t>(begin); s < from && s < end; ++s) {
      const double covered = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
      if (covered > 0) taps[o].push_back({s, static_cast<float>(covered / scale)});
    }
  }
  return taps;
}

// The picture scaled to outW x outH (both no larger than the picture).
std::vector<uint8_t> ScaleDown(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height, uint32_t outW,
                               uint32_t outH) {
  float linear[256];
  for (int i = 0; i < 256; ++i) linear[i] = ToLinear(static_cast<uint8_t>(i));
  const auto across = AreaTaps(width, outW), down = AreaTaps(height, outH);
  // Rows first: height x outW, in linear light.
  std::vector<float> narrow(static_cast<size_t>(height) * outW * 3, 0.0f);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = rgb.data() + static_cast<size_t>(y) * width * 3;
    float* out = narrow.data() + static_cast<size_t>(y) * outW * 3;
    for (uint32_t x = 0; x < outW; ++x) {
      for (const Tap& t : across[x]) {
        for (int c = 0; c < 3; ++c) out[3 * x + c] += t.weight * linear[in[3 * t.source + c]];
      }
    }
  }
  std::vector<uint8_t> result(static_cast<size_t>(outW) * outH * 3);
  std::vector<float> sum(static_cast<size_t>(outW) * 3);
  for (uint32_t y = 0; y < outH; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (const Tap& t : down[y]) {
      const float* in = narrow.data() + static_cast<size_t>(t.source) * outW * 3;
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += t.weight * in[i];
    }
    uint8_t* out = result.data() + static_cast<size_t>(y) * outW * 3;
    for (size_t i = 0; i < sum.size(); ++i) out[i] = FromLinear(sum[i]);
  }
  return result;
}

// The thumbnail's size: the longer side at most `limit`, the shape kept, never enlarged.
void FitInside(uint32_t width, uint32_t height, uint32_t limit, uint32_t* outW, uint32_t* outH) {
  *outW = width;
  *outH = height;
  const uint32_t longer = std::max(width, height);
  if (longer <= limit) return;
  auto scaled = [&](uint32_t side) {
    return std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{side} * limit + longer / 2) / longer));
  };
  *outW = width >= height ? limit : scaled(width);
  *outH = height > width ? limit : scaled(height);
}

// The reason a user needs for a failed open: the file system's words where it
// knows better than the library (a missing file, a folder).
std::string OpenFailure(const std::string& path, int status, const char* reason) {
  const std::string problem = FileProblem(path);
  if (status == VEX_ERR_OPEN && !problem.empty()) return problem;
  return *reason ? reason : vex_strerror(status);
}

struct Picture {
  uint32_t frame = 0;
  double score = -1;
  double spread = 0;
  bool damaged = false;
  std::vector<uint8_t> rgb;
};

// Decodes frame `frame` into *picture. The status of the seek or of the
// decode (VEX_ERR_DAMAGED still gives the picture).
int TakeFrame(vex_decoder* dec, uint32_t frame, const vex_info& info, Picture* picture) {
  int status = vex_decoder_seek(dec, frame);
  if (status != VEX_OK) return status;
  picture->rgb.resize(static_cast<size_t>(info.width) * info.height * 3);
  vex_frame shown;
  status = vex_decoder_next_frame(dec, picture->rgb.data(), static_cast<ptrdiff_t>(info.width) * 3,
                                  VEX_PIXEL_RGB24, &shown);
  if (status != VEX_OK && status != VEX_ERR_DAMAGED) return status;
  picture->frame = frame;
  picture->damaged = status == VEX_ERR_DAMAGED;
  picture->score = PictureScore(picture->rgb.data(), info.width, info.height, &picture->spread);
  // A damaged frame shows leftovers of the one before: any whole frame is better.
  if (picture->damaged) picture->score *= 0.5;
  return status;
}

// The most telling frame among the candidates. False with the reason when not
// even one of them could be decoded.
bool ChooseFrame(vex_decoder* dec, const vex_info& info, Picture* best, std::string* why) {
  Picture trial;
  int failure = VEX_OK;
  auto look = [&](const std::vector<uint32_t>& frames) {
    for (uint32_t f : frames) {
      const int status = TakeFrame(dec, f, info, &trial);
      if (status != VEX_OK && status != VEX_ERR_DAMAGED) {
        failure = status;  // a movie cut short: nothing after this frame can be reached
        return;
      }
      if (trial.score > best->score) std::swap(*best, trial);
    }
  };
  std::vector<uint32_t> frames = Candidates(info.frame_count);
  look(frames);
  // Less than one step of brightness between its parts: a flat picture, worth no preview.
  if (failure == VEX_OK && best->spread < 1.0) look(LaterCandidates(info.frame_count, frames.back()));
  if (best->score < 0) {
    // The movie is cut before every candidate: its first frame is whole (it opened).
    const int status = TakeFrame(dec, 0, info, best);
    if (status != VEX_OK && status != VEX_ERR_DAMAGED) {
      *why = vex_strerror(failure != VEX_OK ? failure : status);
      return false;
    }
  }
  return true;
}

}  // namespace

int CmdThumbnail(int argc, char** argv) {
  std::string path, outPath;
  uint32_t size = 256, frame = 0;
  bool force = false, verbose = false;
  CLI::App app(
      "A representative frame of the movie as a PNG picture, scaled down so that its longer side is at most SIZE: "
      "for file managers' previews. Without --frame, a frame with content is chosen from between a tenth and a "
      "third of the way in.",
      "vex thumbnail");
  app.add_option("file", path, "the movie, or - for standard input")->required();
  app.add_option("output", outPath, "the PNG file, or - for standard output")->required();
  app.add_option("-s,--size", size, "the longer side's largest length in pixels (default 256); never enlarged")
      ->check(CLI::Range(1, 65536));
  CLI::Option* frameOption = app.add_option("--frame", frame, "take this frame (0 is the first) instead");
  app.add_flag("-v,--verbose", verbose, "say on standard error which frame was taken");
  app.add_flag("-y,--force", force, "replace an existing file");
  int status = 0;
  if (!ParseCommandLine(app, argc, argv, &status)) return status;
  path = InputPath(path);
#ifndef VEX_HAVE_PNG
  return ToolError(path, "this vex was built without PNG support");
#else
  vex_open_options options = vex_open_options_default();
  vex_decoder* dec = nullptr;
  char reason[256] = "";
  status = vex_decoder_open_file(&dec, path.c_str(), &options, reason, sizeof reason);
  if (status != VEX_OK) return ToolError(path, OpenFailure(path, status, reason));
  vex_info info;
  if (vex_decoder_info(dec, &info) != VEX_OK || info.frame_count == 0) {
    vex_decoder_close(dec);
    return ToolError(path, "the movie has no frames");
  }
  Picture picture;
  std::string why;
  bool taken = false;
  if (frameOption->count() > 0) {
    if (frame >= info.frame_count) {
      vex_decoder_close(dec);
      return ToolError(path, "has no frame " + std::to_string(frame) + " (its frames are 0 to " +
                                 std::to_string(info.frame_count - 1) + ")");
    }
    status = TakeFrame(dec, frame, info, &picture);
    taken = status == VEX_OK || status == VEX_ERR_DAMAGED;
    if (!taken) why = vex_strerror(status);
  } else {
    taken = ChooseFrame(dec, info, &picture, &why);
  }
  vex_decoder_close(dec);
  if (!taken) return ToolError(path, why);
  if (picture.damaged) {
    std::fprintf(stderr, "vex: %s: warning: frame %u is damaged; what it holds is shown as far as it goes\n",
                 path.c_str(), picture.frame);
  }
  uint32_t outW = 0, outH = 0;
  FitInside(info.width, info.height, size, &outW, &outH);
  if (outW != info.width || outH != info.height) {
    picture.rgb = ScaleDown(picture.rgb, info.width, info.height, outW, outH);
  }
  if (verbose) {
    std::fprintf(stderr, "frame %u of %u (%ux%u picture, %ux%u thumbnail)\n", picture.frame, info.frame_count,
                 info.width, info.height, outW, outH);
  }
  OutputRules rules;
  rules.allowStdout = true;
  rules.force = force;
  rules.inputs = {path};
  // File managers keep thumbnails in a cache they refill; a sync for each
  // would slow a folder of movies for nothing.
  rules.durable = false;
  return WritePngFile(outPath, rules, outW, outH, picture.rgb.data()) ? 0 : 1;
#endif
}
