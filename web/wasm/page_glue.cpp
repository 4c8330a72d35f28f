// The decoder as the page's worker sees it: a movie image handed over from
// JavaScript, pictures as RGBA (what a canvas takes), each track's whole sound as
// 16-bit samples, and seeking by frame number. Everything stays inside the image
// the page handed over; a movie that cannot be played gives its reason as text.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vex/vex.h>

#include "audio/chunk_sound.h"

namespace {

// Pictures beyond this many pixels are refused rather than allocated, as in the tool.
constexpr uint64_t kMaxPixels = 64ull << 20;

std::string g_error;

struct WebMovie {
  uint8_t* image = nullptr;  // owned: malloc'ed by the page, freed on close
  size_t size = 0;
  Vex* vex = nullptr;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> index;  // the 8-bit picture the decoder writes into, never cleared
  std::vector<uint8_t> rgba;
  std::vector<int16_t> sound;  // the last track read by vexweb_track_sound
  uint32_t soundRate = 0, soundChannels = 0;
  std::string text;            // the last JSON handed out
  uint32_t shown = 0;          // frames decoded since the last (re)open
  bool cutShort = false;
};

Vex* OpenImage(WebMovie* m, std::string* why) {
  Vex* vex = VexOpenMemory(m->image, m->size, OPEN_MEMORY_IMAGE | OPEN_NO_LATE_SKIP, -1);
  if (!vex) {
    const char* reason = VexLastError();
    *why = reason && *reason ? reason : "Couldn't open the Vexilo file";
  }
  return vex;
}

// Points a freshly opened handle at the picture, which starts all index 0.
void Attach(WebMovie* m) {
  std::fill(m->index.begin(), m->index.end(), 0);
  VexSetDecodeTarget(m->vex, 0, 0, int32_t(m->width), int32_t(m->height), m->index.data(), TARGET_8BIT);
  m->shown = 0;
  m->cutShort = false;
}

const char* Codec(uint32_t format) {
  if (!(format & kAudioPacked)) return "raw";
  return (format & kAudioTransform) ? "transform" : "delta";
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* vexweb_last_error() { return g_error.c_str(); }

// Takes ownership of `image` (from malloc) whether or not the open succeeds.
EMSCRIPTEN_KEEPALIVE WebMovie* vexweb_open(uint8_t* image, size_t size) {
  auto* m = new WebMovie;
  m->image = image;
  m->size = size;
  m->vex = OpenImage(m, &g_error);
  if (!m->vex) {
    std::free(image);
    delete m;
    return nullptr;
  }
  uint64_t pixels = uint64_t(m->vex->Width) * m->vex->Height;
  if (pixels == 0 || pixels > kMaxPixels) {
    g_error = pixels ? "picture too large" : "the picture is empty";
    VexClose(m->vex);
    std::free(image);
    delete m;
    return nullptr;
  }
  m->width = m->vex->Width;
  m->height = m->vex->Height;
  m->index.assign(size_t(pixels), 0);
  m->rgba.assign(size_t(pixels) * 4, 255);
  Attach(m);
  return m;
}

EMSCRIPTEN_KEEPALIVE void vexweb_close(WebMovie* m) {
  if (!m) return;
  VexClose(m->vex);
  std::free(m->image);
  delete m;
}

// The movie's description, with the keys of `vex info --json` plus the row mode.
EMSCRIPTEN_KEEPALIVE const char* vexweb_info_json(WebMovie* m) {
  const Vex* v = m->vex;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "{\"magic\":\"%.4s\",\"width\":%u,\"height\":%u,\"frame_count\":%u,\"frame_rate\":%d,"
                "\"frame_period\":%u,\"ring_frame\":%s,\"largest_frame_bytes\":%u,\"average_frame_bytes\":%u,"
                "\"busiest_second_bytes\":%u,\"busiest_second_frame\":%u,\"rows\":\"%s\",\"size\":%zu,\"tracks\":[",
                v->Magic, v->Width, v->Height, v->FrameCount, v->FrameRate, v->FramePeriod,
                (v->HeaderFlags & kHeaderRingFrame) ? "true" : "false", v->LargestFrameBytes, v->AverageFrameBytes,
                v->BusiestSecondBytes, v->BusiestSecondFrame,
                (v->HandleFlags & HANDLE_INTERLACED) ? "interlaced" : (v->HandleFlags & HANDLE_DOUBLED) ? "doubled" : "plain",
                m->size);
  m->text = buf;
  bool first = true;
  for (int t = 0; t < 7; ++t) {
    uint32_t f = v->AudioFormat[t];
    if (!(f & kAudioPresent)) continue;
    std::snprintf(buf, sizeof buf, "%s{\"index\":%d,\"rate\":%u,\"channels\":%u,\"bits\":%u,\"codec\":\"%s\"}",
                  first ? "" : ",", t, f & kAudioRateMask, (f & kAudioStereo) ? 2u : 1u,
                  AudioFormatIs16Bit(f) ? 16u : 8u, Codec(f));
    m->text += buf;
    first = false;
  }
  m->text += "]}";
  return m->text.c_str();
}

EMSCRIPTEN_KEEPALIVE uint8_t* vexweb_rgba(WebMovie* m) { return m->rgba.data(); }

// Decodes the current frame, moves on to the next one (through the ring frame
// or back to frame 0 after the last, as the player loops) and returns the
// number of the frame decoded (FrameCount for the ring frame), or -1 when the
// movie is cut short. With `convert` the RGBA picture is brought up to date;
// without, only the decoder's state moves (for late frames and seeking).
EMSCRIPTEN_KEEPALIVE int vexweb_step(WebMovie* m, int convert) {
  Vex* v = m->vex;
  if (v->ReadFailed) {
    m->cutShort = true;
    return -1;
  }
  uint32_t number = v->FrameNumber;
  VexDecodeFrame(v);
  while (VexNextChangedRect(v, 1)) {
  }
  if (convert) {
    const uint8_t* pal = v->Palette;
    uint8_t* out = m->rgba.data();
    for (size_t i = 0, n = m->index.size(); i < n; ++i, out += 4) {
      const uint8_t* c = pal + 3 * m->index[i];
      out[0] = c[0];
      out[1] = c[1];
      out[2] = c[2];
    }
  }
  VexAdvanceFrame(v);
  ++m->shown;
  return int(number);
}

// Reopens the movie and decodes up to `frame` (0..FrameCount-1) so that the
// next step shows it exactly as the first pass of playback does. 0 on success.
EMSCRIPTEN_KEEPALIVE int vexweb_seek(WebMovie* m, uint32_t frame) {
  if (frame >= m->vex->FrameCount) return -1;
  Vex* fresh = OpenImage(m, &g_error);
  if (!fresh) return -1;
  VexClose(m->vex);
  m->vex = fresh;
  Attach(m);
  for (uint32_t i = 0; i < frame; ++i) {
    if (vexweb_step(m, 0) < 0) return -1;
  }
  return 0;
}

// Decodes a track's whole sound (frames 0..FrameCount-1, as `vex audio` exports
// it) into 16-bit samples, 8-bit tracks widened as (x - 128) << 8. Returns the
// number of sample frames, or -1 when the track is absent or the movie cannot
// be read; the samples are at vexweb_sound_data.
EMSCRIPTEN_KEEPALIVE int vexweb_track_sound(WebMovie* m, int track) {
  m->sound.clear();
  m->sound.shrink_to_fit();
  if (track < 0 || track > 6) return -1;
  std::string why;
  Vex* v = OpenImage(m, &why);
  if (!v) return -1;
  ChunkSoundDecoder decoder;
  if (!decoder.Init(v->AudioFormat[track])) {
    VexClose(v);
    return -1;
  }
  std::vector<uint8_t> pcm;
  for (uint32_t i = 0; i < v->FrameCount; ++i) {
    if (i > 0) VexAdvanceFrame(v);
    if (v->ReadFailed) break;  // what was read still plays; the pictures report the damage
    decoder.Decode(v->AudioChunk[track], v->AudioChunkBytes[track], &pcm);
  }
  VexClose(v);
  m->soundChannels = decoder.IsStereo() ? 2 : 1;
  m->soundRate = decoder.Rate();
  if (decoder.Is16Bit()) {
    m->sound.resize(pcm.size() / 2);
    for (size_t i = 0; i < m->sound.size(); ++i) m->sound[i] = int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8));
  } else {
    m->sound.resize(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) m->sound[i] = int16_t((int(pcm[i]) - 128) * 256);
  }
  m->sound.resize(m->sound.size() / m->soundChannels * m->soundChannels);
  return int(m->sound.size() / m->soundChannels);
}

EMSCRIPTEN_KEEPALIVE int16_t* vexweb_sound_data(WebMovie* m) { return m->sound.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t vexweb_sound_rate(WebMovie* m) { return m->soundRate; }
EMSCRIPTEN_KEEPALIVE uint32_t vexweb_sound_channels(WebMovie* m) { return m->soundChannels; }
EMSCRIPTEN_KEEPALIVE void vexweb_free_sound(WebMovie* m) {
  m->sound.clear();
  m->sound.shrink_to_fit();
}

}  // extern "C"
