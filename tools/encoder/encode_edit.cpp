/*
 * Carries out edits of existing movies: a plan lists the output frames as pairs of input and
 * frame, and for each of the seven tracks a run of sound segments taken from an input's track,
 * from a sound file, or from neither. The Edit functions change that plan, checking their
 * arguments first and leaving notes for the user. RunEdit then scans each input it needs once,
 * recording where its frames, palettes, pictures and sound chunks lie, each frame's picture
 * digest, the decoded sound, and for transform tracks the byte span of every coded block. A
 * TrackBuilder per track lays its sound out as pieces and gives each output frame a range of
 * units, copying an input's own chunk whenever that range is exactly the chunk's. Pictures are
 * copied byte for byte when the frames are the first input's own in order, and otherwise coded
 * afresh from the stored indices; finally the written file is decoded again and its pictures and
 * sound are compared with what they were meant to be.
 */
#include "encoder/encode_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <vex/chunk_sound.h>
#include <vex/vex.h>

#include "common/fail.h"
#include "encoder/encode_indexed.h"
#include "media/spill_file.h"
#include "writer/audio_encoder.h"
#include "writer/movie_writer.h"
#include "writer/transform_encoder.h"

namespace vexenc {
namespace {

using vextools::Fail;

// ---- track formats ----------------------------------------------------------------

uint32_t RateOf(uint32_t f) { return f & kAudioRateMask; }
bool StereoOf(uint32_t f) { return (f & kAudioStereo) != 0; }
bool SixteenOf(uint32_t f) { return AudioFormatIs16Bit(f); }
// The packed bit alone marks a delta track and the packed bit together with the transform bit
// marks a transform track, so a transform bit without the packed bit reads as raw.
bool TransformOf(uint32_t f) { return (f & kAudioPacked) && (f & kAudioTransform); }
bool DeltaOf(uint32_t f) { return (f & kAudioPacked) && !(f & kAudioTransform); }
// Bytes in one sample frame: 1 for 8-bit mono, 2 for 8-bit stereo or 16-bit mono, 4 for 16-bit
// stereo.
uint32_t SampleBytesOf(uint32_t f) { return (StereoOf(f) ? 2u : 1u) * (SixteenOf(f) ? 2u : 1u); }
uint32_t BytesPerSecondOf(uint32_t f) { return RateOf(f) * SampleBytesOf(f); }
// 16-bit samples are signed, so silence is 0; 8-bit samples are unsigned, so silence is the
// midpoint 0x80.
uint8_t SilenceOf(uint32_t f) { return SixteenOf(f) ? 0x00 : 0x80; }

// The sound that `frames` frame periods hold, in whole sample frames, as the
// encoder measures a movie's length.
uint64_t DueBytes(uint32_t format, uint32_t period, uint64_t frames) {
  // The period is in 1/100000 s, and the division comes before the multiplication by the sample
  // size, so the result is always whole sample frames. For example, 22050 Hz 16-bit stereo with a
  // period of 4000 over 25 frames gives 22050 * 4000 * 25 / 100000 = 22050 sample frames, which is
  // 88200 bytes.
  return uint64_t{RateOf(format)} * period * frames / 100000 * SampleBytesOf(format);
}

// Any codec other than raw sets the packed bit, and only kTransform also sets the transform bit,
// matching TransformOf and DeltaOf above.
uint32_t FormatOf(const SoundTrack& t) {
  return vexw::AudioFormatWord(t.rate, t.stereo, t.sixteen_bit, t.codec != SoundCodec::kRaw,
                               t.codec == SoundCodec::kTransform);
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

std::string FpsText(int32_t frame_rate) {
  const uint32_t period = FramePeriod(frame_rate);
  char text[32];
  // A zero period prints 0 fps rather than dividing by zero; a period of 4000 prints "25 fps".
  std::snprintf(text, sizeof text, "%.4g fps", period ? 100000.0 / period : 0.0);
  return text;
}

// ---- transform blocks -------------------------------------------------------------

// The bytes of the transform block at `data` (`size` bytes there), read only
// as far as its fields' widths: the block is split off, never decoded. 0
// when it runs past `size`.
uint32_t TransformBlockBytes(const uint8_t* data, size_t size, uint32_t n, uint32_t bands) {
  // A run is 8 coefficients unless its flag bit is set, in which case it is 8 times the entry that
  // a 4-bit index picks from this table.
  static const uint32_t kRuns[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};
  const uint64_t limit = uint64_t{size} * 8;
  // The first 58 bits and 8 bits per band are stepped over unread; only the coefficient fields
  // that follow need walking to find the end.
  uint64_t bit = 58 + 8 * uint64_t{bands};
  bool over = false;
  // Reads k bits least significant first. When the read would pass the data, it sets `over`, parks
  // `bit` at the limit and returns 0, so every loop below stops at its next check.
  auto take = [&](int k) -> uint32_t {
    if (bit + k > limit) {
      over = true;
      bit = limit;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < k; ++i, ++bit) v |= uint32_t((data[bit / 8] >> (bit % 8)) & 1) << i;
    return v;
  };
  // The fixed part alone is longer than the data.
  if (bit > limit) return 0;
  // Coefficients from index 2 up to n are walked run by run. Each run has a flag bit, an optional
  // 4-bit run index, and a 4-bit width. With a nonzero width, every coefficient in the run takes
  // `width` bits, plus one more bit when its value is nonzero. A width of 0 spends no further bits
  // on the run.
  for (uint32_t k = 2; k < n && !over;) {
    const uint32_t run = take(1) ? 8 * kRuns[take(4)] : 8;
    const uint32_t end = std::min(k + run, n);
    const int width = static_cast<int>(take(4));
    if (width)
      for (uint32_t j = k; j < end && !over; ++j)
        if (take(width)) take(1);
    k = end;
  }
  if (over) return 0;
  // The block is padded to whole 32-bit words. A block ending at bit 70 occupies (70 + 31) / 32 =
  // 3 words, which is 12 bytes.
  const uint64_t bytes = (bit + 31) / 32 * 4;
  // Padding that reaches past `size` counts as running past it.
  return bytes <= size ? static_cast<uint32_t>(bytes) : 0;
}

// ---- reading inputs ---------------------------------------------------------------

class FileReader {
 public:
  // Only a descriptor that Open got is closed, so a reader that never opened is harmless to
  // destroy.
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Open(const std::string& path, std::string* why) {
    // O_CLOEXEC keeps the descriptor out of any program started with exec.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return Fail(why, path + ": " + std::strerror(errno));
    path_ = path;
    return true;
  }
  int fd() const { return fd_; }
  // pread reads at an explicit offset, so reads never depend on or move a shared file position,
  // even while libvex reads through the same descriptor. Short reads continue where they stopped,
  // EINTR retries, and a read of 0 bytes before `size` is met fails as an early end.
  bool Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const {
    while (size > 0) {
      const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return Fail(why, path_ + ": " + (got < 0 ? std::strerror(errno) : "the file ended early"));
      out += got;
      at += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
    return true;
  }
  // A zero size succeeds with an empty vector and no read.
  bool Read(uint64_t at, size_t size, std::vector<uint8_t>* out, std::string* why) const {
    out->resize(size);
    return size == 0 || Read(at, out->data(), size, why);
  }

 private:
  int fd_ = -1;
  std::string path_;
};

// Closes the handle when the scope ends, on every early return.
struct VexCloser {
  Vex* v;
  ~VexCloser() { VexClose(v); }
};

// Held through unique_ptr in per-track arrays, so each opened sound decoder is closed however the
// function returns.
struct ChunkSoundCloser {
  VexChunkSound* s;
  ~ChunkSoundCloser() { VexChunkSoundClose(s); }
};

// The stored rows of the decoded picture and the palette shown with it, for
// comparing frames wherever they end up.
uint64_t ShownDigest(const Vex* vex, const std::vector<uint8_t>& picture, uint32_t step,
                     std::vector<uint8_t>* stored) {
  // In a movie whose rows step by 2, only rows 0, 2, 4, and so on are stored, so only those are
  // gathered.
  const uint32_t w = vex->Width, rows = vex->Height / step;
  // The 768 palette bytes follow the rows, so two frames have different digests when either their
  // indices or their palette differ.
  stored->resize(size_t{w} * rows + 768);
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(stored->data() + size_t{y} * w, picture.data() + size_t{y} * step * w, w);
  // The palette is the one the player holds after this frame's decode.
  std::memcpy(stored->data() + size_t{w} * rows, vex->Palette, 768);
  return PictureDigest(stored->data(), stored->size());
}

// Interlaced or doubled movies store half their shown rows; everything else stores all of them.
uint32_t RowStep(const Vex* vex) { return (vex->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED)) ? 2 : 1; }

// What one pass over an input finds: where its parts lie in the file, each
// track's sound (decoded, and for transform tracks the blocks as they are
// coded), each frame's picture digest, and, when they are to be coded
// afresh, its pictures.
struct TrackScan {
  bool present = false;
  uint32_t format = 0;
  uint32_t n = 0, hop = 0, bands = 0;  // transform: block size, samples a block yields, bands
  // 0 also marks a frame that carries no chunk for this track.
  std::vector<uint64_t> chunk_at;    // per frame: file offset of the chunk, 0 for none
  std::vector<uint32_t> chunk_bytes;
  std::vector<uint64_t> ends;  // per frame: units (bytes; transform: blocks) decoded up to its end
  vexmedia::SampleSpool pcm;   // the decoded sound
  std::vector<std::pair<uint64_t, uint32_t>> blocks;  // transform: file offset and bytes of each block
  // The total over all frames scanned; 0 before any frame.
  uint64_t units() const { return ends.empty() ? 0 : ends.back(); }
};

struct SourceScan {
  FileReader file;
  uint32_t period = 0;
  uint32_t entries = 0;  // frames in the tables, the ring frame included
  std::vector<uint64_t> frame_at;
  std::vector<uint32_t> size_flags;
  std::vector<uint32_t> palette_at, palette_bytes, video_at, video_bytes;  // within the frame
  std::vector<uint64_t> digest;  // per table entry
  uint64_t tree_at = 0;
  uint32_t tree_bytes = 0;
  // Copied unchanged into the output's tree block when the pictures are copied.
  std::array<uint32_t, 4> tree_tables{};
  // One per track number, 0 to 6; a track that is not playable has `present` false and nothing
  // else filled.
  std::array<TrackScan, 7> tracks;
  // The ring frame's chunk per track, kept apart from the per-frame lists, which cover only the
  // movie's own frames.
  std::array<uint64_t, 7> ring_chunk_at{};
  std::array<uint32_t, 7> ring_chunk_bytes{};
  // When pictures are coded afresh: stored indices per frame, and palettes.
  std::unique_ptr<vexmedia::SpillFile> pictures;
  // One per movie frame, not for the ring frame; read when the pictures are coded afresh.
  std::vector<vexw::Palette> palettes;
};

// Decodes every table entry of one input in order, recording layout, digests and sound for
// RunEdit. `keep_pictures` also stores each frame's indices and palette for coding afresh. Any
// damage fails the whole edit, because copied chunks and blocks must decode as they did here.
bool ScanSource(const EditSource& src, bool keep_pictures, SourceScan* scan, std::string* why,
                const EditProgress& progress) {
  if (!scan->file.Open(src.path, why)) return false;
  Vex* vex = VexOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(scan->file.fd())),
                     OPEN_NO_LATE_SKIP | OPEN_OS_HANDLE, -1);
  if (!vex) return Fail(why, src.path + ": " + (VexLastError() && *VexLastError() ? VexLastError() : "not a movie"));
  VexCloser closer{vex};
  const std::string damaged = src.path + ": frame ";
  scan->period = vex->FramePeriod;
  scan->entries = vex->TableEntries;
  // Frames follow the header, 5 table bytes per entry, and the tree block. With 100 entries and a
  // 2000-byte tree block, the first frame starts 2500 bytes after the header.
  const uint64_t first = vexw::kHeaderSize + uint64_t{5} * vex->TableEntries + vex->TreeBlockSize;
  scan->tree_at = vexw::kHeaderSize + uint64_t{5} * vex->TableEntries;
  scan->tree_bytes = vex->TreeBlockSize;
  for (int k = 0; k < 4; ++k) scan->tree_tables[k] = vex->TreeTableSize[k];
  uint64_t at = first;
  for (uint32_t i = 0; i < vex->TableEntries; ++i) {
    scan->frame_at.push_back(at);
    // The low two bits of each table size are flags; the rest is the frame's length in bytes.
    scan->size_flags.push_back(vex->FrameSizes[i] & 3u);
    at += vex->FrameSizes[i] & ~3u;
  }
  // Checked before any decoding, so a truncated file fails with this message instead of a read
  // error at some frame.
  if (at > src.file_bytes) return Fail(why, src.path + ": the movie is cut short (its frames end past the file's end)");

  const uint32_t w = vex->Width, shown = vex->Height, step = RowStep(vex);
  std::vector<uint8_t> picture(size_t{w} * shown, 0), stored;
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(shown), picture.data(), TARGET_8BIT);
  if (keep_pictures) {
    scan->pictures.reset(new vexmedia::SpillFile);
    // Records sized to the stored rows of one picture.
    if (!scan->pictures->Open(size_t{w} * (shown / step), why)) return false;
  }
  std::array<std::unique_ptr<ChunkSoundCloser>, 7> decoders;
  for (int t = 0; t < 7; ++t) {
    TrackScan& ts = scan->tracks[t];
    ts.format = vex->AudioFormat[t];
    // Tracks that are not playable get no decoder, and every later loop skips them.
    ts.present = VexTrackPlayable(ts.format);
    if (!ts.present) continue;
    decoders[t].reset(new ChunkSoundCloser{VexChunkSoundOpen(vex, t)});
    // The decoder is checked here, so the chunk decoding below can use it without a null test.
    if (!decoders[t]->s) return Fail(why, src.path + ": track " + std::to_string(t) + " cannot be decoded");
    if (TransformOf(ts.format)) {
      // Built only to learn the block size, hop and band count for this rate and channel count.
      const vexw::TransformEncoder shape(RateOf(ts.format), StereoOf(ts.format) ? 2 : 1);
      ts.n = shape.block_size();
      ts.hop = shape.hop();
      ts.bands = shape.band_count();
    }
  }
  // TableEntries can exceed FrameCount by the ring frame, which is decoded for its digest but
  // whose picture and sound are kept apart.
  const uint32_t frames = vex->FrameCount;
  for (uint32_t i = 0; i < vex->TableEntries; ++i) {
    // The first entry is current right after opening; every later one needs an advance before its
    // decode.
    if (i > 0) VexAdvanceFrame(vex);
    if (vex->ReadFailed) return Fail(why, damaged + std::to_string(i) + " cannot be read (the movie is cut short)");
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    // Only intact frames are scanned, because their bytes may be copied into the output unchanged.
    if (vex->FrameDamage) return Fail(why, damaged + std::to_string(i) + " is damaged; only an intact movie is edited");
    const uint8_t* base = vex->FrameData;
    // Offsets are relative to the frame's data; a palette offset of 0 with 0 bytes means the frame
    // has no palette chunk.
    scan->palette_at.push_back(vex->PaletteChunk ? static_cast<uint32_t>(vex->PaletteChunk - base) : 0);
    scan->palette_bytes.push_back(vex->PaletteChunk ? vex->PaletteChunkBytes : 0);
    scan->video_at.push_back(static_cast<uint32_t>(vex->VideoData - base));
    scan->video_bytes.push_back(vex->VideoBytes);
    scan->digest.push_back(ShownDigest(vex, picture, step, &stored));
    // The ring frame's picture is not stored: coded output gets its ring frame from AddRing.
    if (keep_pictures && i < frames) {
      if (!scan->pictures->Append(stored.data(), why)) return false;
      vexw::Palette pal;
      std::memcpy(pal.data(), vex->Palette, 768);
      scan->palettes.push_back(pal);
    }
    for (int t = 0; t < 7; ++t) {
      TrackScan& ts = scan->tracks[t];
      if (!ts.present) continue;
      const uint8_t* chunk = vex->AudioChunk[t];
      const uint32_t bytes = chunk ? vex->AudioChunkBytes[t] : 0;
      // The chunk's place in the file is the frame's start plus the chunk's offset within the
      // frame's data.
      const uint64_t chunk_at = chunk ? scan->frame_at[i] + static_cast<uint64_t>(chunk - base) : 0;
      if (i >= frames) {  // the ring frame's sound is heard only when looping
        scan->ring_chunk_at[t] = chunk_at;
        scan->ring_chunk_bytes[t] = bytes;
        continue;
      }
      const uint8_t* pcm = nullptr;
      size_t pcm_bytes = 0;
      // Every frame's chunk, including a missing one, goes to the decoder in frame order, as
      // playback feeds it, so `pcm` matches what a player hears.
      if (VexChunkSoundDecode(decoders[t]->s, chunk, bytes, &pcm, &pcm_bytes) != 0)
        return Fail(why, damaged + std::to_string(i) + ": the sound of track " + std::to_string(t) +
                             " is damaged; only an intact movie is edited");
      if (pcm_bytes && !ts.pcm.Append(pcm, pcm_bytes, why)) return false;
      ts.chunk_at.push_back(chunk_at);
      ts.chunk_bytes.push_back(bytes);
      // Ends are cumulative, so each frame starts from the previous frame's total.
      uint64_t end = ts.units();
      if (TransformOf(ts.format) && chunk) {
        // Split the chunk into its blocks; playback decodes whole blocks
        // until the chunk's sound is there, so their count is known.
        const uint64_t want = pcm_bytes / (2 * ts.hop);
        // In the chunk as read from the file, the first block starts 8 bytes in; each later block
        // follows the one before.
        size_t at_byte = 8;
        for (uint64_t b = 0; b < want; ++b) {
          // A start at or past the chunk's end, or a block overrunning it, yields 0 and fails the
          // scan.
          const uint32_t size = at_byte < bytes ? TransformBlockBytes(chunk + at_byte, bytes - at_byte, ts.n, ts.bands) : 0;
          if (size == 0)
            return Fail(why, damaged + std::to_string(i) + ": a sound block of track " + std::to_string(t) +
                                 " cannot be told apart; only an intact movie is edited");
          // Offsets are kept absolute in the file, so Blocks can read any block straight from the
          // input.
          ts.blocks.emplace_back(chunk_at + at_byte, size);
          at_byte += size;
        }
        // Transform tracks count in blocks, other tracks in decoded bytes.
        end += want;
      } else {
        end += pcm_bytes;
      }
      ts.ends.push_back(end);
    }
    if (progress) progress("reading", i + 1, vex->TableEntries);
  }
  return true;
}

// ---- the sound of one output track ------------------------------------------------

// A stretch of the output track in units (bytes; transform tracks: blocks).
struct Piece {
  SoundSegment::Kind kind;
  uint32_t origin = 0;  // source or file index
  int track = 0;
  uint64_t from = 0;    // in the origin's units (kFile transform: bytes where block 0 starts)
  // The piece's length, in the track's units.
  uint64_t count = 0;
  uint64_t out = 0;     // where it starts in the output
  uint64_t extent = 0;  // kFile transform: the sound bytes the blocks are cut from
};

// Builds one output track from the plan's segments. The constructor fixes the format and the lead,
// and Plan must run next: it lays the segments out as pieces and gives every frame its range. Only
// then can Chunk, Expected and Compared be called. The builder refers to RunEdit's scans and must
// not outlive them.
class TrackBuilder {
 public:
  TrackBuilder(const EditPlan& plan, int t, std::vector<std::unique_ptr<SourceScan>>& scans)
      : plan_(plan), track_(plan.tracks[t]), scans_(scans), format_(track_.format) {
    // The output's period, which DueBytes and every frame's share are measured in.
    period_ = FramePeriod(plan.frame_rate);
    transform_ = TransformOf(format_);
    if (transform_) {
      shape_.reset(new vexw::TransformEncoder(RateOf(format_), StereoOf(format_) ? 2 : 1));
      // Decoded bytes per transform block.
      hop_bytes_ = 2 * shape_->hop();
    }
    // The lead of the input whose chunks are kept, while the period is its own.
    lead_ = SensibleAudioLead(BytesPerSecondOf(format_), period_);
    // One source segment from an input running at another period is enough for the output to keep
    // no input's lead, and for the frames' shares to be computed rather than taken from input
    // chunks.
    same_period_ = true;
    for (const SoundSegment& s : track_.segments)
      if (s.kind == SoundSegment::kSource && scans_[s.source]->period != period_) same_period_ = false;
    for (const SoundSegment& s : track_.segments)
      if (s.kind == SoundSegment::kSource && same_period_) {
        // The first source segment's input lead is used as the output's lead, so that input's
        // chunks can keep their place relative to its pictures.
        lead_ = plan.sources[s.source].audio_lead[s.track];
        break;
      }
  }

  uint32_t lead() const { return lead_; }

  // Walks the segments in output order. Each adds one piece of source, file or silence units, and
  // a source segment that is not last is also padded with silence up to its due length. Every
  // segment therefore ends exactly where its frames end, and only the last one carries the lead's
  // tail.
  bool Plan(std::string* why) {
    const size_t frames = plan_.frames.size();
    uint64_t out = 0;
    uint32_t first_frame = 0;
    for (size_t k = 0; k < track_.segments.size(); ++k) {
      const SoundSegment& s = track_.segments[k];
      const bool last = k + 1 == track_.segments.size();
      // `due` is the sound for the segment's frames; `tail` is the lead, which only the last
      // segment plays past the final picture.
      const uint64_t due = DueBytes(format_, period_, s.frames), tail = last ? lead_ : 0;
      segment_out_.push_back(out);
      Piece p;
      p.kind = s.kind;
      p.origin = s.source;
      p.track = s.track;
      p.out = out;
      if (s.kind == SoundSegment::kSource) {
        const TrackScan& ts = scans_[s.source]->tracks[s.track];
        const uint64_t have = ts.units();
        // The start is clamped to what the input has, so a start past its sound gives an empty
        // piece rather than an underflow.
        p.from = std::min(have, ToUnits(s.start));
        uint64_t count = have - p.from;
        if (!last) {
          // A segment that is not last is cut to its frames' share. The shortfall from a short
          // input is filled with silence just below, so later segments start at their frames.
          count = std::min(count, ToUnits(due));
        } else if (s.end != UINT64_MAX) {
          const uint64_t end = ToUnits(s.end);
          // An end before the start gives zero units.
          count = std::min(count, end >= p.from ? end - p.from : 0);
        } else if (!same_period_) {
          // At another rate the chunks cannot stay; what would play past the
          // last picture and its lead would only be cut by playback.
          count = std::min(count, ToUnits(due + tail));
        }
        p.count = count;
        Add(p, &out);
        if (!last && count < ToUnits(due)) AddSilence(ToUnits(due) - count, &out);
      } else if (s.kind == SoundSegment::kFile) {
        // For a file, `from` stays in bytes, and `extent` is the file sound the segment needs,
        // lead included. Transform blocks are rounded up to cover it: 10000 bytes with a hop of
        // 1024 is 5000 samples, which takes (5000 + 1023) / 1024 = 5 blocks.
        p.from = s.start;
        p.extent = due + tail;
        p.count = transform_ ? (p.extent / 2 + shape_->hop() - 1) / shape_->hop() : p.extent;
        Add(p, &out);
      } else {
        // Neither source nor file: the segment is silent for its frames plus any tail.
        AddSilence(ToUnits(due + tail), &out);
      }
      segment_first_frame_.push_back(first_frame);
      segment_end_.push_back(out);
      first_frame += s.frames;
    }
    total_ = out;
    // Each frame's share: where an input's frame keeps its own sound, its
    // chunk's end mapped to the output; elsewhere what is due after the
    // frame, with the lead ahead, as the encoder shares sound out.
    ends_.resize(frames);
    const uint32_t unit = transform_ ? hop_bytes_ : SampleBytesOf(format_);
    size_t seg = 0;
    for (size_t i = 0; i < frames; ++i) {
      while (seg + 1 < track_.segments.size() && i >= segment_first_frame_[seg] + track_.segments[seg].frames) ++seg;
      uint64_t end = UINT64_MAX;
      const SoundSegment& s = track_.segments[seg];
      const EditFrame& f = plan_.frames[i];
      // A frame from this segment's input, at the same period, ends where its input chunk ended,
      // moved by the segment's output start. That is used only when the point lies within the
      // segment.
      if (s.kind == SoundSegment::kSource && same_period_ && f.source == s.source) {
        const TrackScan& ts = scans_[s.source]->tracks[s.track];
        const uint64_t from = std::min(ts.units(), ToUnits(s.start));
        if (f.frame < ts.ends.size() && ts.ends[f.frame] >= from &&
            segment_out_[seg] + (ts.ends[f.frame] - from) <= segment_end_[seg])
          end = segment_out_[seg] + (ts.ends[f.frame] - from);
      }
      if (end == UINT64_MAX) {
        // Otherwise the frame ends at the lead plus the sound due through its end, rounded up to a
        // unit. For 88200 B/s, a period of 4000 and a lead of 8820, frame 0 ends at 8820 + 3528 =
        // 12348 bytes. With 2048-byte blocks that is 7 blocks.
        const uint64_t due = lead_ + uint64_t{BytesPerSecondOf(format_)} * period_ * (i + 1) / 100000;
        end = transform_ ? (due + unit - 1) / unit : (due + unit - 1) / unit * unit;
      }
      // Ends are clamped to the track's total and never go backwards, and the last frame takes all
      // that is left, so every unit is sent exactly once.
      end = std::min(end, total_);
      if (i > 0) end = std::max(end, ends_[i - 1]);
      if (i + 1 == frames) end = total_;
      ends_[i] = end;
    }
    (void)why;
    return true;
  }

  // Frame i's chunk body, or none.
  bool Chunk(size_t i, std::optional<std::vector<uint8_t>>* body, bool* copied, std::string* why) {
    body->reset();
    *copied = false;
    const uint64_t from = i ? ends_[i - 1] : 0, to = ends_[i];
    if (from == to) return true;
    // The frame's own chunk, when the range is exactly what it decodes to.
    const EditFrame& f = plan_.frames[i];
    for (const Piece& p : pieces_) {
      // Looks for the first piece from the frame's own input that holds the whole range; the loop
      // ends after that candidate either way.
      if (p.kind != SoundSegment::kSource || p.origin != f.source || from < p.out || to > p.out + p.count) continue;
      const TrackScan& ts = scans_[p.origin]->tracks[p.track];
      // A format change, a frame beyond the input's scanned frames, or an input frame without a
      // chunk rules out copying.
      if (ts.format != format_ || f.frame >= ts.ends.size() || !ts.chunk_at[f.frame]) break;
      const uint64_t a = f.frame ? ts.ends[f.frame - 1] : 0, b = ts.ends[f.frame];
      // The chunk is reused only when the output range starts and ends exactly where the input
      // frame's chunk did in the input's units.
      if (p.from + (from - p.out) == a && p.from + (to - p.out) == b) {
        std::vector<uint8_t> chunk;
        if (!scans_[p.origin]->file.Read(ts.chunk_at[f.frame], ts.chunk_bytes[f.frame], &chunk, why)) return false;
        *body = std::vector<uint8_t>(chunk.begin() + 4, chunk.end());
        *copied = true;
        return true;
      }
      break;
    }
    if (transform_) {
      std::vector<uint8_t> packed;
      if (!Blocks(from, to, &packed, why)) return false;
      *body = vexw::PackedAudioBody(static_cast<uint32_t>((to - from) * hop_bytes_), packed);
      return true;
    }
    std::vector<uint8_t> pcm;
    if (!Pcm(from, to, &pcm, why)) return false;
    if (!DeltaOf(format_)) {
      *body = vexw::RawAudioBody(pcm);
      return true;
    }
    std::vector<uint8_t> out;
    // The delta body is formed from whole sample frames only; PCM ranges here are built from whole
    // frames, and any other length fails.
    if (!vexw::DeltaAudioBody(pcm, StereoOf(format_), SixteenOf(format_), &out))
      return Fail(why, "sound is not a whole number of sample frames");
    *body = std::move(out);
    return true;
  }

  // The decoded sound the output should give, and the stretches the check
  // leaves out: a transform block that follows another than in its input
  // fades in from that one, as playback joins blocks.
  bool Expected(uint64_t at, size_t size, uint8_t* out, std::string* why) {
    return transform_ ? ReadDecodedTransform(at, size, out, why) : ReadPcm(at, size, out, why);
  }
  // Byte ranges of the output's decoded sound that are meant to equal it.
  std::vector<std::pair<uint64_t, uint64_t>> Compared(uint64_t* joins) const {
    std::vector<std::pair<uint64_t, uint64_t>> r;
    *joins = 0;
    for (const Piece& p : pieces_) {
      if (!transform_) {
        r.emplace_back(p.out, p.out + p.count);
        continue;
      }
      if (p.kind != SoundSegment::kSource) continue;
      uint64_t a = p.out * hop_bytes_;
      const uint64_t b = (p.out + p.count) * hop_bytes_;
      if (p.count && !(p.out == 0 && p.from == 0)) {
        a += 2 * shape_->overlap();
        ++*joins;
      }
      if (a < b) r.emplace_back(a, b);
    }
    return r;
  }
  // Transform totals are in blocks, so they are scaled to decoded bytes.
  uint64_t decoded_bytes() const { return transform_ ? total_ * hop_bytes_ : total_; }
  bool transform() const { return transform_; }

 private:
  // Transform bytes round to the nearest block: with 2048-byte blocks, 3000 bytes gives (3000 +
  // 1024) / 2048 = 1 block. PCM bytes round down to whole sample frames: 4003 bytes at 4 bytes per
  // frame gives 4000.
  uint64_t ToUnits(uint64_t bytes) const {
    return transform_ ? (bytes + hop_bytes_ / 2) / hop_bytes_ : bytes / SampleBytesOf(format_) * SampleBytesOf(format_);
  }
  // Empty pieces are dropped, and every kept piece starts where the previous one ended, so pieces
  // are contiguous and in output order.
  void Add(const Piece& p, uint64_t* out) {
    if (p.count == 0) return;
    pieces_.push_back(p);
    pieces_.back().out = *out;
    *out += p.count;
  }
  void AddSilence(uint64_t count, uint64_t* out) {
    Piece p;
    p.kind = SoundSegment::kSilence;
    p.count = count;
    Add(p, out);
  }

  // Output units [from, to) as samples (PCM tracks).
  bool Pcm(uint64_t from, uint64_t to, std::vector<uint8_t>* out, std::string* why) {
    out->resize(static_cast<size_t>(to - from));
    return ReadPcm(from, to - from, out->data(), why);
  }
  // The range is first filled with silence, then each overlapping piece writes its part, so
  // silence pieces and gaps stay silent.
  bool ReadPcm(uint64_t from, uint64_t size, uint8_t* out, std::string* why) {
    const uint64_t to = from + size;
    std::fill(out, out + size, SilenceOf(format_));
    for (const Piece& p : pieces_) {
      const uint64_t a = std::max(from, p.out), b = std::min(to, p.out + p.count);
      if (a >= b) continue;
      uint8_t* dst = out + (a - from);
      // The same offset into the piece, in the origin's own units.
      const uint64_t at = p.from + (a - p.out);
      if (p.kind == SoundSegment::kSource) {
        if (!scans_[p.origin]->tracks[p.track].pcm.Read(at, dst, static_cast<size_t>(b - a), why)) return false;
      } else if (p.kind == SoundSegment::kFile) {
        if (!ReadFile(p.origin, at, dst, static_cast<size_t>(b - a), why)) return false;
      }
    }
    return true;
  }
  // A sound file's bytes, silent past its end.
  bool ReadFile(uint32_t file, uint64_t at, uint8_t* out, size_t size, std::string* why) {
    const SoundTrack& t = plan_.files[file];
    const uint64_t have = t.bytes() - t.bytes() % SampleBytesOf(format_);
    const size_t from_file = at < have ? static_cast<size_t>(std::min<uint64_t>(size, have - at)) : 0;
    if (from_file && !t.Read(at, out, from_file, why)) return false;
    std::fill(out + from_file, out + size, SilenceOf(format_));
    return true;
  }

  // Output blocks [from, to), packed (transform tracks).
  bool Blocks(uint64_t from, uint64_t to, std::vector<uint8_t>* packed, std::string* why) {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> samples;
    for (uint64_t k = from; k < to; ++k) {
      const Piece* p = nullptr;
      for (const Piece& q : pieces_)
        if (k >= q.out && k < q.out + q.count) p = &q;
      if (!p) return Fail(why, "a sound block is missing");
      const uint64_t b = p->from + (k - p->out);
      if (p->kind == SoundSegment::kSource) {
        const auto& block = scans_[p->origin]->tracks[p->track].blocks[b];
        if (!scans_[p->origin]->file.Read(block.first, block.second, &bytes, why)) return false;
      } else {
        // New sound is coded as the encoder codes a track: block k from
        // sample k x hop, as much of N as the sound has left.
        size_t count = shape_->block_size();
        samples.assign(count, 0);
        if (p->kind == SoundSegment::kFile) {
          // `total` is the file samples the piece needs and `start` this block's first sample. The
          // block takes at most a block's worth of samples and zeros past the sound's end.
          const uint64_t total = p->extent / 2, start = (k - p->out) * shape_->hop();
          count = static_cast<size_t>(std::min<uint64_t>(total - std::min(total, start), count));
          std::vector<uint8_t> raw(2 * count);
          // The block's first sample lies 2 bytes per sample past the piece's starting byte in the
          // file.
          if (count && !ReadFile(p->origin, p->from + 2 * start, raw.data(), raw.size(), why)) return false;
          for (size_t j = 0; j < count; ++j) samples[j] = static_cast<int16_t>(raw[2 * j] | raw[2 * j + 1] << 8);
        }
        bytes = shape_->EncodeBlock(samples.data(), count);
      }
      packed->insert(packed->end(), bytes.begin(), bytes.end());
    }
    return true;
  }
  // Decoded bytes of a transform track as its inputs decoded them (only the
  // compared ranges are asked for).
  bool ReadDecodedTransform(uint64_t at, size_t size, uint8_t* out, std::string* why) {
    std::fill(out, out + size, 0);
    const uint64_t to = at + size;
    for (const Piece& p : pieces_) {
      if (p.kind != SoundSegment::kSource) continue;
      const uint64_t pa = p.out * hop_bytes_, pb = (p.out + p.count) * hop_bytes_;
      const uint64_t a = std::max(at, pa), b = std::min(to, pb);
      if (a >= b) continue;
      const TrackScan& ts = scans_[p.origin]->tracks[p.track];
      if (!ts.pcm.Read(p.from * hop_bytes_ + (a - pa), out + (a - at), static_cast<size_t>(b - a), why)) return false;
    }
    return true;
  }

  const EditPlan& plan_;
  const EditTrack& track_;
  // Owned by RunEdit; the builder only reads them.
  std::vector<std::unique_ptr<SourceScan>>& scans_;
  uint32_t format_;
  uint32_t period_ = 0, lead_ = 0;
  bool transform_ = false, same_period_ = true;
  std::unique_ptr<vexw::TransformEncoder> shape_;
  uint32_t hop_bytes_ = 0;
  std::vector<Piece> pieces_;
  std::vector<uint64_t> segment_out_, segment_end_;
  std::vector<uint32_t> segment_first_frame_;
  // Cumulative end, in units, of each output frame's share; set by Plan.
  std::vector<uint64_t> ends_;
  uint64_t total_ = 0;
};

// Compares a decoded track with what it was meant to be over the ranges the
// builder names.
bool SoundMatches(TrackBuilder& builder, const vexmedia::SampleSpool& got, uint64_t* joins, std::string* why,
                  bool* exact) {
  *exact = got.size() == builder.decoded_bytes();
  if (!*exact) return true;
  std::vector<uint8_t> want, have;
  for (const auto& range : builder.Compared(joins)) {
    for (uint64_t at = range.first; at < range.second;) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(range.second - at, 1 << 16));
      want.resize(size);
      have.resize(size);
      if (!builder.Expected(at, size, want.data(), why) || !got.Read(at, have.data(), size, why)) return false;
      if (want != have) {
        *exact = false;
        return true;
      }
      at += size;
    }
  }
  return true;
}

}  // namespace

// ---- operations -------------------------------------------------------------------

std::string TrackFormatText(uint32_t format) {
  // For example, "22050 Hz 16-bit stereo transform".
  const char* codec = TransformOf(format) ? "transform" : DeltaOf(format) ? "delta" : "raw";
  return std::to_string(RateOf(format)) + " Hz " + (SixteenOf(format) ? "16-bit " : "8-bit ") +
         (StereoOf(format) ? "stereo " : "mono ") + codec;
}

bool OpenEditSource(const std::string& path, EditSource* out, std::string* why) {
  *out = EditSource{};
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(why, path + ": " + std::strerror(errno));
  // A pipe or device could not be read again by the scan and the copies, which reopen and re-read
  // the input at offsets.
  if (!S_ISREG(st.st_mode)) return Fail(why, path + ": not a file (vex edit reads its inputs more than once)");
  Vex* vex = VexOpen(path.c_str(), OPEN_QUIET, -1);
  if (!vex) {
    const char* reason = VexLastError();
    return Fail(why, path + ": " + (reason && *reason ? reason : "not a movie"));
  }
  VexCloser closer{vex};
  out->path = path;
  // Only a fourth magic byte of '2' gives version 2; anything else is taken as 4.
  out->version = vex->Magic[3] == '2' ? 2 : 4;
  out->width = vex->Width;
  // The height as stored, so inputs shown with different row modes compare by their stored
  // pictures.
  out->height = vex->Height / RowStep(vex);
  out->frame_count = vex->FrameCount;
  out->frame_rate = vex->FrameRate;
  out->flags = vex->HeaderFlags;
  for (int t = 0; t < 7; ++t) {
    out->audio_format[t] = vex->AudioFormat[t];
    out->audio_lead[t] = vex->AudioLead[t];
  }
  out->file_bytes = static_cast<uint64_t>(st.st_size);
  // The fields are filled before this check, but a movie without frames fails.
  if (out->frame_count == 0) return Fail(why, path + ": the movie has no frames");
  return true;
}

// The plan that reproduces `source` unchanged: all of its frames in order, its version, rate, row
// mode and ring frame, and each playable track as one source segment over every frame.
EditPlan PlanFor(const EditSource& source) {
  EditPlan plan;
  plan.sources.push_back(source);
  for (uint32_t i = 0; i < source.frame_count; ++i) plan.frames.push_back({0, i});
  plan.version = source.version;
  plan.frame_rate = source.frame_rate;
  plan.row_mode = source.flags & (kHeaderInterlaced | kHeaderDoubled);
  // An input with both row flags is planned as interlaced only.
  if (plan.row_mode == (kHeaderInterlaced | kHeaderDoubled)) plan.row_mode = kHeaderInterlaced;
  plan.ring = source.flags & kHeaderRingFrame;
  for (int t = 0; t < 7; ++t) {
    if (!VexTrackPlayable(source.audio_format[t])) continue;
    EditTrack& track = plan.tracks[t];
    track.present = true;
    track.format = source.audio_format[t];
    SoundSegment s;
    s.kind = SoundSegment::kSource;
    s.frames = source.frame_count;
    s.track = t;
    track.segments.push_back(s);
  }
  return plan;
}

namespace {

// Track numbers run from 0 to 6, the seven slots of the plan.
bool TrackNumber(int t, std::string* why) {
  if (t < 0 || t > 6) return Fail(why, "track " + std::to_string(t) + " does not exist: tracks are numbered 0 to 6");
  return true;
}

bool PresentTrack(const EditPlan& plan, int t, std::string* why) {
  if (!TrackNumber(t, why)) return false;
  if (!plan.tracks[t].present) return Fail(why, "the movie has no track " + std::to_string(t));
  return true;
}

uint64_t SegmentLead(const EditPlan& plan, const EditTrack& track, const SoundSegment& s) {
  // An input's lead is rounded down to a multiple of 4. For other segments the lead is the one
  // suggested for the output's byte rate and period.
  if (s.kind == SoundSegment::kSource) return plan.sources[s.source].audio_lead[s.track] & ~3u;
  return SensibleAudioLead(BytesPerSecondOf(track.format), FramePeriod(plan.frame_rate));
}

// Notes about a track go with it.
void ForgetTrackNotes(EditPlan* plan, int t) {
  const std::string prefix = "track " + std::to_string(t) + ":";
  auto& n = plan->notes;
  n.erase(std::remove_if(n.begin(), n.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }), n.end());
}

}  // namespace

// Replaces the track with one file segment over all the frames. A note is left when the sound runs
// more than a tenth of a second past the pictures and their lead. At 25 fps, 250 frames is 10 s;
// for 44100 Hz 16-bit mono the tolerance is 8820 bytes beyond that length and the lead.
bool EditSetTrack(EditPlan* plan, int track, SoundTrack sound, const std::string& name, std::string* why) {
  if (!TrackNumber(track, why)) return false;
  // The rate must fit in 24 bits.
  if (sound.rate == 0 || sound.rate > 0xFFFFFF) return Fail(why, name + ": sample rate out of range");
  if (sound.codec == SoundCodec::kTransform && !sound.sixteen_bit)
    return Fail(why, name + ": transform-coded sound must be 16-bit");
  const uint32_t frames = static_cast<uint32_t>(plan->frames.size());
  const uint32_t period = FramePeriod(plan->frame_rate);
  EditTrack t;
  t.present = true;
  t.format = FormatOf(sound);
  const uint64_t movie = DueBytes(t.format, period, frames) + SensibleAudioLead(BytesPerSecondOf(t.format), period);
  const uint32_t sample = SampleBytesOf(t.format);
  if (sound.bytes() > movie + uint64_t{sample} * sound.rate / 10) {
    plan->notes.push_back(name + " is longer than the " + Seconds(double(period) * frames / 100000) + " of pictures; " +
                          Seconds(double(movie) / (double(sample) * sound.rate)) +
                          " is kept, with the sound lead the player needs");
  }
  SoundSegment s;
  s.kind = SoundSegment::kFile;
  s.frames = frames;
  s.source = static_cast<uint32_t>(plan->files.size());
  t.segments.push_back(s);
  plan->files.push_back(std::move(sound));
  plan->tracks[track] = std::move(t);
  return true;
}

// Empties the slot and drops the notes about it.
bool EditDropTrack(EditPlan* plan, int track, std::string* why) {
  if (!PresentTrack(*plan, track, why)) return false;
  plan->tracks[track] = EditTrack{};
  ForgetTrackNotes(plan, track);
  return true;
}

// The target must be free. A move onto itself succeeds once `from` is checked, and the source slot
// is left empty.
bool EditMoveTrack(EditPlan* plan, int from, int to, std::string* why) {
  if (!PresentTrack(*plan, from, why) || !TrackNumber(to, why)) return false;
  if (from == to) return true;
  if (plan->tracks[to].present)
    return Fail(why, "track " + std::to_string(to) + " is taken; drop it first, or move it elsewhere");
  plan->tracks[to] = std::move(plan->tracks[from]);
  plan->tracks[from] = EditTrack{};
  return true;
}

// Every listed track is checked before any slot is emptied, so a bad list leaves the plan
// unchanged.
bool EditKeepTracks(EditPlan* plan, const std::vector<int>& tracks, std::string* why) {
  for (int t : tracks)
    if (!PresentTrack(*plan, t, why)) return false;
  for (int t = 0; t < 7; ++t)
    if (std::find(tracks.begin(), tracks.end(), t) == tracks.end()) {
      plan->tracks[t] = EditTrack{};
      ForgetTrackNotes(plan, t);
    }
  return true;
}

// Keeps frames first to last inclusive. Each track's segments are cut to the frames they share
// with that range, and each start moves on by the sound due for the frames skipped. Cutting frames
// 10 to 49 out of one 100-frame segment keeps 40 frames, starting DueBytes(10) in.
bool EditCutFrames(EditPlan* plan, uint32_t first, uint32_t last, std::string* why) {
  const size_t n = plan->frames.size();
  if (first > last) return Fail(why, "the first frame kept comes after the last");
  if (last >= n)
    return Fail(why, "the movie has frames 0 to " + std::to_string(n - 1) + "; frame " + std::to_string(last) +
                         " is not one of them");
  const uint32_t period = FramePeriod(plan->frame_rate);
  for (EditTrack& track : plan->tracks) {
    if (!track.present) continue;
    std::vector<SoundSegment> kept;
    uint32_t at = 0;
    for (const SoundSegment& s : track.segments) {
      const uint32_t a = std::max(at, first), b = std::min(at + s.frames, last + 1);
      if (a < b) {
        SoundSegment c = s;
        c.frames = b - a;
        c.start = s.start + DueBytes(track.format, period, a - at);
        // A source segment cut short at its end keeps its sound up to the last frame plus the lead
        // queued ahead of it, not the rest of the input.
        if (b < at + s.frames && s.kind == SoundSegment::kSource) {
          // The sound up to the last kept frame, and the lead the player
          // had queued ahead of it.
          c.end = c.start + DueBytes(track.format, period, c.frames) + SegmentLead(*plan, track, s);
        }
        kept.push_back(c);
      }
      at += s.frames;
    }
    track.segments = std::move(kept);
  }
  // The frame list is cut only after every track, whose segments are counted in the old frames.
  plan->frames = std::vector<EditFrame>(plan->frames.begin() + first, plan->frames.begin() + last + 1);
  return true;
}

// Picks the first frame starting at or after `from`, and the last frame starting before `to`. The
// 1e-6 keeps a time on a frame boundary from rounding up. With a period of 4000, from 1.0 s and to
// 2.0 s keep frames 25 to 49; a negative `to` keeps up to the end.
bool EditCutTime(EditPlan* plan, double from, double to, std::string* why) {
  const uint32_t period = FramePeriod(plan->frame_rate);
  if (period == 0) return Fail(why, "the movie is untimed; cut it by frames (--frames)");
  const double n = static_cast<double>(plan->frames.size()), length = n * period / 100000;
  if (from < 0 || (to >= 0 && to <= from)) return Fail(why, "the time to cut to must come after the time to cut from");
  const double first = std::ceil(from * 100000 / period - 1e-6);
  if (first >= n) return Fail(why, "--from " + Seconds(from) + " is past the movie's end at " + Seconds(length));
  double last = n - 1;
  if (to >= 0) last = std::min(last, std::ceil(to * 100000 / period - 1e-6) - 1);
  if (last < first) return Fail(why, "no frame is shown between " + Seconds(from) + " and " + Seconds(to));
  return EditCutFrames(plan, static_cast<uint32_t>(first), static_cast<uint32_t>(last), why);
}

// Joins `other` after the plan's frames. Picture size, period and every shared track's codec
// family must agree, and all of them are checked before anything changes. Each track then gains
// one segment for the new frames.
bool EditAppend(EditPlan* plan, const EditSource& other, std::string* why) {
  const EditSource& me = plan->sources[0];
  const std::string& name = other.path;
  if (other.width != me.width || other.height != me.height)
    return Fail(why, name + " has pictures of " + std::to_string(other.width) + "x" + std::to_string(other.height) +
                         " (as stored), the movie " + std::to_string(me.width) + "x" + std::to_string(me.height) +
                         ": only movies of one picture size join");
  if (FramePeriod(other.frame_rate) != FramePeriod(plan->frame_rate))
    return Fail(why, name + " runs at " + FpsText(other.frame_rate) + ", the movie at " + FpsText(plan->frame_rate) +
                         "; give them one rate first (vex edit " + name + " --fps ...)");
  // Formats first: a join that cannot be made leaves the plan as it was.
  for (int t = 0; t < 7; ++t) {
    const uint32_t theirs = other.audio_format[t];
    if (!plan->tracks[t].present || !VexTrackPlayable(theirs)) continue;
    const uint32_t mine = plan->tracks[t].format;
    if (RateOf(mine) != RateOf(theirs) || StereoOf(mine) != StereoOf(theirs) || SixteenOf(mine) != SixteenOf(theirs) ||
        TransformOf(mine) != TransformOf(theirs))
      return Fail(why, "track " + std::to_string(t) + " differs: the movie's is " + TrackFormatText(mine) + ", " +
                           name + "'s " + TrackFormatText(theirs) +
                           "; make them alike first (--set-track, --drop-track or --move-track)");
  }
  const uint32_t index = static_cast<uint32_t>(plan->sources.size());
  const uint32_t before = static_cast<uint32_t>(plan->frames.size());
  // Only the rows and the version are told; the join goes ahead either way.
  if ((other.flags & (kHeaderInterlaced | kHeaderDoubled)) != plan->row_mode)
    plan->notes.push_back(name + "'s pictures are shown with the rows of the movie they join");
  if (other.version != plan->version)
    plan->notes.push_back(name + " is version " + std::to_string(other.version) + "; its pictures are coded as version " +
                          std::to_string(plan->version) + " with the rest");
  for (int t = 0; t < 7; ++t) {
    EditTrack& track = plan->tracks[t];
    const uint32_t theirs = other.audio_format[t];
    const bool has = VexTrackPlayable(theirs);
    // A track that neither side has gets no segment.
    if (!track.present && !has) continue;
    SoundSegment s;
    s.frames = other.frame_count;
    if (has) {
      s.kind = SoundSegment::kSource;
      s.source = index;
      s.track = t;
    }
    // A track only `other` has is created in its format, with a leading segment of default kind
    // covering the frames already planned.
    if (!track.present) {
      track.present = true;
      track.format = theirs;
      SoundSegment silence;
      silence.frames = before;
      track.segments.push_back(silence);
      plan->notes.push_back("track " + std::to_string(t) + ": the movie has none; silence until " + name + " begins");
    } else if (!has) {
      plan->notes.push_back("track " + std::to_string(t) + ": " + name + " has none; silence while it plays");
    } else if (track.format != theirs) {
      plan->notes.push_back("track " + std::to_string(t) + ": " + name + "'s sound is coded " +
                            TrackFormatText(track.format) + " as the movie's (" + TrackFormatText(theirs) + ")");
    }
    track.segments.push_back(s);
  }
  plan->sources.push_back(other);
  // New frames refer to the input just added, by its index in `sources`.
  for (uint32_t i = 0; i < other.frame_count; ++i) plan->frames.push_back({index, i});
  return true;
}

bool EditSetFrameRate(EditPlan* plan, double fps, std::string* why) {
  // The negated test also rejects NaN.
  if (!(fps >= 0.01 && fps <= 1000)) return Fail(why, "--fps must be from 0.01 to 1000");
  // The rate is stored as the negated period in 1/100000 s: 25 fps gives -4000.
  const int32_t rate = -static_cast<int32_t>(std::lround(100000.0 / fps));
  if (rate == plan->frame_rate) return true;
  plan->frame_rate = rate;
  for (const EditTrack& t : plan->tracks)
    if (t.present) {
      // One note, however many tracks there are.
      plan->notes.push_back("at " + FpsText(rate) + " the sound keeps its own pace; it no longer ends with the pictures (what would play past them is cut)");
      break;
    }
  return true;
}

bool EditSetVersion(EditPlan* plan, int version, std::string* why) {
  if (version != 2 && version != 4) return Fail(why, "--version must be 2 or 4");
  plan->version = version;
  return true;
}

void EditSetRowMode(EditPlan* plan, uint32_t row_mode) { plan->row_mode = row_mode; }
void EditSetRing(EditPlan* plan, bool ring) { plan->ring = ring; }

// ---- carrying it out --------------------------------------------------------------

bool RunEdit(const EditPlan& plan, const MovieWriteAt& write, int check_fd, EditReport* report, std::string* why,
             const EditProgress& progress) {
  *report = EditReport{};
  // Scans the inputs, plans the sound, and codes or copies the pictures. It then writes the movie
  // through `write` and checks the bytes read back through `check_fd`, which must reach the same
  // file. A picture or sound mismatch fails the run.
  const size_t n = plan.frames.size();
  if (n == 0) return Fail(why, "no frames are left");
  // Frame counts must stay within a signed 32-bit range.
  if (n >= 0x7FFFFFFF) return Fail(why, "too many frames");
  const EditSource& main = plan.sources[0];
  for (const EditSource& s : plan.sources) report->input_bytes += s.file_bytes;

  // Pictures and trees are copied when the frames are the first input's own,
  // all of them in order, in its version, with its ring frame or none.
  bool copy_video = plan.version == main.version && n == main.frame_count &&
                    (!plan.ring || (main.flags & kHeaderRingFrame));
  // Any frame out of place, or from another input, forces coding afresh.
  for (size_t i = 0; i < n && copy_video; ++i) copy_video = plan.frames[i].source == 0 && plan.frames[i].frame == i;

  // Only inputs that some frame or sound segment refers to are scanned; the others keep an empty
  // scan.
  std::vector<bool> used(plan.sources.size(), false);
  for (const EditFrame& f : plan.frames) used[f.source] = true;
  for (const EditTrack& t : plan.tracks)
    for (const SoundSegment& s : t.segments)
      if (s.kind == SoundSegment::kSource) used[s.source] = true;
  std::vector<std::unique_ptr<SourceScan>> scans(plan.sources.size());
  for (size_t s = 0; s < plan.sources.size(); ++s) {
    scans[s].reset(new SourceScan);
    // Pictures are kept in the scan only when they will be coded afresh.
    if (used[s] && !ScanSource(plan.sources[s], !copy_video, scans[s].get(), why, progress)) return false;
  }

  // Sound: each track's share per frame.
  std::array<std::unique_ptr<TrackBuilder>, 7> builders;
  vexw::MovieDesc desc;
  desc.SetVersion(plan.version);
  desc.width = main.width;
  desc.height = main.height;
  desc.frame_count = static_cast<uint32_t>(n);
  desc.frame_rate = plan.frame_rate;
  // The ring flag and the row mode together make the header flags.
  desc.header_flags = (plan.ring ? vexw::kFlagRingFrame : 0) | plan.row_mode;
  for (int t = 0; t < 7; ++t) {
    if (!plan.tracks[t].present) continue;
    builders[t].reset(new TrackBuilder(plan, t, scans));
    if (!builders[t]->Plan(why)) return false;
    desc.audio_format[t] = plan.tracks[t].format;
    // The lead each builder settled on is the one written in the header.
    desc.audio_lead[t] = builders[t]->lead();
  }

  // Pictures coded afresh when they cannot be copied.
  std::unique_ptr<ExactVideo> coded;
  vexw::TreeBlock tree_block;
  if (copy_video) {
    const SourceScan& s = *scans[0];
    // Copied pictures keep the first input's tree block and table sizes, which they were coded
    // with.
    if (!s.file.Read(s.tree_at, s.tree_bytes, &tree_block.bytes, why)) return false;
    tree_block.table_size = s.tree_tables;
    report->video_copied = true;
  } else {
    coded.reset(new ExactVideo(plan.version, main.width, main.height));
    if (!coded->Open(why)) return false;
    std::vector<uint8_t> picture(size_t{main.width} * main.height);
    for (size_t i = 0; i < n; ++i) {
      const EditFrame& f = plan.frames[i];
      if (!scans[f.source]->pictures->Read(f.frame, picture.data(), why) || !coded->Add(picture.data(), why))
        return false;
      if (progress) progress("coding pictures", i + 1, n);
    }
    // The ring frame is added after every movie frame, as the last entry.
    if (plan.ring && !coded->AddRing(why)) return false;
    if (!coded->Finish(why)) {
      // A different version from the first input's is named in the message as the likely cause.
      if (plan.version != main.version)
        return Fail(why, "version " + std::to_string(plan.version) + " cannot hold these pictures exactly: " + *why);
      return false;
    }
    tree_block = coded->trees().MakeTreeBlock();
    report->blocks = coded->stats();
  }

  vexw::MovieStreamWriter writer(write);
  // The ring frame adds one table entry after the movie's frames.
  const size_t entries = n + (plan.ring ? 1 : 0);
  const std::string write_failed = "writing the movie failed";
  if (!writer.Begin(desc, tree_block, entries)) return Fail(why, write_failed);
  std::array<EditTrackReport, 7> track_report;
  vexw::Palette shown{};
  // Frame i's chunk for every planned track; chunks are counted as copied or made.
  auto sound = [&](size_t i, vexw::FrameParts* frame, std::string* problem) {
    for (int t = 0; t < 7; ++t) {
      if (!builders[t]) continue;
      bool copied = false;
      if (!builders[t]->Chunk(i, &frame->audio[t], &copied, problem)) return false;
      if (frame->audio[t]) ++(copied ? track_report[t].chunks_copied : track_report[t].chunks_made);
    }
    return true;
  };
  // The ring frame's sound, heard when looping: kept where the track is its
  // input's own, whole and unmoved in time.
  auto ring_sound = [&](vexw::FrameParts* frame, std::string* problem) {
    for (int t = 0; t < 7; ++t) {
      const EditTrack& track = plan.tracks[t];
      if (!track.present || track.segments.size() != 1) continue;
      const SoundSegment& s = track.segments[0];
      if (s.kind != SoundSegment::kSource || s.source != 0 || s.start != 0 || s.end != UINT64_MAX ||
          !scans[0]->ring_chunk_at[s.track] || scans[0]->period != FramePeriod(plan.frame_rate))
        continue;
      std::vector<uint8_t> chunk;
      if (!scans[0]->file.Read(scans[0]->ring_chunk_at[s.track], scans[0]->ring_chunk_bytes[s.track], &chunk, problem))
        return false;
      frame->audio[t] = std::vector<uint8_t>(chunk.begin() + 4, chunk.end());
    }
    return true;
  };
  if (copy_video) {
    const SourceScan& s = *scans[0];
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < entries; ++i) {
      // When copying, the output's ring frame is the input's last table entry.
      const size_t e = i < n ? i : s.entries - 1;  // the ring frame is the input's last entry
      vexw::FrameParts frame;
      // A palette chunk is copied only where the input frame had one.
      if (s.palette_bytes[e] &&
          !s.file.Read(s.frame_at[e] + s.palette_at[e], s.palette_bytes[e], &frame.palette_chunk, why))
        return false;
      if (!s.file.Read(s.frame_at[e] + s.video_at[e], s.video_bytes[e], &frame.video, why)) return false;
      frame.size_flags = s.size_flags[e];
      if (i < n ? !sound(i, &frame, why) : !ring_sound(&frame, why)) return false;
      if (!writer.AddFrame(frame)) return Fail(why, write_failed);
      if (progress) progress("writing", i + 1, entries);
    }
  } else {
    // Receives each coded entry in order, the ring frame last. `shown` follows the palette the
    // player holds, so a palette chunk is written for the first frame and at every change. The
    // ring frame uses frame 0's palette and carries no sound.
    const vexw::FrameSink sink = [&](size_t i, std::vector<uint8_t>* video, std::string* problem) {
      vexw::FrameParts frame;
      const EditFrame& f = plan.frames[i < n ? i : 0];
      const vexw::Palette& wanted = scans[f.source]->palettes[f.frame];
      if (i == 0 || wanted != shown) {
        frame.palette_chunk = vexw::MakePaletteChunk(vexw::PaletteCodes(shown, wanted));
        // An empty chunk means the changes could not be coded.
        if (frame.palette_chunk.empty()) return Fail(problem, "palette chunk does not fit");
        shown = wanted;
      }
      if (i < n && !sound(i, &frame, problem)) return false;
      frame.video = std::move(*video);
      if (!writer.AddFrame(frame)) return Fail(problem, write_failed);
      if (progress) progress("writing", i + 1, entries);
      return true;
    };
    if (!coded->Code(sink, why)) return false;
  }
  if (!writer.Finish()) return Fail(why, write_failed);
  report->bytes = writer.size();
  report->frames = static_cast<uint32_t>(n);

  // The check: the written file decoded as a player decodes it.
  if (::lseek(check_fd, 0, SEEK_SET) != 0)
    return Fail(why, std::string("the written movie cannot be read back: ") + std::strerror(errno));
  Vex* vex = VexOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(check_fd)), OPEN_NO_LATE_SKIP | OPEN_OS_HANDLE,
                     -1);
  if (!vex)
    return Fail(why, std::string("the written movie does not open: ") +
                         (VexLastError() && *VexLastError() ? VexLastError() : "unknown reason"));
  VexCloser closer{vex};
  const uint32_t w = vex->Width, rows = vex->Height, step = RowStep(vex);
  std::vector<uint8_t> picture(size_t{w} * rows, 0), stored;
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(rows), picture.data(), TARGET_8BIT);
  std::array<std::unique_ptr<ChunkSoundCloser>, 7> decoders;
  std::array<vexmedia::SampleSpool, 7> decoded;
  for (int t = 0; t < 7; ++t)
    if (builders[t]) decoders[t].reset(new ChunkSoundCloser{VexChunkSoundOpen(vex, t)});
  report->pictures_match = true;
  // Each output frame should show what its input frame showed in the scan.
  auto expected = [&](size_t i) {
    const EditFrame& f = plan.frames[i];
    return scans[f.source]->digest[f.frame];
  };
  for (size_t i = 0; i < entries; ++i) {
    if (i > 0) VexAdvanceFrame(vex);
    if (vex->ReadFailed) return Fail(why, "the written movie is cut short");
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    if (vex->FrameDamage) return Fail(why, "frame " + std::to_string(i) + " of the written movie does not decode");
    // The ring frame must show frame 0's picture. After the first mismatch the digests are no
    // longer computed.
    if (report->pictures_match && ShownDigest(vex, picture, step, &stored) != expected(i < n ? i : 0)) {
      report->pictures_match = false;
      report->first_mismatch = static_cast<uint32_t>(i);
    }
    // The ring frame's sound is not decoded, as in the scan, since it plays only when looping.
    if (i >= n) break;
    for (int t = 0; t < 7; ++t) {
      if (!decoders[t]) continue;
      const uint8_t* pcm = nullptr;
      size_t bytes = 0;
      if (!decoders[t]->s ||
          VexChunkSoundDecode(decoders[t]->s, vex->AudioChunk[t], vex->AudioChunkBytes[t], &pcm, &bytes) != 0)
        return Fail(why, "the sound of track " + std::to_string(t) + " in frame " + std::to_string(i) +
                             " of the written movie does not decode");
      if (bytes && !decoded[t].Append(pcm, bytes, why)) return false;
    }
    if (progress) progress("checking", i + 1, entries);
  }
  // Sound is checked only once every picture matched.
  if (!report->pictures_match)
    return Fail(why, "the check failed: frame " + std::to_string(report->first_mismatch) +
                         " of the written movie is not the picture it should be");
  for (int t = 0; t < 7; ++t) {
    if (!builders[t]) continue;
    EditTrackReport& r = track_report[t];
    r.track = t;
    r.format = plan.tracks[t].format;
    bool exact = false;
    if (!SoundMatches(*builders[t], decoded[t], &r.joins, why, &exact)) return false;
    r.checked_exact = exact;
    // The max keeps a zero byte rate from dividing by zero.
    r.seconds = double(decoded[t].size()) / std::max<uint32_t>(1, BytesPerSecondOf(r.format));
    bool any_new = false, any_source = false;
    for (const SoundSegment& s : plan.tracks[t].segments) {
      any_new |= s.kind == SoundSegment::kFile;
      any_source |= s.kind == SoundSegment::kSource;
    }
    // "new" for file segments only, "new and kept" for a mix, "kept" otherwise.
    r.origin = any_new && !any_source ? "new" : any_new ? "new and kept" : "kept";
    // An inexact track fails the run, and the track reports gathered so far are left as they are.
    if (!exact)
      return Fail(why, "the check failed: the sound of track " + std::to_string(t) + " is not what it should be");
    report->tracks.push_back(r);
  }
  return true;
}

}  // namespace vexenc
