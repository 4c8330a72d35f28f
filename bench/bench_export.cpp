// Export speed against decode speed: `vex export` to .y4m and lossless .mkv
// beside `vex framemd5` on the same 640x480 movie, both in-process through the
// tool's own commands. The counters y4m_ratio and mkv_ratio are export time over
// framemd5 time (1.0 = as fast as decoding and hashing the pictures).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "writer/audio_encoder.h"
#include "writer/video_encoder.h"

int CmdExport(int argc, char** argv);
int CmdFrameMd5(int argc, char** argv);

namespace {

// 60 frames of 640x480 at 15 fps: drifting bands with noise and a moving block,
// palette changes, a 22050 Hz 16-bit stereo delta track.
const std::string& Movie() {
  static std::string path;
  if (!path.empty()) return path;
  const uint32_t w = 640, h = 480, frames = 60;
  std::mt19937 rng(3);
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (auto& c : palette) c = static_cast<uint8_t>(rng() & 0xFC);
  for (uint32_t f = 0; f < frames; ++f) {
    if (f % 20 == 10) for (int i = 0; i < 96; ++i) palette[i] = static_cast<uint8_t>(rng() & 0xFC);
    vexw::Picture p;
    p.width = w;
    p.height = h;
    p.palette = palette;
    p.pixels.resize(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t v = uint8_t((x / 8 + y / 6 + f * 2) % 48);
        if ((x * 13 + y * 7 + f * 5) % 29 == 0) v = uint8_t(rng() % 200);
        if (x / 64 == f % 10 && y > 100 && y < 300) v = uint8_t(200 + (x + y) % 50);
        p.pixels[size_t(y) * w + x] = v;
      }
    pictures.push_back(std::move(p));
  }
  vexw::EncodeOptions options;
  options.version = 4;
  options.frame_rate = -6667;
  std::vector<uint8_t> pcm(size_t(22050) * 4 * 4);
  for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const int16_t s = int16_t(std::sin(i * 0.001) * 9000);
    pcm[i] = uint8_t(s & 0xFF);
    pcm[i + 1] = uint8_t((s >> 8) & 0xFF);
  }
  vexw::AudioTrackInput& track = options.tracks[0];
  track.format = vexw::AudioFormatWord(22050, true, true, true);
  track.lead = 8820;
  for (auto& piece : vexw::SplitPcmByFrame(pcm, 22050 * 4, 6667, frames, 4)) {
    std::vector<uint8_t> body;
    vexw::DeltaAudioBody(piece, true, true, &body);
    track.chunks.push_back(body);
  }
  std::vector<uint8_t> movie;
  std::string error;
  if (!vexw::EncodePictures(pictures, options, &movie, &error)) {
    std::fprintf(stderr, "bench_export: %s\n", error.c_str());
    std::abort();
  }
  char name[] = "/tmp/vex-bench-export-XXXXXX";
  int fd = ::mkstemp(name);
  if (fd < 0 || ::write(fd, movie.data(), movie.size()) != static_cast<ssize_t>(movie.size())) std::abort();
  ::close(fd);
  path = name;
  std::atexit([] { ::unlink(path.c_str()); });
  return path;
}

// Runs a command with its standard output sent to /dev/null; returns seconds.
double Timed(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  const auto start = std::chrono::steady_clock::now();
  const int status = command(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null);
  if (status != 0) std::abort();
  return secs;
}

// Outputs go to /dev/null (a device, written as a stream): the figure is the
// export's own work, not the disk's.
void ExportVsFrameMd5(benchmark::State& state) {
  const std::string movie = Movie();
  double md5 = 0, y4m = 0, mkv = 0;
  for (auto _ : state) {
    md5 += Timed(CmdFrameMd5, {"framemd5", movie});
    y4m += Timed(CmdExport, {"export", movie, "-o", "/dev/null", "--format", "y4m"});
    mkv += Timed(CmdExport, {"export", movie, "-o", "/dev/null", "--format", "mkv"});
    state.SetIterationTime(y4m + mkv + md5);
  }
  const double frames = 60.0 * state.iterations();
  state.counters["framemd5_fps"] = frames / md5;
  state.counters["y4m_fps"] = frames / y4m;
  state.counters["mkv_fps"] = frames / mkv;
  state.counters["y4m_ratio"] = y4m / md5;
  state.counters["mkv_ratio"] = mkv / md5;
}
BENCHMARK(ExportVsFrameMd5)->Name("ExportVsFrameMd5/640x480")->UseManualTime()->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
