// The decoder as the page's worker sees it, over the embedder's decoder
// (vex/decoder.h): a movie image handed over from JavaScript, pictures as RGBA
// (what a canvas takes), each track's whole sound as 16-bit samples, and exact
// seeking by frame number. Everything stays inside the image the page handed
// over; a movie that cannot be played gives its reason as text.
#include <emscripten/emscripten.h>

#include <algorithm>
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

// A movie read where it lies (a file's slices, an address's byte ranges): the
// worker's JavaScript reads `size` bytes at `offset` of source `source` into
// `buf` and returns how many it read (0 at the end, negative on failure).
EM_JS(int, vexweb_source_read, (int source, double offset, uint8_t* buf, int size), {
  return Module.vexRead(source, offset, buf, size);
});

struct SourceCursor {
  int source = 0;
  int64_t size = 0;
  int64_t at = 0;
};

int64_t CursorRead(void* user, void* buf, size_t size) {
  auto* c = static_cast<SourceCursor*>(user);
  const int64_t left = c->size - c->at;
  if (left <= 0) return 0;
  const int want = int(std::min<int64_t>({int64_t(size), left, int64_t(1) << 30}));
  const int got = vexweb_source_read(c->source, double(c->at), static_cast<uint8_t*>(buf), want);
  if (got < 0 || got > want) return -1;
  c->at += got;
  return got;
}

int CursorSeek(void* user, int64_t offset) {
  auto* c = static_cast<SourceCursor*>(user);
  if (offset < 0 || offset > c->size) return -1;
  c->at = offset;
  return 0;
}

int64_t CursorSize(void* user) { return static_cast<SourceCursor*>(user)->size; }

// The same cursor as the movie handle's stream source.
uint32_t StreamRead(void* user, void* dest, uint32_t count) {
  const int64_t got = CursorRead(user, dest, count);
  return got > 0 ? uint32_t(got) : 0;
}
bool StreamSeek(void* user, uint64_t position) { return CursorSeek(user, int64_t(position)) == 0; }
int64_t StreamTell(void* user) { return static_cast<SourceCursor*>(user)->at; }

// Opens a decoder on the movie: its bytes in memory, or the source through a
// cursor of the caller's (each handle reads at its own position).
int OpenDecoder(vex_decoder** dec, const uint8_t* image, size_t size, SourceCursor* cursor,
                const vex_open_options* opts, char* reason, size_t reason_size) {
  if (!cursor) return vex_decoder_open_memory(dec, image, size, opts, reason, reason_size);
  vex_io io{};
  io.user = cursor;
  io.read = CursorRead;
  io.seek = CursorSeek;
  io.size = CursorSize;
  return vex_decoder_open_io(dec, &io, opts, reason, reason_size);
}

struct WebMovie {
  uint8_t* image = nullptr;  // owned: malloc'ed by the page, freed on close; null for a source
  size_t size = 0;
  bool streamed = false;     // read through the worker's source, not from image
  SourceCursor pictures, sounds;
  vex_decoder* dec = nullptr;
  vex_decoder* soundDec = nullptr;  // the tracks' sound, read by vexweb_sound_more
  std::vector<int16_t> sound[7];    // each track's samples read so far
  vex_info info{};
  std::vector<uint8_t> rgba;
  std::vector<uint8_t> scratch;  // where frames that are not shown are decoded to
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

namespace {

WebMovie* Open(WebMovie* m) {
  vex_open_options opts = vex_open_options_default();
  opts.loop = 1;  // on through the ring frame, or back to frame 0, as the player loops
  char reason[256] = "";
  int status = OpenDecoder(&m->dec, m->image, m->size, m->streamed ? &m->pictures : nullptr, &opts, reason,
                           sizeof reason);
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
    std::free(m->image);
    delete m;
    return nullptr;
  }
  return m;
}

}  // namespace

// Takes ownership of `image` (from malloc) whether or not the open succeeds.
EMSCRIPTEN_KEEPALIVE WebMovie* vexweb_open(uint8_t* image, size_t size) {
  auto* m = new WebMovie;
  m->image = image;
  m->size = size;
  return Open(m);
}

// The movie of the worker's source `source`, `size` bytes long, read as the
// decoder needs it rather than whole.
EMSCRIPTEN_KEEPALIVE WebMovie* vexweb_open_source(int source, double size) {
  if (!(size >= 0)) {
    g_error = "the movie's size is unknown";
    return nullptr;
  }
  if (size > double(SIZE_MAX)) {
    g_error = "the movie is too large for this page";
    return nullptr;
  }
  auto* m = new WebMovie;
  m->streamed = true;
  m->size = size_t(size);
  m->pictures.source = m->sounds.source = source;
  m->pictures.size = m->sounds.size = int64_t(size);
  return Open(m);
}

EMSCRIPTEN_KEEPALIVE void vexweb_close(WebMovie* m) {
  if (!m) return;
  vex_decoder_close(m->soundDec);
  vex_decoder_close(m->dec);
  std::free(m->image);
  delete m;
}

// The movie's description, with the keys of `vex info --json` plus the row mode
// and the file size. The size statistics are the movie handle's own; the
// embedder's decoder does not carry them.
EMSCRIPTEN_KEEPALIVE const char* vexweb_info_json(WebMovie* m) {
  const vex_info& i = m->info;
  // A movie read through the source is described by a handle of its own on it.
  Vex* v = nullptr;
  SourceCursor cursor = m->pictures;
  VexStreamSource stream{&cursor, StreamRead, StreamSeek, StreamTell};
  if (m->streamed) {
    cursor.at = 0;
    v = VexOpen(&stream, OPEN_STREAM_SOURCE | OPEN_QUIET, -1);
  } else {
    v = VexOpenMemory(m->image, m->size, OPEN_MEMORY_IMAGE, -1);
  }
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

// Every track's whole sound (what `vex audio` exports) as 16-bit samples, read
// a piece at a time so that the worker answers for pictures in between, and
// through one handle, so that the tracks, read side by side, share the pieces
// of the movie read for them: vexweb_sound_begin, vexweb_sound_more for each
// track until it gives 0, then vexweb_sound_end.
EMSCRIPTEN_KEEPALIVE void vexweb_sound_end(WebMovie* m) {
  vex_decoder_close(m->soundDec);
  m->soundDec = nullptr;
  for (auto& sound : m->sound) {
    sound.clear();
    sound.shrink_to_fit();
  }
}

EMSCRIPTEN_KEEPALIVE int vexweb_sound_begin(WebMovie* m) {
  vexweb_sound_end(m);
  // A handle of its own, so the pictures' position is left alone.
  m->sounds.at = 0;
  int status = OpenDecoder(&m->soundDec, m->image, m->size, m->streamed ? &m->sounds : nullptr, nullptr, nullptr, 0);
  return status == VEX_OK ? 0 : Fail(status);
}

namespace {
const vex_track_info* Track(const WebMovie* m, int track) {
  for (int t = 0; t < m->info.track_count; ++t) {
    if (m->info.tracks[t].index == track) return &m->info.tracks[t];
  }
  return nullptr;
}
}  // namespace

// Reads up to about `frames` more sample frames of `track`. 1 while there is
// more, 0 when the track is over (a track whose data end early gives what
// could be read), -1 when the track is absent or nothing of it could be read,
// with the reason.
EMSCRIPTEN_KEEPALIVE int vexweb_sound_more(WebMovie* m, int track, uint32_t frames) {
  const vex_track_info* info = Track(m, track);
  if (!info) return Fail(VEX_ERR_NO_TRACK);
  if (!m->soundDec) return Fail(VEX_ERR_ARGUMENT);
  std::vector<int16_t>& sound = m->sound[track];
  const size_t channels = size_t(info->channels);
  constexpr size_t kChunk = 8192;
  int status = VEX_OK;
  for (uint32_t done = 0; done < frames && status == VEX_OK;) {
    size_t have = sound.size();
    sound.resize(have + kChunk * channels);
    size_t got = 0;
    status = vex_decoder_read_audio(m->soundDec, track, sound.data() + have, kChunk, &got);
    sound.resize(have + got * channels);
    done += uint32_t(got);
  }
  if (status == VEX_OK) return 1;
  if (status != VEX_END && sound.empty()) return Fail(status);
  return 0;
}

// The samples of a track read so far: sample frames of the track's channels.
EMSCRIPTEN_KEEPALIVE uint32_t vexweb_sound_frames(WebMovie* m, int track) {
  const vex_track_info* info = Track(m, track);
  return info ? uint32_t(m->sound[track].size() / size_t(info->channels)) : 0;
}
EMSCRIPTEN_KEEPALIVE int16_t* vexweb_sound_data(WebMovie* m, int track) {
  return Track(m, track) ? m->sound[track].data() : nullptr;
}
EMSCRIPTEN_KEEPALIVE void vexweb_free_sound(WebMovie* m, int track) {
  if (!Track(m, track)) return;
  m->sound[track].clear();
  m->sound[track].shrink_to_fit();
}

}  // extern "C"
