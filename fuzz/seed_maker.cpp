// Writes the seed corpus of one fuzz target into a folder, every seed made by
// our own movie writer and sound encoders (no file comes from elsewhere).
//   fuzz_seeds TARGET DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"
#include "writer/video_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The file is named "seed-" plus the name inside dir. fclose is evaluated before ok, so the file
// is closed even after a short write, and a failed close also counts as failure.
bool Write(const std::string& dir, const std::string& name, const Bytes& bytes) {
  std::string path = dir + "/seed-" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The frames depend only on the arguments, so each run makes the same seeds. width must be at
// least 8, because the solid run uses f % (width / 8).
std::vector<vexw::Picture> Pictures(uint32_t count, uint32_t width, uint32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  vexw::Palette palette{};
  for (auto& c : palette) c = static_cast<uint8_t>(rng());
  std::vector<vexw::Picture> out;
  for (uint32_t f = 0; f < count; ++f) {
    // From frame 2 on, the first 30 palette bytes are new, so later frames carry a palette change.
    if (f == 2) {
      for (int i = 0; i < 30; ++i) palette[i] = static_cast<uint8_t>(rng());
    }
    vexw::Picture p;
    p.width = width;
    p.height = height;
    p.palette = palette;
    p.pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) {
        // The base picture is 4x4 blocks of values 0..3, shifted by one each frame. Scattered
        // pixels where (x*5 + y*3 + f) % 11 == 0 get random values 0..8.
        uint8_t v = uint8_t((x / 4 + y / 4 + f) % 4);
        if ((x * 5 + y * 3 + f) % 11 == 0) v = uint8_t(rng() % 9);  // full blocks
        // One 8-pixel-wide column band is set to 50 and moves one band per frame. For width 32
        // there are 4 bands, and frame 5 fills x 8..15.
        if (x / 8 == f % (width / 8)) v = 50;                         // solid run
        p.pixels[y * width + x] = v;
      }
    out.push_back(p);
  }
  return out;
}

Bytes Pcm(size_t samples, bool stereo, bool wide, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes pcm;
  const int channels = stereo ? 2 : 1;
  for (size_t i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c) {
      // The tone's frequency depends on the channel, so stereo channels differ. Noise of 0..63 is
      // added, which keeps v within about -3000..3063.
      int v = int(3000 * std::sin(0.05 * double(i) * (c + 1))) + int(rng() % 64);
      if (wide) {
        // Wide samples are 16-bit little-endian, low byte first.
        pcm.push_back(uint8_t(v));
        pcm.push_back(uint8_t(v >> 8));
      } else {
        // Narrow samples are unsigned 8-bit around 128; v / 64 keeps them within about 82..175.
        pcm.push_back(uint8_t(128 + v / 64));
      }
    }
  return pcm;
}

std::vector<int16_t> Pcm16(size_t samples, int channels) {
  std::vector<int16_t> s;
  // The values are one sine over samples * channels entries, with no randomness and no difference
  // between channels.
  for (size_t i = 0; i < samples * channels; ++i) s.push_back(int16_t(4000 * std::sin(0.03 * double(i))));
  return s;
}

// A sound track for `frames` frames of period 10000 (100 ms) in the given coding.
vexw::AudioTrackInput Track(int coding, bool stereo, bool wide, uint32_t frames) {
  const uint32_t rate = 8000;
  vexw::AudioTrackInput t;
  t.lead = 1024;
  if (coding == 2) {  // transform
    const int channels = stereo ? 2 : 1;
    t.format = vexw::AudioFormatWord(rate, stereo, true, true, true);
    // At 8000 Hz and 100 ms per frame, 5 frames need 8000 * 5 / 10 = 4000 samples per channel.
    t.chunks = vexw::TransformAudioBodies(Pcm16(rate * frames / 10, channels), rate, channels, 10000, frames);
    return t;
  }
  const int fs = vexw::SampleFrameBytes(stereo, wide);
  Bytes pcm = Pcm(rate * frames / 10, stereo, wide, 3);
  // One second is rate * fs bytes; the PCM is cut into one piece per frame period.
  auto pieces = vexw::SplitPcmByFrame(pcm, rate * fs, 10000, frames, fs);
  t.format = vexw::AudioFormatWord(rate, stereo, wide, coding == 1);
  for (auto& piece : pieces) {
    if (coding == 1) {
      Bytes body;
      // If delta coding fails, the whole track comes back empty rather than with only some chunks.
      if (!vexw::DeltaAudioBody(piece, stereo, wide, &body)) return {};
      t.chunks.push_back(body);
    } else {
      t.chunks.push_back(vexw::RawAudioBody(piece));
    }
  }
  return t;
}

bool Movies(const std::string& dir) {
  struct Kind {
    const char* name;
    int version;
    bool ring;
    uint32_t rowMode;
    int coding;  // -1 no sound
    bool stereo, wide;
    uint32_t w, h, frames;
  };
  // Each kind pairs a format version, ring frame, row mode and sound coding, so every decoder path
  // gets at least one seed.
  const Kind kinds[] = {
      {"v2-raw", 2, false, 0, 0, false, false, 32, 16, 5},
      {"v4-ring-delta8", 4, true, 0, 1, false, false, 32, 16, 5},
      {"v2-interlaced-delta16s", 2, false, vexw::kFlagYInterlaced, 1, true, true, 24, 12, 4},
      {"v4-doubled-transform", 4, true, vexw::kFlagYDoubled, 2, false, true, 16, 8, 4},
      {"v4-transform-stereo", 4, false, 0, 2, true, true, 16, 16, 3},
      {"v2-silent", 2, false, 0, -1, false, false, 64, 8, 3},
  };
  for (const Kind& k : kinds) {
    vexw::EncodeOptions o;
    o.version = k.version;
    o.ring_frame = k.ring;
    o.row_mode = k.rowMode;
    o.frame_rate = 100;
    // Transform tracks go into track slot 2 and the others into slot 0; "v2-silent" (coding -1)
    // leaves every slot empty.
    if (k.coding >= 0) o.tracks[k.coding == 2 ? 2 : 0] = Track(k.coding, k.stereo, k.wide, k.frames);
    Bytes movie;
    std::string error;
    // All kinds use picture seed 9. The first encoding error is reported and stops the remaining
    // kinds.
    if (!vexw::EncodePictures(Pictures(k.frames, k.w, k.h, 9), o, &movie, &error)) {
      std::fprintf(stderr, "fuzz_seeds: %s: %s\n", k.name, error.c_str());
      return false;
    }
    if (!Write(dir, k.name, movie)) return false;
  }
  return true;
}

void PutLe(Bytes& b, uint32_t v, int n) {
  // Appends the low n bytes of v, least significant first; PutLe(b, 1000, 2) appends 0xE8 then
  // 0x03.
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// Seeds in the fuzz_sound input form (see fuzz_sound.cpp).
bool Sound(const std::string& dir) {
  int made = 0;
  for (int layout = 0; layout < 4; ++layout) {
    const bool stereo = layout & 2, wide = layout & 1;
    Bytes pcm = Pcm(400, stereo, wide, 5 + layout);
    Bytes packed;
    if (!vexw::DeltaEncode(pcm, stereo, wide, &packed)) return false;
    // The leading 0 selects the delta case, since the fuzzer switches on data[0] % 3.
    Bytes delta{0};
    PutLe(delta, 1023, 2);                   // ring of 1024 bytes
    // A write offset of 1000 in a 1024-byte ring makes the decoder wrap. At most 1600 bytes are
    // asked for, which stays under the fuzzer's cap of 4 * 1024 + 1.
    PutLe(delta, 1000, 2);                   // written across its end
    PutLe(delta, uint32_t(pcm.size()), 4);
    delta.insert(delta.end(), packed.begin(), packed.end());
    if (!Write(dir, "delta-" + std::to_string(layout), delta)) return false;
    // The same as a whole chunk for the export decoder.
    Bytes chunk{2};
    PutLe(chunk, vexw::AudioFormatWord(8000, stereo, wide, true), 4);
    Bytes body;
    vexw::DeltaAudioBody(pcm, stereo, wide, &body);
    Bytes c = vexw::AudioChunkBytes(body);
    chunk.insert(chunk.end(), c.begin(), c.end());
    if (!Write(dir, "chunk-delta-" + std::to_string(layout), chunk)) return false;
    made += 2;
  }
  for (int channels = 1; channels <= 2; ++channels) {
    vexw::TransformEncoder enc(11025, channels);
    // Pcm16 returns samples * channels values, so each block stream covers three hops in total.
    auto blocks = enc.EncodeStream(Pcm16(3 * enc.hop() / channels, channels));
    // The leading 1 selects the transform case. The next byte 1 is below 7, so the rate comes from
    // the table. Byte three is the channel count.
    Bytes t{1, 1, 0, 0, uint8_t(channels)};  // rate 11025 (table entry 1)
    // 4095 gives a ring of 4 * 4096 = 16384 bytes.
    PutLe(t, 4095, 2);
    for (auto& b : blocks) t.insert(t.end(), b.begin(), b.end());
    if (!Write(dir, "transform-" + std::to_string(channels), t)) return false;
    // 11025 / 5 samples are 200 ms of sound, two frames of 100 ms.
    auto bodies = vexw::TransformAudioBodies(Pcm16(11025 / 5, channels), 11025, channels, 10000, 2);
    for (size_t i = 0; i < bodies.size(); ++i) {
      // Entries that hold no body make no seed.
      if (!bodies[i]) continue;
      Bytes chunk{2};
      PutLe(chunk, vexw::AudioFormatWord(11025, channels == 2, true, true, true), 4);
      Bytes c = vexw::AudioChunkBytes(*bodies[i]);
      chunk.insert(chunk.end(), c.begin(), c.end());
      if (!Write(dir, "chunk-transform-" + std::to_string(channels) + "-" + std::to_string(i), chunk))
        return false;
    }
  }
  // made counts only the delta pairs; reaching here means all four layouts were written.
  return made > 0;
}

bool CommandLines(const std::string& dir) {
  using namespace std::string_literals;  // the lines keep their zero bytes: they split the parts
  // Zero bytes split each line into the user's text, the program's text and the profile line.
  const std::string lines[] = {
      "movie.vxl"s,
      "/l /f12 /q intro.vxl, \"a name with blanks.vxl\" outro"s,
      ":124416 /l /f12 /q"s,
      "/z /s /d /x100 /y-20 /b65536 /r2 /u7 /c /w /h /m1 a b c"s,
      "/!\0\0/l /f15 /t3"s,
      "/l3 movie\0/c /e\0/!"s,
      "/e1 /a /p /o /k /g2 /v24 /n /i /j first second.Vxl"s,
      "/f99999999999999 /x-2147483649 :99999999999999999999"s,
      "\"unclosed name /l"s,
  };
  int i = 0;
  for (const std::string& s : lines) {
    if (!Write(dir, "line-" + std::to_string(i++), Bytes(s.begin(), s.end()))) return false;
  }
  Bytes longLine;
  // 500 blank-separated tokens, every third one "/l", the others "name".
  for (int k = 0; k < 500; ++k) {
    const char* part = k % 3 ? "name" : "/l";
    longLine.insert(longLine.end(), part, part + std::strlen(part));
    longLine.push_back(' ');
  }
  return Write(dir, "line-long", longLine);
}

bool ChangedRects(const std::string& dir) {
  std::mt19937 rng(11);
  // The five header bytes are width, height, row byte, tx and ty. {80, 10, 0, 3, 1} gives 324 by
  // 44 pixels at (3, 1). A row byte of 5 picks the forced interlaced mode (5 & 3 == 1) and
  // bottom-up (5 & 4).
  const Bytes heads[] = {{80, 10, 0, 3, 1}, {3, 3, 1, 0, 0}, {127, 63, 2, 16, 8}, {0, 0, 5, 7, 2}, {4, 1, 3, 0, 0}};
  int i = 0;
  for (const Bytes& head : heads) {
    Bytes b = head;
    for (int round = 0; round < 3; ++round) {
      // Each round is its mode byte (0, 1, 2) and 64 map bytes, about a third of them nonzero.
      b.push_back(uint8_t(round));
      for (int k = 0; k < 64; ++k) b.push_back(rng() % 3 == 0 ? uint8_t(rng()) : 0);
    }
    if (!Write(dir, "map-" + std::to_string(i++), b)) return false;
  }
  return true;
}

// Seeds in the fuzz_blit input form (see fuzz_blit.cpp): every mode, widths around the
// SIMD steps, a few pitches and alignments, random pixels.
bool Blits(const std::string& dir) {
  std::mt19937 rng(13);
  // The fuzzer uses w = 1 + byte % 200, so these give widths 1, 7, 16, 64, 65, 128 and 200.
  const uint8_t widths[] = {0, 6, 15, 63, 64, 127, 199};
  int i = 0;
  for (uint8_t mode = 0; mode < 8; ++mode) {
    for (uint8_t width : widths) {
      // rng() % 6 keeps h at 1..6. The last header byte cycles through the four palettes. The 256
      // pixel bytes are repeated to fill the source.
      Bytes b = {mode, width, uint8_t(rng() % 6), uint8_t(rng()), uint8_t(rng()), uint8_t(rng()),
                 uint8_t(rng()), uint8_t(rng() % 64), uint8_t(rng() % 64), uint8_t(i % 4)};
      for (int k = 0; k < 256; ++k) b.push_back(uint8_t(rng()));
      if (!Write(dir, "blit-" + std::to_string(i++), b)) return false;
    }
  }
  return true;
}

}  // namespace

// Exit code 2 is for wrong usage, 1 if a seed could not be written, and 0 otherwise, including for
// a target with no seeds.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_seeds TARGET DIR\n");
    return 2;
  }
  const std::string target = argv[1], dir = argv[2];
  bool ok;
  if (target == "fuzz_open_decode") ok = Movies(dir);
  else if (target == "fuzz_sound") ok = Sound(dir);
  else if (target == "fuzz_command_line") ok = CommandLines(dir);
  else if (target == "fuzz_changed_rect") ok = ChangedRects(dir);
  else if (target == "fuzz_blit") ok = Blits(dir);
  else {
    std::fprintf(stderr, "fuzz_seeds: no seeds for %s\n", target.c_str());
    return 0;
  }
  if (!ok) {
    std::fprintf(stderr, "fuzz_seeds: could not write the seeds of %s into %s\n", target.c_str(), dir.c_str());
    return 1;
  }
  return 0;
}
