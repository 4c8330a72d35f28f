// The movie encoder behind `vex encode`: indexed pictures and sound tracks in,
// a complete movie out, plus the check that decodes the written bytes with
// libvex and measures them against the input.
//
// Pipeline: pictures (PNG or in memory) -> palettes and indices
// (QuantizePictures, or PictureQuantizer one picture at a time with the
// indices in a spill file, or the pictures' own palettes) -> block runs per frame
// (BlockPass with a BlockCoder, lossy within the quality bound; the runs go
// to a spill file; PictureStream runs it beside the quantiser) -> word trees
// from the whole movie's statistics (counted as the runs are made, or by
// vexw::ChooseVideoTrees) -> sound chunk bodies -> each frame's bits
// (vexw::CodeVideoFrames) written straight to the movie (EncodeMovie) ->
// CheckMovie. Memory stays the same for any number of frames, but for the
// sound and a few bytes per frame.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/spill_file.h"
#include "writer/movie_writer.h"
#include "writer/palette_encoder.h"
#include "writer/video_encoder.h"

namespace vexenc {

// ---- Pictures ready for block coding ----------------------------------------------

// Width x height palette indices (rows top-down) and which palette shows them.
struct IndexedFrame {
  std::vector<uint8_t> indices;
  uint32_t palette = 0;  // index into IndexedVideo::palettes
};

struct IndexedVideo {
  uint32_t width = 0;   // a multiple of 4
  uint32_t height = 0;  // as stored: a multiple of 4
  // Palettes as a reader shows them: every component already one of the 64
  // values the file can hold (vexw::QuantizePalette leaves them unchanged).
  std::vector<vexw::Palette> palettes;
  std::vector<IndexedFrame> frames;
  // When set, the frames' indices are kept elsewhere (a spill file) and
  // `frames` holds only their palettes: this fills `out` (width x height
  // bytes) with frame `frame`'s, or gives a reason.
  std::function<bool(size_t frame, uint8_t* out, std::string* why)> load;
};

// Frame i's indices: from the frame itself, or loaded into `buffer`. Null
// with a reason when they cannot be loaded.
const uint8_t* FrameIndices(const IndexedVideo& video, size_t i, std::vector<uint8_t>* buffer, std::string* why);

// ---- Block coding -----------------------------------------------------------------

// Largest mean squared error per pixel (red, green and blue errors summed)
// that a lossy block choice may leave at `quality` (0..100; 100 = none), on
// a log scale so that each step changes size and fidelity alike.
uint32_t PixelErrorBound(int quality);
// What one bit is worth in squared error (as above, summed over a block) at
// `quality`: a lossy block takes the form of least error + multiplier x bits.
double BlockLambda(int quality);

struct BlockStats {
  uint64_t skip = 0, solid = 0, mono = 0, full = 0, doubled = 0, paired = 0;
};

// Chooses, block by block, how one picture is written over what the reader
// already holds: of the forms skip, solid, mono, doubled (VXL4), paired rows
// (VXL4) and full, whose error against the target stays within the bound,
// the one of least error + BlockLambda x its bits. At quality 100 (or
// `exact`) the target exactly, in the fewest bits.
class BlockCoder {
 public:
  BlockCoder(int version, uint32_t width, uint32_t height, int quality);

  // Codes `target` shown with `palette` over `held` (the reader's picture,
  // updated to what the reader will hold afterwards). `write_all`: no block
  // may be skipped (the reader's picture is unknown). `exact`: reproduce the
  // target's indices exactly (not merely its colours), whatever the quality.
  // `ahead`, when known: per block, how many of the pictures after this one
  // keep its target still (StillBlocks), up to kStillAhead.
  vexw::FrameRuns CodeFrame(const uint8_t* target, const vexw::Palette& palette,
                            std::vector<uint8_t>* held, bool write_all, bool exact);
  // The same into `runs`, whose arrays keep their room for the next picture.
  void CodeFrame(const uint8_t* target, const vexw::Palette& palette, std::vector<uint8_t>* held,
                 bool write_all, bool exact, vexw::FlatRuns* runs, const uint8_t* ahead = nullptr);

  // A block still for this many pictures after the one where it came to
  // rest is worked over once, where it came to rest when the pictures after
  // are known (else on the last of them).
  static constexpr int kStillAhead = 4;

  // A FullTree value that must not be produced (-1: none). A block that would
  // need it has one pixel moved to the nearest other palette entry instead.
  void SetForbiddenFull(int value) { forbidden_full_ = value; }
  // Threads that share a picture's blocks (1: the calling thread alone, the
  // plain way); the runs are the same for any number.
  void SetThreads(int threads) { threads_ = threads; }
  uint64_t adjusted_pixels() const { return adjusted_; }
  const BlockStats& stats() const { return stats_; }

  // Per block, how many pictures in a row its target has stayed as it was
  // (see encode_blocks.cpp), judged against the last target coded while the
  // reader's picture is still the one that coding left, and whether it has
  // been worked over since. Coders of several qualities in one movie share
  // it: a picture's stillness is the movie's, whichever quality coded the
  // picture before.
  struct Stillness {
    std::vector<uint8_t> still, settled;
    std::vector<uint8_t> last_target, last_held;
    vexw::Palette last_palette{};
  };
  void ShareStillness(std::shared_ptr<Stillness> stillness) { stillness_ = std::move(stillness); }

 private:
  int version_;
  uint32_t width_, height_;
  uint32_t block_bound_;  // for 16 pixels
  double lambda_;
  int forbidden_full_ = -1;
  int threads_ = 2;
  uint64_t adjusted_ = 0;
  BlockStats stats_;
  std::vector<vexw::FlatRuns> band_runs_;
  // Per worker, the nearest palette entry of each colour cell asked for so
  // far, while the palette stays the same.
  uint16_t* NearestCells(const vexw::Palette& palette, int worker);
  std::array<std::vector<uint16_t>, 2> cells_;
  vexw::Palette cells_palette_{};
  // Notes the picture just coded for the next one's stillness.
  void Remember(const uint8_t* target, const vexw::Palette& palette, const std::vector<uint8_t>& held);
  std::shared_ptr<Stillness> stillness_ = std::make_shared<Stillness>();
  std::vector<uint8_t> now_still_;  // this picture's StillBlocks, kept for its room
};

// ---- Sound ------------------------------------------------------------------------

enum class SoundCodec { kRaw, kDelta, kTransform };
const char* SoundCodecName(SoundCodec codec);

// Samples in the track's own layout: 8-bit unsigned or 16-bit signed
// little-endian, stereo interleaved left first. They are `pcm` or, when set,
// `spool`'s bytes: a long track waits in a temporary file.
struct SoundTrack {
  uint32_t rate = 0;
  bool stereo = false;
  bool sixteen_bit = true;
  SoundCodec codec = SoundCodec::kDelta;
  std::vector<uint8_t> pcm;
  std::shared_ptr<const vexmedia::SampleSpool> spool;
  // The track number in the movie (0..6); -1: its place among the tracks.
  int number = -1;
  // The AudioLead in bytes; unset: SensibleAudioLead's.
  std::optional<uint32_t> lead;

  uint64_t bytes() const { return spool ? spool->size() : pcm.size(); }
  // Bytes [at, at + size) of the samples, which must lie inside.
  bool Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const;
};

// A track as the movie carries it: its samples cut, or padded with silence, to
// the movie's length plus the lead that frame 0 carries ahead. Read without
// making a copy of the track.
class CarriedSound {
 public:
  CarriedSound(const SoundTrack& track, uint32_t frame_period, size_t frames);
  uint64_t size() const { return size_; }
  // Bytes [at, at + size), which must lie inside.
  bool Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const;

 private:
  const SoundTrack& track_;
  uint64_t size_ = 0, taken_ = 0;  // taken_: the leading bytes that come from the track
};

// The AudioLead for a track: two frame periods of sound, at least a quarter
// second (what a sound device takes in one buffer) and at most half a second,
// a whole number of 4-byte units. Frame 0 carries this much sound ahead of
// its own, so the device never waits for the next frame's sound; each later
// frame carries the sound of its own period.

uint32_t SensibleAudioLead(uint32_t bytes_per_second, uint32_t frame_period);

// The lead `track` carries: its own when set, else the sensible one.
uint32_t TrackLead(const SoundTrack& track, uint32_t frame_period);
// The movie's number for tracks[k].
inline int TrackNumber(const std::vector<SoundTrack>& tracks, size_t k) {
  return tracks[k].number >= 0 ? tracks[k].number : static_cast<int>(k);
}

// ---- The movie --------------------------------------------------------------------

struct MovieSettings {
  int version = 4;          // 2 or 4
  int quality = 100;        // 0..100
  int32_t frame_rate = -6667;  // the header's FrameRate; must give a non-zero period
  bool ring_frame = false;
  uint32_t row_mode = 0;    // 0, vexw::kFlagYInterlaced or vexw::kFlagYDoubled
  // Per picture 0..100, overriding `quality` (empty: `quality` for all); the
  // size target sets it.
  std::vector<uint8_t> frame_quality;
  // When not 0, the busiest second (as the player computes it at open) may
  // take at most this many bytes: the size target lowers the quality of
  // busier seconds against it instead of against the movie's own read-ahead.
  uint32_t busiest_second_limit = 0;
  // Keep EncodedMovie::held, a whole picture per frame; without it a long
  // movie's encode keeps only their digests.
  bool keep_held = true;
};

struct EncodedMovie {
  std::vector<uint8_t> bytes;  // empty when EncodeMovie wrote the movie elsewhere
  uint64_t size = 0;           // the movie's bytes, wherever they are
  // Per frame (the ring frame not counted), the indices a reader holds after
  // it (when MovieSettings::keep_held), and their PictureDigest (always).
  std::vector<std::vector<uint8_t>> held;
  std::vector<uint64_t> held_digest;
  uint64_t video_bytes = 0;  // the frames' VideoData, all frames together
  std::vector<uint32_t> frame_video_bytes;  // ... and each frame's (the ring frame not counted)
  BlockStats blocks;
  uint64_t adjusted_pixels = 0;  // see BlockCoder::SetForbiddenFull
};

using ProgressFn = std::function<void(const char* stage, uint64_t done, uint64_t total)>;

// A digest that tells pictures apart for the check (not against anyone
// making pictures to collide): 64 bits from every byte, several times
// faster than a cryptographic one.
uint64_t PictureDigest(const uint8_t* data, size_t size);

// Frame period in 10-microsecond units of a header FrameRate.
uint32_t FramePeriod(int32_t frame_rate);

// Per 4x4 block of a width x height picture, 1 where `now` shown with
// `palette` keeps the colours of `before` shown with `before_palette` as the
// block coder counts a target still, else 0.
void StillBlocks(const uint8_t* before, const vexw::Palette& before_palette, const uint8_t* now,
                 const vexw::Palette& palette, uint32_t width, uint32_t height, uint8_t* still);

// Where a movie's bytes go when not to EncodedMovie::bytes: at rising offsets
// from 0, then once back to the frame tables (see vexw::MovieStreamWriter).
using MovieWriteAt = vexw::MovieStreamWriter::WriteAt;

// The first pass of EncodeMovie, fed a picture at a time in frame order:
// each picture's blocks are coded a few pictures after it comes (so while
// the next ones are still being made; the blocks that stay still in those
// are known), the runs go to a spill file, and the values the word trees
// will need are noted. EncodeMovie then finishes the movie from it.
class BlockPass {
 public:
  // `forbidden`: see BlockCoder::SetForbiddenFull.
  BlockPass(const MovieSettings& settings, uint32_t width, uint32_t height, int forbidden = -1);
  ~BlockPass();
  BlockPass(const BlockPass&) = delete;
  BlockPass& operator=(const BlockPass&) = delete;

  // Makes the spill file. False with a reason.
  bool Open(std::string* why);
  // Threads that share each picture's blocks (see BlockCoder::SetThreads).
  void SetThreads(int threads) { threads_ = threads; }
  // Counts the word trees' values too, picture by picture, so that
  // EncodeMovie has only to build the trees (else it counts them from the
  // spilled runs). Before the first picture.
  void CountTrees();
  // The next picture: width x height indices shown with `palette` (copied).
  bool Add(const uint8_t* indices, const vexw::Palette& palette, std::string* why);
  size_t frames() const { return frames_; }

 private:
  friend bool EncodeMovie(const IndexedVideo&, BlockPass*, const std::vector<SoundTrack>&, const MovieSettings&,
                          EncodedMovie*, std::string*, const ProgressFn&, const MovieWriteAt&);
  struct State;
  // Codes the pictures given but for the last kStillAhead (every one when
  // `all`), oldest first.
  bool Code(bool all, std::string* why);
  std::unique_ptr<State> s_;
  MovieSettings settings_;
  uint32_t width_, height_;
  int forbidden_;
  int threads_ = 2;
  size_t frames_ = 0;  // given
  size_t coded_ = 0;
};

// Finishes the movie of `video` from `pass`, which has been given every one
// of its pictures (the indices are loaded once more only in the rare case
// that the trees need every value). `settings` must be those the pass was
// made with, but for the frame rate. The pass is used up.
bool EncodeMovie(const IndexedVideo& video, BlockPass* pass, const std::vector<SoundTrack>& tracks,
                 const MovieSettings& settings, EncodedMovie* out, std::string* why,
                 const ProgressFn& progress = nullptr, const MovieWriteAt& write = nullptr);

// `write` set: the movie goes there, a frame at a time, and not to out->bytes.
bool EncodeMovie(const IndexedVideo& video, const std::vector<SoundTrack>& tracks,
                 const MovieSettings& settings, EncodedMovie* out, std::string* why,
                 const ProgressFn& progress = nullptr, const MovieWriteAt& write = nullptr);

// ---- The check --------------------------------------------------------------------

struct MovieCheck {
  bool pictures_match = false;  // every decoded frame is the encoder's picture
  uint32_t first_mismatch = 0;  // the first frame that is not (when !pictures_match)
  double psnr_input = 0;      // average over frames against the input pictures
  double psnr_quantised = 0;  // average over frames against the indexed pictures
  bool lossless_blocks = false;  // decoded == indexed pictures in every frame
  // Per track: whether the decoded sound is the carried sound exactly (raw and
  // delta), and its signal-to-noise ratio in dB (100 when exact).
  std::vector<bool> sound_exact;
  std::vector<double> sound_snr;
  double ssim_input = 0;  // average over frames against the input pictures (luma), 0 without them
  // The frame table's busiest second as the player computes it at open.
  uint32_t busiest_second_bytes = 0;
  uint32_t busiest_second_frame = 1;  // 1-based, as the player counts it
  uint32_t total_frame_bytes = 0;
};

// Decodes `movie.bytes` (or, when `fd` >= 0, the movie in that file from its
// start) with libvex (VexOpenMemory, VexSetDecodeTarget,
// VexDecodeFrame) and compares. `input_rgb(i)` gives picture i as the user
// gave it (RGB, video.width x input height, rows top-down) or null when there
// is none; `visible_width`/`visible_height` limit the PSNR to the picture
// before padding. The ring frame, when present, must bring back frame 0.
bool CheckMovie(const EncodedMovie& movie, const IndexedVideo& video,
                const std::vector<SoundTrack>& tracks, const MovieSettings& settings,
                const std::function<const uint8_t*(size_t)>& input_rgb, uint32_t visible_width,
                uint32_t visible_height, MovieCheck* out, std::string* why, int fd = -1);

// 10 log10(255^2 / mean squared error), 100 for identical pictures.
double Psnr(double sum_squared_error, uint64_t samples);

// Structural similarity of two RGB pictures (width x height x 3, rows
// top-down, `a_stride`/`b_stride` bytes apart) on their luma: 8x8 windows
// every 4 pixels (one window over the whole picture when it is smaller),
// averaged. 1 for identical pictures.
double Ssim(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride, uint32_t width,
            uint32_t height);
// The same visiting every window's pixels, the reference for Ssim.
double SsimPlain(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride, uint32_t width,
                 uint32_t height);

// How the player buffers a movie read from a file (read-ahead ring sized from
// the busiest second, or the whole movie loaded), and whether the busiest
// second fits the ring: a movie whose busiest second is larger than the ring
// stalls on a medium that only just keeps up with its average rate.
struct ReadAhead {
  bool load_all = false;
  uint32_t ring_bytes = 0;  // 0 when loaded whole
  bool fits = true;
};
ReadAhead PlayerReadAhead(uint32_t busiest_second_bytes, uint64_t total_frame_bytes, uint32_t frame_period);

}  // namespace vexenc
