// What the player costs while it plays: the realistic 640x480 movie at 15
// frames per second with a 22050 Hz 16-bit stereo track, played by bin/vexply
// headless (the dummy video and sound drivers) for a stretch of seconds.
//
// The player runs as a child process, as a user runs it. After a settling
// second the benchmark samples the child's CPU time (what the scheduler
// counts for each thread, to the nanosecond, from /proc) and its context
// switches over the stretch; the share
// of one core and the wakeups per second are what an idle desktop pays for
// a movie that plays. Arg: seconds measured. VEX_BENCH_PLAYER names another
// player program to measure (an older build, say) on the same movie.
//
// cpu_pct        CPU time over wall time, in percent of one core
// main_cpu_pct   the same for the thread that runs the playback loop
// wakeups/s      voluntary context switches of all the player's threads
// main_wakeups/s those of the thread that runs the playback loop
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "realistic_movie.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/video_encoder.h"

namespace {

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr int kFrames = 150;           // ten seconds, played in a loop
constexpr int32_t kFrameRate = -6667;  // 15 frames per second, in 10 us units
constexpr uint32_t kSoundRate = 22050;

// Removes the movie when the benchmark program ends.
struct TempFile {
  std::string path;
  ~TempFile() {
    if (!path.empty()) std::remove(path.c_str());
  }
};

// The movie file, made once per process; empty when the writer refused.
const std::string& MovieFile() {
  static TempFile file;
  static std::string path = [] {
    std::vector<vexw::Picture> pictures;
    for (int f = 0; f < kFrames; ++f) pictures.push_back(vexbench::RealisticPicture(kWidth, kHeight, f, kFrames));
    // Two tones that drift apart and some hiss: the delta coder gets real work.
    const uint32_t period = static_cast<uint32_t>(-kFrameRate);
    const uint32_t bytesPerSecond = kSoundRate * 4;
    const uint32_t lead = bytesPerSecond / 4;
    const uint64_t sampleFrames = uint64_t{kSoundRate} * period * kFrames / 100000 + lead / 4;
    std::vector<uint8_t> pcm(sampleFrames * 4);
    uint32_t noise = 1;
    for (uint64_t i = 0; i < sampleFrames; ++i) {
      const double t = double(i) / kSoundRate;
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (double(noise >> 16) / 65536.0 - 0.5) * 600;
      const int16_t l = static_cast<int16_t>(6000 * std::sin(6.2832 * 220 * t) + hiss);
      const int16_t r = static_cast<int16_t>(6000 * std::sin(6.2832 * (330 + 5 * t) * t) + hiss);
      pcm[4 * i + 0] = static_cast<uint8_t>(l);
      pcm[4 * i + 1] = static_cast<uint8_t>(uint16_t(l) >> 8);
      pcm[4 * i + 2] = static_cast<uint8_t>(r);
      pcm[4 * i + 3] = static_cast<uint8_t>(uint16_t(r) >> 8);
    }
    vexw::EncodeOptions options;
    options.frame_rate = kFrameRate;
    vexw::AudioTrackInput& track = options.tracks[0];
    track.format = vexw::AudioFormatWord(kSoundRate, true, true, true);
    track.lead = lead;
    track.chunks.assign(kFrames, std::nullopt);
    // Frame i carries the lead plus the sound due by the end of frame i.
    uint64_t next = 0;
    for (int i = 0; i < kFrames; ++i) {
      uint64_t end = (lead + uint64_t{bytesPerSecond} * period * (i + 1) / 100000) / 4;
      if (i + 1 == kFrames || end > sampleFrames) end = sampleFrames;
      if (end <= next) continue;
      std::vector<uint8_t> piece(pcm.begin() + next * 4, pcm.begin() + end * 4);
      std::vector<uint8_t> body;
      if (!vexw::DeltaAudioBody(piece, true, true, &body)) return std::string();
      track.chunks[i] = std::move(body);
      next = end;
    }
    std::vector<uint8_t> movie;
    std::string error;
    if (!vexw::EncodePictures(pictures, options, &movie, &error)) {
      std::fprintf(stderr, "bench_player: %s\n", error.c_str());
      return std::string();
    }
    std::string p = "/tmp/bench_player_" + std::to_string(::getpid()) + ".vxl";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return std::string();
    const bool ok = std::fwrite(movie.data(), 1, movie.size(), f) == movie.size();
    file.path = p;
    if (std::fclose(f) != 0 || !ok) return std::string();
    return p;
  }();
  return path;
}

struct Sample {
  double cpuSeconds = 0, mainCpuSeconds = 0;
  uint64_t switches = 0, mainSwitches = 0;
  bool ok = false;
};

uint64_t Field(const std::string& status, const char* key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 10);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Nanoseconds a task has run (the first figure of its schedstat), in seconds;
// negative when it cannot be read. Exact where utime and stime come in ticks.
double RunSeconds(const std::string& schedstatPath) {
  const std::string text = ReadAll(schedstatPath);
  if (text.empty()) return -1;
  return double(std::strtoull(text.c_str(), nullptr, 10)) * 1e-9;
}

// The child's CPU time (its live threads, and the main thread's) and voluntary switches.
Sample Take(pid_t pid) {
  Sample s;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(tasks.c_str());
  if (!d) return s;
  bool main = false;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const double run = RunSeconds(tasks + "/" + e->d_name + "/schedstat");
    const uint64_t n = Field(ReadAll(tasks + "/" + e->d_name + "/status"), "voluntary_ctxt_switches:");
    if (run < 0) continue;  // a thread that ended just now
    s.cpuSeconds += run;
    s.switches += n;
    if (std::to_string(pid) == e->d_name) {
      s.mainCpuSeconds = run;
      s.mainSwitches = n;
      main = true;
    }
  }
  closedir(d);
  s.ok = main;
  return s;
}

void BM_PlayerIdle(benchmark::State& state) {
  const std::string& movie = MovieFile();
  if (movie.empty()) {
    state.SkipWithError("could not make the movie");
    return;
  }
  const double seconds = double(state.range(0));
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("SDL_VIDEODRIVER", "dummy", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      execl(getenv("VEX_BENCH_PLAYER") ? getenv("VEX_BENCH_PLAYER") : VEX_PLAYER_PATH, "vexply", movie.c_str(), "/l", static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid < 0) {
      state.SkipWithError("fork failed");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Sample a = Take(pid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const Sample b = Take(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!a.ok || !b.ok) {
      state.SkipWithError("the player ended early");
      return;
    }
    state.SetIterationTime(wall);
    state.counters["cpu_pct"] = 100.0 * (b.cpuSeconds - a.cpuSeconds) / wall;
    state.counters["main_cpu_pct"] = 100.0 * (b.mainCpuSeconds - a.mainCpuSeconds) / wall;
    state.counters["wakeups/s"] = double(b.switches - a.switches) / wall;
    state.counters["main_wakeups/s"] = double(b.mainSwitches - a.mainSwitches) / wall;
  }
}
BENCHMARK(BM_PlayerIdle)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
