// The embedder's decoder: opening, pictures in the caller's format, and exact
// seeking over checkpoints of the decoder's state.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "api/api_decoder.h"
#include "api/no_memory.h"
#include "api/api_sound.h"
#include "audio/audio_api.h"
#include "movie/movie.h"

using vexapi::Backing;
using vexapi::Checkpoint;

namespace {

// Default checkpoint budget, 64 MiB, used when the open options give none or give 0.
constexpr uint64_t kDefaultBudget = 64ull << 20;
// Below this many frames between checkpoints a seek is already cheap; more
// checkpoints would only cost memory.
constexpr uint32_t kMinInterval = 8;
constexpr size_t kCheckpointOverhead = 64;  // the map node and the vector's own record

// Null or zero-size reason buffers are skipped; snprintf cuts a long text to size - 1 characters
// and always terminates it.
void CopyReason(const std::string& text, char* reason, size_t size) {
  if (!reason || size == 0) return;
  std::snprintf(reason, size, "%s", text.c_str());
}

// Multiplied in 64 bits so that a large width times height cannot wrap in 32-bit arithmetic before
// it becomes a size_t.
size_t PictureBytes(const vex_decoder* d) { return static_cast<size_t>(uint64_t{d->width} * d->storedHeight); }

// Each checkpoint is charged a whole stored picture plus its struct (palette included) and the
// fixed overhead; adding and thinning both use this one figure, so checkpointBytes stays in step
// with the map.
size_t CheckpointCost(const vex_decoder* d) { return PictureBytes(d) + sizeof(Checkpoint) + kCheckpointOverhead; }

// The picture and the decode target are made when the first picture is asked
// for (or a seek needs them), not at open: opening costs no picture memory.
int EnsurePicture(vex_decoder* d) {
  // The picture is made once; later calls return at once while it is non-empty.
  if (!d->picture.empty()) return VEX_OK;
  VEX_TRY {
    d->picture.assign(PictureBytes(d), 0);
  } VEX_CATCH_NO_MEMORY {
    return VEX_ERR_MEMORY;
  }
  // The target is the decoder's own 8-bit buffer with a pitch of width and the stored (not shown)
  // height.
  if (!VexSetDecodeTarget(d->pic.vex, 0, 0, static_cast<int32_t>(d->width), static_cast<int32_t>(d->storedHeight),
                          d->picture.data(), TARGET_8BIT)) {
    // Swapping with an empty vector frees the memory, which clear would keep, and leaves picture
    // empty so the next call tries again; a refused target is reported as VEX_ERR_MEMORY.
    std::vector<uint8_t>().swap(d->picture);
    return VEX_ERR_MEMORY;
  }
  return VEX_OK;
}

// Doubles the spacing of the checkpoints and drops those off the new spacing.
// False when no spacing is left that keeps one.
bool ThinCheckpoints(vex_decoder* d) {
  // Checkpoints are only kept below frameCount, so an interval at or past it could hold none.
  // Example: interval 8, 100 frames: the spacing becomes 16 and 8, 24, 40, ... are dropped while
  // 16, 32, 48, ... stay.
  if (d->interval >= d->frameCount) return false;
  d->interval *= 2;
  const size_t cost = CheckpointCost(d);
  for (auto it = d->checkpoints.begin(); it != d->checkpoints.end();) {
    if (it->first % d->interval != 0) {
      d->checkpointBytes -= cost;
      it = d->checkpoints.erase(it);
    } else {
      ++it;
    }
  }
  return true;
}

// Called with the state just before frame `frame` becomes current: the
// picture of frame - 1 and the palette before frame's chunk.
void OfferCheckpoint(vex_decoder* d, uint32_t frame, const uint8_t* picture, const uint8_t* palette) {
  // Frame 0 is never stored because RestoreNearest rebuilds it from zeros; frames off the current
  // spacing, or already stored, are skipped.
  if (frame == 0 || frame >= d->frameCount || frame % d->interval != 0) return;
  if (d->checkpoints.count(frame)) return;
  const size_t cost = CheckpointCost(d);
  // While the new one would break the budget, the spacing is doubled; if nothing is stored to
  // drop, no wider spacing exists, or the frame falls off the new spacing, the offer is dropped.
  // Example: room for 3, interval 8, stored 8, 16, 24, offer 32: thinning to 16 leaves 16, then 32
  // fits.
  while (d->checkpointBytes + cost > d->budget) {
    if (d->checkpoints.empty() || !ThinCheckpoints(d) || frame % d->interval != 0) return;
  }
  // The copy takes d->picture.size() bytes, so the picture passed in must be at least as large as
  // the decoder's own.
  Checkpoint cp;
  VEX_TRY {
    cp.picture.assign(picture, picture + d->picture.size());
    std::memcpy(cp.palette, palette, sizeof cp.palette);
    d->checkpoints.emplace(frame, std::move(cp));
  } VEX_CATCH_NO_MEMORY {
    return;  // a checkpoint is only a shortcut: seeking still works without it
  }
  // Counted only after the emplace succeeded, so a failed copy leaves the total unchanged.
  d->checkpointBytes += cost;
}

// Decodes from the handle's current frame up to (not including) `target`,
// leaving `target` current, and offers checkpoints on the way.
int DecodeForward(vex_decoder* d, Vex* v, uint8_t* picture, uint32_t target) {
  // Each step decodes the current frame, offers the resulting picture and palette as the
  // checkpoint of the following frame, then advances; offering after the advance would pair the
  // picture with the wrong frame number.
  while (v->FrameNumber < target) {
    // Checked before each decode so a frame the source does not hold is never decoded; the status
    // tells a failed callback from a movie that ends early.
    if (v->ReadFailed) return vexapi::ReadFailureStatus(d->backing);
    VexDecodeFrame(v);
    OfferCheckpoint(d, v->FrameNumber + 1, picture, v->Palette);
    VexAdvanceFrame(v);
  }
  return v->ReadFailed ? vexapi::ReadFailureStatus(d->backing) : VEX_OK;
}

// Puts a handle at the nearest checkpoint at or before `frame`.
uint32_t RestoreNearest(vex_decoder* d, Vex* v, uint8_t* picture, uint32_t frame) {
  // A zeroed picture and palette stand for the state before frame 0, which is never stored as a
  // checkpoint.
  static const uint8_t kBlack[768] = {};
  // upper_bound finds the first checkpoint after frame, so the one before it is the greatest at or
  // below it. Example: checkpoints 16 and 32: frame 40 restores 32, frame 10 finds begin and
  // starts from frame 0.
  auto it = d->checkpoints.upper_bound(frame);
  if (it == d->checkpoints.begin()) {
    std::memset(picture, 0, d->picture.size());
    vexapi::PositionHandle(v, 0, kBlack);
    return 0;
  }
  --it;
  std::memcpy(picture, it->second.picture.data(), d->picture.size());
  vexapi::PositionHandle(v, it->first, it->second.palette);
  return it->first;
}

int FinishOpen(std::unique_ptr<vex_decoder> d, vex_decoder** out, const vex_open_options* opts, char* reason,
               size_t reasonSize) {
  SoundServiceOff quiet;
  std::string why;
  int status = vexapi::OpenHandle(&d->backing, &d->pic, &why);
  if (status != VEX_OK) {
    CopyReason(why, reason, reasonSize);
    return status;
  }
  Vex* v = d->pic.vex;
  // Read from the file's own header because the handle was opened with plain rows and its
  // HeaderFlags carry that forced mode; a short read leaves zeros, which count as plain rows.
  uint8_t flags[4] = {};
  d->backing.ReadAt(offsetof(MovieHeader, HeaderFlags), flags, sizeof flags);
  const uint32_t rows = flags[0] & (kHeaderInterlaced | kHeaderDoubled);
  // Only exactly one row-mode bit selects a mode; none or both give plain rows.
  d->rows = rows == kHeaderInterlaced ? VEX_ROWS_INTERLACED : rows == kHeaderDoubled ? VEX_ROWS_DOUBLED : VEX_ROWS_PLAIN;
  d->width = v->Width;
  d->storedHeight = v->Height;
  // The handle's Height is the stored height because it was opened plain-row; interlaced and
  // doubled pictures show twice as many rows.
  d->shownHeight = d->rows == VEX_ROWS_PLAIN ? v->Height : v->Height * 2;
  d->frameCount = v->FrameCount;
  d->ringFrame = (v->HeaderFlags & kHeaderRingFrame) != 0;
  d->period = v->FramePeriod;
  for (int t = 0; t < 7; ++t) d->trackPresent[t] = vexapi::InitSoundCursor(&d->sound[t], t, v->AudioFormat[t]);

  d->loop = opts && opts->loop;
  d->budget = opts && opts->checkpoint_budget ? opts->checkpoint_budget : kDefaultBudget;
  // The spacing at which checkpoints for every frame fit the budget, rounded up, then kept between
  // 8 and 2^31. Example: 1000 frames at a cost of about 65,000 bytes against 64 MiB gives 1,
  // raised to 8.
  const uint64_t want = (uint64_t{d->frameCount} * CheckpointCost(d.get()) + d->budget - 1) / d->budget;
  d->interval = static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(want, kMinInterval), 1u << 31));
  *out = d.release();
  return VEX_OK;
}

// Bytes per pixel of the format, 0 for a format that does not exist.
int CheckFormat(int format) { return vex_pixel_format_bytes(format); }

// Options grow: a caller's struct_size says how much of them its header
// has. The first sized version ends with its reserved field; fields added
// later go after it, so this stays the least a sized caller may give.
constexpr size_t kFirstOptionsSize = offsetof(vex_open_options, reserved) + sizeof(vex_open_options::reserved);
// Past this a size is not a structure's but an unset field's.
constexpr size_t kMaxStructSize = 4096;

// Options the caller's header has and this library does not know are taken
// only at their zero default: anything else would be a setting ignored. A
// size of 0 is a caller that set the first two fields alone (options cleared
// or written out field by field), and only those are read.
bool OptionsUsable(const vex_open_options* given) {
  // No options, or struct_size 0, are taken as usable here; FinishOpen then reads loop and
  // checkpoint_budget straight from the given struct.
  if (!given || given->struct_size == 0) return true;
  if (given->struct_size < kFirstOptionsSize || given->struct_size > kMaxStructSize) return false;
  // The copy starts from the defaults and takes at most the library's own size, so a smaller
  // caller struct leaves the later fields at their defaults. Any reserved word set, or any nonzero
  // byte past the library's struct, refuses the options.
  vex_open_options known = vex_open_options_default();
  std::memcpy(&known, given, std::min(given->struct_size, sizeof known));
  if (!std::all_of(std::begin(known.reserved), std::end(known.reserved), [](uint64_t r) { return r == 0; }))
    return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(given);
  for (size_t i = sizeof known; i < given->struct_size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

int RefuseOptions(char* reason, size_t reasonSize) {
  CopyReason("Bad open options (struct_size out of range, or an unknown or reserved field set)", reason, reasonSize);
  return VEX_ERR_ARGUMENT;
}

}  // namespace

extern "C" {

// Returns fixed texts that need no freeing; any status not listed gives "unknown status".
const char* vex_strerror(int status) {
  switch (status) {
    case VEX_OK: return "no error";
    case VEX_END: return "end of the movie";
    case VEX_ERR_ARGUMENT: return "invalid argument";
    case VEX_ERR_OPEN: return "the file cannot be opened";
    case VEX_ERR_FORMAT: return "not a playable movie";
    case VEX_ERR_TRUNCATED: return "the movie ends early";
    case VEX_ERR_MEMORY: return "out of memory";
    case VEX_ERR_IO: return "a read of the movie failed";
    case VEX_ERR_BUFFER: return "the buffer cannot hold the picture";
    case VEX_ERR_NO_TRACK: return "no such sound track in the movie";
    case VEX_ERR_NOT_SEEKABLE: return "the source cannot seek";
    case VEX_ERR_DAMAGED: return "damaged frame data";
    default: return "unknown status";
  }
}

int vex_pixel_format_bytes(int format) {
  switch (format) {
    case VEX_PIXEL_RGBA8888:
    case VEX_PIXEL_BGRA8888: return 4;
    case VEX_PIXEL_RGB24: return 3;
    case VEX_PIXEL_INDEX8: return 1;
    case VEX_PIXEL_RGB565: return 2;
    default: return 0;
  }
}

// The caller's bytes are not copied: the backing points at them, so they must outlive the decoder.
// Their size is judged later by OpenHandle, not here.
int vex_decoder_open_memory(vex_decoder** out, const void* data, size_t size, const vex_open_options* opts,
                            char* reason, size_t reason_size) {
  if (out) *out = nullptr;
  if (!out || !data) {
    CopyReason("No movie given", reason, reason_size);
    return VEX_ERR_ARGUMENT;
  }
  if (!OptionsUsable(opts)) return RefuseOptions(reason, reason_size);
  std::unique_ptr<vex_decoder> d(new (std::nothrow) vex_decoder);
  // A failed allocation returns without reason text.
  if (!d) return VEX_ERR_MEMORY;
  d->backing.kind = Backing::Kind::kMemory;
  d->backing.data = static_cast<const uint8_t*>(data);
  d->backing.size = size;
  return FinishOpen(std::move(d), out, opts, reason, reason_size);
}

int vex_decoder_open_file(vex_decoder** out, const char* path, const vex_open_options* opts, char* reason,
                          size_t reason_size) {
  if (out) *out = nullptr;
  if (!out || !path) {
    CopyReason("No movie given", reason, reason_size);
    return VEX_ERR_ARGUMENT;
  }
  if (!OptionsUsable(opts)) return RefuseOptions(reason, reason_size);
  std::unique_ptr<vex_decoder> d(new (std::nothrow) vex_decoder);
  if (!d) return VEX_ERR_MEMORY;
  // The name is used as given: case folding and separator rewriting belong to
  // the player's command line, not to a library.
  bool seekable = false;
  // seekable tells whether the file can be read by position; a pipe or device cannot.
  PlatformFile file = FileOpenExact(path, &seekable);
  if (file == kNoFile) {
    CopyReason("Couldn't open the Vexilo file", reason, reason_size);
    return VEX_ERR_OPEN;
  }
  if (seekable) {
    d->backing.kind = Backing::Kind::kFile;
    d->backing.file = file;
  } else {
    // A pipe or a device: read once, whole, so that pictures and sound can
    // each keep their own position.
    std::string why;
    // The file is closed whether or not the read succeeded. Moving the unique_ptr later keeps the
    // vex_decoder where it is, so data still points into owned.
    const int status = vexapi::ReadWholeStream(
        [file](void* dest, size_t size) -> int64_t { return FileReadNext(file, dest, size); },
        &d->backing.owned, &why);
    FileClose(file);
    if (status != VEX_OK) {
      CopyReason(why, reason, reason_size);
      return status;
    }
    const std::vector<uint8_t>& all = d->backing.owned;
    d->backing.kind = Backing::Kind::kMemory;
    d->backing.data = all.data();
    d->backing.size = all.size();
  }
  return FinishOpen(std::move(d), out, opts, reason, reason_size);
}

int vex_decoder_open_io(vex_decoder** out, const vex_io* io, const vex_open_options* opts, char* reason,
                        size_t reason_size) {
  if (out) *out = nullptr;
  if (!out || !io || !io->read) {
    CopyReason("No movie given", reason, reason_size);
    return VEX_ERR_ARGUMENT;
  }
  if (!OptionsUsable(opts)) return RefuseOptions(reason, reason_size);
  std::unique_ptr<vex_decoder> d(new (std::nothrow) vex_decoder);
  if (!d) return VEX_ERR_MEMORY;
  // With a seek callback the stream is read by position; without one it is read whole at once,
  // like a pipe. The callbacks are copied, so the caller's vex_io need not outlive this call.
  if (io->seek) {
    d->backing.kind = Backing::Kind::kIo;
    d->backing.io = *io;
  } else {
    std::string why;
    const vex_io source = *io;
    const int status = vexapi::ReadWholeStream(
        [source](void* dest, size_t size) { return source.read(source.user, dest, size); }, &d->backing.owned, &why);
    if (status != VEX_OK) {
      CopyReason(why, reason, reason_size);
      return status;
    }
    const std::vector<uint8_t>& all = d->backing.owned;
    d->backing.kind = Backing::Kind::kMemory;
    d->backing.data = all.data();
    d->backing.size = all.size();
  }
  return FinishOpen(std::move(d), out, opts, reason, reason_size);
}

// Deleting the decoder runs the MovieHandle destructors, which close every container handle.
void vex_decoder_close(vex_decoder* dec) {
  if (!dec) return;
  SoundServiceOff quiet;
  delete dec;
}

int vex_decoder_info(const vex_decoder* dec, vex_info* out) {
  if (!dec || !out) return VEX_ERR_ARGUMENT;
  // Built in a zeroed local and copied out at the end, so fields this code never sets are zero and
  // out is written only on success.
  vex_info all;
  std::memset(&all, 0, sizeof all);
  vex_info* info = &all;
  info->width = dec->width;
  info->height = dec->shownHeight;
  info->row_mode = dec->rows;
  info->frame_count = dec->frameCount;
  info->has_ring_frame = dec->ringFrame ? 1 : 0;
  if (dec->period == 0) {
    info->period_num = 0;
    info->period_den = 1;
  } else {
    // Euclid's algorithm reduces period / 100000 s (the period is in 10 us units) to lowest terms.
    // Example: period 4000 gives gcd 4000 and 1/25; period 3333 gives gcd 1 and 3333/100000.
    uint32_t a = dec->period, b = 100000;
    while (b) {
      uint32_t r = a % b;
      a = b;
      b = r;
    }
    info->period_num = dec->period / a;
    info->period_den = 100000 / a;
  }
  // Widened before multiplying; frames times 10 us units, with the ring frame not counted in
  // frameCount.
  info->duration_us = static_cast<int64_t>(uint64_t{dec->frameCount} * dec->period * 10u);
  for (int t = 0; t < 7; ++t) {
    if (!dec->trackPresent[t]) continue;
    const vexapi::SoundCursor& s = dec->sound[t];
    vex_track_info& ti = info->tracks[info->track_count++];
    ti.index = t;
    ti.rate = s.rate;
    ti.channels = s.channels;
    ti.bits = s.wide ? 16 : 8;
    // Unpacked sound is raw; packed sound is the transform codec when its bit is set, otherwise
    // delta.
    ti.codec = !(s.format & kAudioPacked) ? VEX_CODEC_RAW
               : (s.format & kAudioTransform) ? VEX_CODEC_TRANSFORM
                                               : VEX_CODEC_DELTA;
  }
  *out = all;
  return VEX_OK;
}

int vex_decoder_next_frame(vex_decoder* dec, void* pixels, ptrdiff_t pitch, vex_pixel_format format,
                           vex_frame* out) {
  if (!dec || !pixels) return VEX_ERR_ARGUMENT;
  const int bpp = CheckFormat(format);
  if (bpp == 0) return VEX_ERR_ARGUMENT;
  const uint64_t rowBytes = uint64_t{dec->width} * static_cast<uint32_t>(bpp);
  // The magnitude of a negative pitch is taken in unsigned arithmetic so that negating the most
  // negative value cannot overflow; a zero pitch is refused only when there is more than one row.
  const uint64_t step = pitch < 0 ? 0 - static_cast<uint64_t>(pitch) : static_cast<uint64_t>(pitch);
  if (step < rowBytes || (dec->shownHeight > 1 && pitch == 0)) return VEX_ERR_BUFFER;
  // After a failed seek every call returns that status until a later seek succeeds.
  if (dec->stuck != VEX_OK) return dec->stuck;
  if (dec->ended || dec->frameCount == 0) return VEX_END;
  SoundServiceOff quiet;
  Vex* v = dec->pic.vex;
  if (v->ReadFailed) return vexapi::ReadFailureStatus(dec->backing);
  if (const int made = EnsurePicture(dec)) return made;

  // Taken before decoding and advancing so the frame reported is the one just decoded.
  const uint32_t number = v->FrameNumber;
  VexDecodeFrame(v);
  // Unions all changed rectangles, starting from an empty box and skipping rectangles without
  // area.
  int32_t left = INT32_MAX, top = INT32_MAX, right = 0, bottom = 0;
  while (VexNextChangedRect(v, 1)) {
    if (v->ChangedW <= 0 || v->ChangedH <= 0) continue;
    left = std::min(left, v->ChangedX);
    top = std::min(top, v->ChangedY);
    right = std::max(right, v->ChangedX + v->ChangedW);
    bottom = std::max(bottom, v->ChangedY + v->ChangedH);
  }
  const bool paletteChanged =
      !dec->paletteGiven || std::memcmp(dec->givenPalette, v->Palette, sizeof dec->givenPalette) != 0;
  std::memcpy(dec->givenPalette, v->Palette, sizeof dec->givenPalette);
  dec->paletteGiven = true;
  uint32_t damage = 0;
  if (v->FrameDamage & VEX_DAMAGE_CHUNK_OVERRUN) damage |= VEX_FRAME_DAMAGE_CHUNKS;
  if (v->FrameDamage & VEX_DAMAGE_PICTURE_DATA) damage |= VEX_FRAME_DAMAGE_PICTURE;
  vexapi::ConvertPicture(dec->picture.data(), dec->width, dec->storedHeight, dec->rows, v->Palette, pixels, pitch,
                         format);
  if (out) {
    vex_frame all;
    std::memset(&all, 0, sizeof all);
    vex_frame* frame = &all;
    frame->number = number;
    // index counts frames over every pass, so a looping movie's pts keeps rising. Example: 100
    // frames, index 250 gives pass 2.
    frame->pass = static_cast<uint32_t>(dec->index / dec->frameCount);
    frame->pts_us = static_cast<int64_t>(dec->index * dec->period * 10u);
    // The whole picture is reported after an open or seek, a palette change, or a change of pixel
    // format, since each of these makes the caller's entire buffer stale.
    if (dec->wholeChange || paletteChanged || format != dec->lastFormat) {
      frame->changed_w = dec->width;
      frame->changed_h = dec->shownHeight;
    } else if (right > left && bottom > top) {
      // Rectangles come in stored rows; in interlaced and doubled modes each stored row shows as
      // two, so y is doubled and then clamped. Example: stored rows 10 to 20 become shown rows 20
      // to 40.
      const uint32_t scale = dec->rows == VEX_ROWS_PLAIN ? 1 : 2;
      const uint32_t x0 = static_cast<uint32_t>(std::max(left, 0));
      const uint32_t y0 = static_cast<uint32_t>(std::max(top, 0)) * scale;
      const uint32_t x1 = std::min(static_cast<uint32_t>(right), dec->width);
      const uint32_t y1 = std::min(static_cast<uint32_t>(bottom) * scale, dec->shownHeight);
      if (x1 > x0 && y1 > y0) {
        frame->changed_x = x0;
        frame->changed_y = y0;
        frame->changed_w = x1 - x0;
        frame->changed_h = y1 - y0;
      }
    }
    frame->palette_changed = paletteChanged ? 1 : 0;
    std::memcpy(frame->palette, v->Palette, sizeof frame->palette);
    frame->damage = damage;
    *out = all;
  }
  dec->wholeChange = false;
  dec->lastFormat = format;

  // A movie that does not loop stops on its last frame without advancing, so the handle stays on
  // that frame.
  if (!dec->loop && number + 1 >= dec->frameCount) {
    dec->ended = true;
  } else {
    // Checkpoints are offered only while the next frame is still on the first pass.
    if (dec->index + 1 < dec->frameCount) OfferCheckpoint(dec, number + 1, dec->picture.data(), v->Palette);
    VexAdvanceFrame(v);
  }
  dec->index += 1;
  // A damaged frame is still converted and described; only the status tells the caller.
  return damage ? VEX_ERR_DAMAGED : VEX_OK;
}

int vex_decoder_seek(vex_decoder* dec, uint32_t frame) {
  if (!dec || frame >= dec->frameCount) return VEX_ERR_ARGUMENT;
  if (const int made = EnsurePicture(dec)) return made;
  SoundServiceOff quiet;
  // The sound cursors are moved first, whether or not the picture seek then succeeds.
  for (int t = 0; t < 7; ++t) {
    if (dec->trackPresent[t]) vexapi::SeekSoundCursor(&dec->sound[t], frame, dec->period);
  }
  Vex* v = dec->pic.vex;
  auto it = dec->checkpoints.upper_bound(frame);
  const uint32_t nearest = it == dec->checkpoints.begin() ? 0 : std::prev(it)->first;
  // Going on from where playback stands beats a restore when it is nearer.
  const bool fromHere = dec->stuck == VEX_OK && !dec->ended && !v->ReadFailed && dec->index < dec->frameCount &&
                        dec->index <= frame && dec->index >= nearest && v->FrameNumber == dec->index;
  if (!fromHere) RestoreNearest(dec, v, dec->picture.data(), frame);
  int status = DecodeForward(dec, v, dec->picture.data(), frame);
  if (status != VEX_OK) {
    // The handle was left part-way, so stuck blocks next_frame until a seek succeeds; index stays
    // unchanged.
    dec->stuck = status;
    return status;
  }
  dec->stuck = VEX_OK;
  dec->index = frame;
  dec->ended = false;
  // The caller's buffer no longer matches, so the next frame reports the whole picture.
  dec->wholeChange = true;
  return VEX_OK;
}

int vex_decoder_seek_us(vex_decoder* dec, int64_t time_us) {
  if (!dec) return VEX_ERR_ARGUMENT;
  if (dec->frameCount == 0) return VEX_ERR_ARGUMENT;
  uint64_t frame = 0;
  // Whole frames at the given time, rounded down; an untimed movie or a time at or below 0 gives
  // frame 0, and a time past the end gives the last frame. Example: period 4000 (40 ms) and
  // 1,000,000 us give frame 25.
  if (dec->period != 0 && time_us > 0) frame = static_cast<uint64_t>(time_us) / (uint64_t{dec->period} * 10u);
  if (frame >= dec->frameCount) frame = dec->frameCount - 1;
  return vex_decoder_seek(dec, static_cast<uint32_t>(frame));
}

int vex_decoder_prepare_seek(vex_decoder* dec) {
  if (!dec) return VEX_ERR_ARGUMENT;
  if (dec->frameCount == 0) return VEX_OK;
  if (const int made = EnsurePicture(dec)) return made;
  SoundServiceOff quiet;
  // A handle of its own, so that playback stays where it is.
  vexapi::MovieHandle scan;
  std::string why;
  // A separate handle, closed when scan goes out of scope, so playback's position is untouched.
  int status = vexapi::OpenHandle(&dec->backing, &scan, &why);
  if (status != VEX_OK) return status;
  std::vector<uint8_t> picture;
  VEX_TRY {
    picture.assign(dec->picture.size(), 0);
  } VEX_CATCH_NO_MEMORY {
    return VEX_ERR_MEMORY;
  }
  if (!VexSetDecodeTarget(scan.vex, 0, 0, static_cast<int32_t>(dec->width), static_cast<int32_t>(dec->storedHeight),
                          picture.data(), TARGET_8BIT))
    return VEX_ERR_FORMAT;
  // From the first missing checkpoint on.
  uint32_t from = 0;
  // Finds the end of the unbroken run of checkpoints from the first spacing on; restoring there
  // and decoding to the last frame offers the rest. Example: interval 8 with 8 and 16 stored but
  // not 24 gives from = 16.
  for (uint64_t f = dec->interval; f < dec->frameCount && dec->checkpoints.count(static_cast<uint32_t>(f));
       f += dec->interval)
    from = static_cast<uint32_t>(f);
  RestoreNearest(dec, scan.vex, picture.data(), from);
  status = DecodeForward(dec, scan.vex, picture.data(), dec->frameCount - 1);
  if (status != VEX_OK) return status;
  // Each present track then builds its sound index; the first failure is returned.
  for (int t = 0; t < 7; ++t) {
    if (!dec->trackPresent[t]) continue;
    status = vexapi::IndexSoundCursor(&dec->backing, &dec->sound[t], dec->frameCount);
    if (status != VEX_OK) return status;
  }
  return VEX_OK;
}

int vex_decoder_checkpoint_memory(const vex_decoder* dec, uint64_t* bytes, uint32_t* count) {
  if (!dec) return VEX_ERR_ARGUMENT;
  uint64_t total = dec->checkpointBytes;
  // SoundIndexBytes is added for all seven cursors, present or not, while count covers only
  // picture checkpoints.
  for (const auto& s : dec->sound) total += vexapi::SoundIndexBytes(s);
  if (bytes) *bytes = total;
  if (count) *count = static_cast<uint32_t>(dec->checkpoints.size());
  return VEX_OK;
}

}  // extern "C"
