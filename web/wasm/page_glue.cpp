// The decoder as the page's worker sees it, over the embedder's decoder
// (vex/decoder.h): a movie image handed over from JavaScript, pictures as RGBA
// (what a canvas takes), each track's whole sound as 16-bit samples, and exact
// seeking by frame number. Everything stays inside the image the page handed
// over; a movie that cannot be played gives its reason as text.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vex/decoder.h>
#include <vex/vex.h>

namespace {

// Pictures beyond this many pixels are refused rather than allocated, as in the tool.
constexpr uint64_t kMaxPixels = 64ull << 20;

std::string g_error;

struct WebMovie {
  uint8_t* image = nullptr;  // owned: malloc'ed by the page, freed on close
  size_t size = 0;
  vex_decoder* dec = nullptr;
  vex_info info{};
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> scratch;  // where frames that are not shown are decoded to
  std::vector<int16_t> sound;    // the last track read by vexweb_track_sound
  uint32_t soundRate = 0, soundChannels = 0;
  std::string text;              // the last JSON handed out
};

const char* RowMode(vex_row_mode mode) {
  return mode == VEX_ROWS_INTERLACED ? "interlaced" : mode == VEX_ROWS_DOUBLED ? "doubled" : "plain";
}

const char* Codec(vex_codec codec) {
  return codec == VEX_CODEC_TRANSFORM ? "transform" : codec == VEX_CODEC_DELTA ? "delta" : "raw";
}

int Fail(int status) {
  g_error = vex_strerror(status);
  return -1;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char* vexweb_last_error() { return g_error.c_str(); }

// Takes ownership of `image` (from malloc) whether or not the open succeeds.
EMSCRIPTEN_KEEPALIVE WebMovie* vexweb_open(uint8_t* image, size_t size) {
  auto* m = new WebMovie;
  m->image = image;
  m->size = size;
  vex_open_options opts = vex_open_options_default();
  opts.loop = 1;  // on through the ring frame, or back to frame 0, as the player loops
  char reason[256] = "";
  int status = vex_decoder_open_memory(&m->dec, image, size, &opts, reason, sizeof reason);
  if (status == VEX_OK) status = vex_decoder_info(m->dec, &m->info);
  if (status != VEX_OK) {
    g_error = *reason ? reason : vex_strerror(status);
  } else {
    uint64_t pixels = uint64_t(m->info.width) * m->info.height;
    if (pixels == 0 || pixels > kMaxPixels) {
      g_error = pixels ? "picture too large" : "the picture is empty";
      status = VEX_ERR_FORMAT;
    } else {
      m->rgba.assign(size_t(pixels) * 4, 255);
      m->scratch.resize(size_t(pixels));
    }
  }
  if (status != VEX_OK) {
    vex_decoder_close(m->dec);
    std::free(image);
    delete m;
    return nullptr;
  }
  return m;
}

EMSCRIPTEN_KEEPALIVE void vexweb_close(WebMovie* m) {
  if (!m) return;
  vex_decoder_close(m->dec);
  std::free(m->image);
  delete m;
}

// The movie's description, with the keys of `vex info --json` plus the row mode
// and the file size. The size statistics are the movie handle's own; the
// embedder's decoder does not carry them.
EMSCRIPTEN_KEEPALIVE const char* vexweb_info_json(WebMovie* m) {
  const vex_info& i = m->info;
  Vex* v = VexOpenMemory(m->image, m->size, OPEN_MEMORY_IMAGE, -1);
  char buf[640];
  std::snprintf(buf, sizeof buf,
                "{\"magic\":\"%.4s\",\"width\":%u,\"height\":%u,\"frame_count\":%u,\"frame_rate\":%d,"
                "\"frame_period\":%u,\"ring_frame\":%s,\"largest_frame_bytes\":%u,\"average_frame_bytes\":%u,"
                "\"busiest_second_bytes\":%u,\"busiest_second_frame\":%u,\"row_mode\":\"%s\",\"size\":%zu,"
                "\"period_num\":%u,\"period_den\":%u,\"tracks\":[",
                v ? v->Magic : "????", i.width, i.height, i.frame_count, v ? v->FrameRate : 0,
                v ? v->FramePeriod : 0, i.has_ring_frame ? "true" : "false", v ? v->LargestFrameBytes : 0,
                v ? v->AverageFrameBytes : 0, v ? v->BusiestSecondBytes : 0, v ? v->BusiestSecondFrame : 0,
                RowMode(i.row_mode), m->size, i.period_num, i.period_den);
  m->text = buf;
  // The rate and length as `vex info --json` gives them: from the period the file
  // states, null for an untimed movie.
  // Computed in the same order as there, so that the doubles are the same.
  const int rate = v ? v->FrameRate : 0;
  const double count = v ? v->FrameCount : 0;
  if (rate) {
    const double duration = rate > 0 ? count * rate / 1000.0 : count * -static_cast<double>(rate) / 100000.0;
    const double fps = rate > 0 ? 1000.0 / rate : 100000.0 / -static_cast<double>(rate);
    std::snprintf(buf, sizeof buf, "\"duration_s\":%.17g,\"fps\":%.17g,", duration, fps);
  } else {
    std::snprintf(buf, sizeof buf, "\"duration_s\":null,\"fps\":null,");
  }
  VexClose(v);
  // Before the tracks, which close the object.
  m->text.insert(m->text.size() - std::strlen("\"tracks\":["), buf);
  for (int t = 0; t < i.track_count; ++t) {
    const vex_track_info& k = i.tracks[t];
    std::snprintf(buf, sizeof buf, "%s{\"index\":%d,\"rate\":%u,\"channels\":%d,\"bits\":%d,\"codec\":\"%s\"}",
                  t ? "," : "", k.index, k.rate, k.channels, k.bits, Codec(k.codec));
    m->text += buf;
  }
  m->text += "]}";
  return m->text.c_str();
}

EMSCRIPTEN_KEEPALIVE uint8_t* vexweb_rgba(WebMovie* m) { return m->rgba.data(); }

// Decodes the next frame (through the ring frame or back to frame 0 after the
// last) and returns its number (frame_count for the ring frame), or -1 with
// the reason in vexweb_last_error. With `convert` the RGBA picture is the new
// frame; without, only the decoder moves on (late frames).
EMSCRIPTEN_KEEPALIVE int vexweb_step(WebMovie* m, int convert) {
  vex_frame frame;
  int status = convert ? vex_decoder_next_frame(m->dec, m->rgba.data(), ptrdiff_t(m->info.width) * 4,
                                                VEX_PIXEL_RGBA8888, &frame)
                       : vex_decoder_next_frame(m->dec, m->scratch.data(), ptrdiff_t(m->info.width),
                                                VEX_PIXEL_INDEX8, &frame);
  // A damaged frame is shown as far as its data goes, as the player shows it.
  if (status != VEX_OK && status != VEX_ERR_DAMAGED) return Fail(status);
  return int(frame.number);
}

// The next step shows frame `frame` (0..frame_count-1) exactly as the first
// pass of playback does. 0 on success, -1 with the reason.
EMSCRIPTEN_KEEPALIVE int vexweb_seek(WebMovie* m, uint32_t frame) {
  int status = vex_decoder_seek(m->dec, frame);
  return status == VEX_OK ? 0 : Fail(status);
}

// Decodes a track's whole sound (what `vex audio` exports) into 16-bit
// samples at vexweb_sound_data. Returns the number of sample frames, or -1
// when the track is absent or cannot be read at all. A track whose data ends
// early gives what could be read.
EMSCRIPTEN_KEEPALIVE int vexweb_track_sound(WebMovie* m, int track) {
  m->sound.clear();
  m->sound.shrink_to_fit();
  const vex_track_info* info = nullptr;
  for (int t = 0; t < m->info.track_count; ++t) {
    if (m->info.tracks[t].index == track) info = &m->info.tracks[t];
  }
  if (!info) return Fail(VEX_ERR_NO_TRACK);
  // A handle of its own, so the pictures' position is left alone.
  vex_decoder* dec = nullptr;
  int status = vex_decoder_open_memory(&dec, m->image, m->size, nullptr, nullptr, 0);
  if (status != VEX_OK) return Fail(status);
  const size_t channels = size_t(info->channels);
  constexpr size_t kChunk = 8192;
  for (;;) {
    size_t have = m->sound.size();
    m->sound.resize(have + kChunk * channels);
    size_t got = 0;
    status = vex_decoder_read_audio(dec, track, m->sound.data() + have, kChunk, &got);
    m->sound.resize(have + got * channels);
    if (status != VEX_OK) break;
  }
  vex_decoder_close(dec);
  if (status != VEX_END && m->sound.empty()) return Fail(status);
  m->soundChannels = uint32_t(channels);
  m->soundRate = info->rate;
  return int(m->sound.size() / channels);
}

EMSCRIPTEN_KEEPALIVE int16_t* vexweb_sound_data(WebMovie* m) { return m->sound.data(); }
EMSCRIPTEN_KEEPALIVE uint32_t vexweb_sound_rate(WebMovie* m) { return m->soundRate; }
EMSCRIPTEN_KEEPALIVE uint32_t vexweb_sound_channels(WebMovie* m) { return m->soundChannels; }
EMSCRIPTEN_KEEPALIVE void vexweb_free_sound(WebMovie* m) {
  m->sound.clear();
  m->sound.shrink_to_fit();
}

}  // extern "C"
