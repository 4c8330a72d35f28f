// Colour quantisation for `vex encode`: 8-bit RGB pictures to 256-colour
// palettes whose components the file can hold (6 bits each), and each
// picture's indices in its palette.
//
// The palettes come from libimagequant (asked for 2 bits of posterisation,
// which leaves exactly the colours a 6-bit component widens to); the mapping
// of pixels to a fixed palette is our own (NearestColour), so that every
// picture uses the very palette the movie stores.
//
// Palettes: one for the whole movie, one per scene, or (the default) the
// scene's, plus a new one inside the scene wherever the error it removes is
// worth its bytes. Every palette is settled on the colours of the pictures
// it serves by k-means passes on the values the file can hold. A new
// automatic palette keeps the entries that still serve the picture well at
// their indices and overwrites the others, so still areas keep their
// indices (and stay skip blocks) and the palette chunk is mostly keeps.
//
// Dithering is ordered (a fixed 8 x 8 threshold pattern): a pixel's index
// depends only on its colour, its place and the palette, never on other
// pixels, so what does not change between pictures does not change in the
// movie either.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "encoder/encode_movie.h"

namespace vexenc {

enum class PaletteMode { kAuto, kGlobal, kPerScene };

struct QuantizeSettings {
  PaletteMode palettes = PaletteMode::kAuto;
  float dither = 0;  // 0 (none) .. 1: amplitude as a share of the local spacing of palette colours
  int speed = 8;     // libimagequant speed, 1 (slow, best) .. 10
  int threads = 2;   // mapping threads (1: the calling thread only)
  // kAuto: a new palette is tried when a picture's mean squared error under
  // the current palette exceeds `auto_growth` times what it was on what the
  // palette was made for, plus `auto_floor` (per pixel, the three
  // components' squared errors summed), and made when the error it removes
  // from this picture and up to `auto_horizon` - 1 after it (within the
  // scene) outweighs its bytes: the palette chunk, `block_bytes` per block
  // that would have stayed, and `entry_bytes` per new entry and picture
  // served (the word trees' codes grow with the indices in use), each byte
  // worth `palette_byte_error` of summed squared error. After one that did
  // not pay, one is also tried once the error it would remove has grown by
  // the share it fell short. A palette is also tried every `auto_probe`
  // pictures (0: never) whatever the error, twice as far apart after each
  // one that did not pay. The error it removes from each picture after this
  // one is taken as `auto_lasting` times that of the picture before.
  // Where a byte is worth no more than `palette_byte_error` (qualities from
  // the upper middle up, see PaletteByteWorth) the blocks keep nearly all
  // the error a palette removes, and a smaller drift is worth a try:
  // `auto_growth_fine` there instead (a cross-fade's palettes then follow it
  // closely; lower down, such palettes cost more than the blocks show of them).
  double auto_growth = 1.5;
  double auto_growth_fine = 1.2;
  double auto_lasting = 0.9;
  size_t auto_probe = 8;
  double auto_floor = 2.0;
  size_t auto_horizon = 10;
  double block_bytes = 6;
  double entry_bytes = 25;
  double palette_byte_error = 64;
  // The quality the movie's blocks are coded at (0..100). Below about 60 a
  // byte a new palette inside a scene takes is worth `quality_byte_share` of
  // what the block coder pays for one there (BlockLambda), up to
  // `quality_byte_cap` times `palette_byte_error`: there the blocks' own
  // error hides much of what a palette removes from a slowly drifting
  // picture (a pan, a zoom), while a cross-fade's palettes, which gain
  // several times their bytes, still pay. A scene's first picture, whose
  // palette only stands in for the scene's, is judged as at full quality.
  int quality = 100;
  double quality_byte_share = 0.5;
  double quality_byte_cap = 2;
  // K-means passes that settle a palette's entries on the colours of the
  // pictures it serves, on the reachable grid.
  int refine_passes = 8;
};

// Colours drawn from pictures for palette refinement: one pixel from each
// run of `step` (the pictures' pixels taken as one sequence), at a place in
// the run that varies from run to run, the step doubled (and every other
// colour drawn so far dropped) whenever more than `limit` are held, so any
// number of pictures gives an even sample of bounded size. A fixed place
// would draw the same few columns of every row whenever the step divides
// the width, and a still picture's palette would be settled on those alone.
class ColourSample {
 public:
  explicit ColourSample(size_t limit = size_t{1} << 20) : limit_(limit) {}
  void Add(const uint8_t* rgb, size_t pixels);
  void Clear() { colours_.clear(), step_ = 1, next_ = 0, at_ = 0; }
  // The colours drawn (0xRRGGBB), sorted, with how often each was drawn.
  void Counted(std::vector<uint32_t>* colours, std::vector<uint32_t>* counts) const;

 private:
  size_t limit_, step_ = 1;
  uint64_t next_ = 0;  // the run whose pixel is drawn next
  uint64_t at_ = 0;    // pixels added so far
  std::vector<uint32_t> colours_;
};

// The reachable value (a 6-bit component widened) nearest to `mean`.
uint8_t NearestReachable(double mean);

// K-means passes over `colours` (0xRRGGBB, each counted `counts` times) for
// the first `entries` entries of `palette`: each colour goes to its nearest
// entry, and each entry not `fixed` moves to the mean of its colours snapped
// to the reachable grid (which, each component's error being separate, is
// the best reachable place for them); an entry no colour chose goes to the
// colour served worst. Neither step can raise the error, so the result never
// serves the colours worse than the palette given. Returns the summed
// squared error (per colour, the three components' squared errors summed)
// after the last pass.
uint64_t RefinePalette(vexw::Palette* palette, int entries, const std::vector<uint32_t>& colours,
                       const std::vector<uint32_t>& counts, const std::vector<bool>& fixed, int passes = 8);

// What a byte of a new palette inside a scene is worth, in summed squared
// error, under `settings` (its quality included). Two settings with the same
// worth and otherwise equal make the same palettes.
double PaletteByteWorth(const QuantizeSettings& settings);

// Settings that spend more bytes on palettes for quality above what
// quality 100 gives: `level` 0 (the settings as they are) .. 1 (a palette
// for every picture).
QuantizeSettings RicherPalettes(const QuantizeSettings& settings, double level);

// Frames where a new scene starts (always including 0): the colour mix
// changes by more than `threshold` (0..1, share of pixels that moved to
// another coarse colour cell).
std::vector<size_t> FindSceneStarts(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                                    double threshold = 0.35);

// Quantises pictures as they come, keeping none of them: a palette for a
// group of pictures (the movie, a scene) is gathered as a histogram and a
// sample of colours, and when the group ends its pictures are fetched again
// from `source` to be mapped (the automatic palettes are chosen then). Indices go to `sink`
// in picture order, each with the number of its palette in palettes().
class PictureQuantizer {
 public:
  // Picture `frame`'s indices (width x height) and palette; false (with a
  // reason) stops the quantising.
  using IndicesSink =
      std::function<bool(size_t frame, const uint8_t* indices, uint32_t palette, std::string* why)>;
  // Picture `frame` as given to Add, valid until the next call; null (with a
  // reason) when it cannot be had.
  using PictureSource = std::function<const uint8_t*(size_t frame, std::string* why)>;

  PictureQuantizer(uint32_t width, uint32_t height, const QuantizeSettings& settings, IndicesSink sink,
                   PictureSource source, ProgressFn progress = nullptr);
  ~PictureQuantizer();
  PictureQuantizer(const PictureQuantizer&) = delete;
  PictureQuantizer& operator=(const PictureQuantizer&) = delete;

  // The next picture (width x height x 3). False with a reason.
  bool Add(const uint8_t* rgb, std::string* why);
  // After the last picture: maps the last group.
  bool Finish(std::string* why);
  const std::vector<vexw::Palette>& palettes() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Quantises `rgb` (each width x height x 3) into `out` (width, height,
// palettes and frames set). False with a reason when the library fails.
bool QuantizePictures(uint32_t width, uint32_t height, const std::vector<const uint8_t*>& rgb,
                      const QuantizeSettings& settings, IndexedVideo* out, std::string* why,
                      const ProgressFn& progress = nullptr);

class ColourGrid;
class NearestColour;

// Pictures to one fixed palette (its first `colours` entries): each pixel to
// the nearest colour by squared RGB distance (the lowest index on a tie),
// after the ordered-dither offset of `dither` strength. What it learns about
// the palette is kept for the next picture. `threads` share each picture's
// rows, and what they learn.
class ColourMapper {
 public:
  ColourMapper(const vexw::Palette& palette, int colours, float dither, int threads = 1);
  ~ColourMapper();
  // Returns the summed squared error against `rgb`. `before_rgb` and
  // `before`: the picture before and the indices this mapper gave it, whose
  // unchanged pixels keep their index without a search.
  uint64_t Map(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* indices,
               const uint8_t* before_rgb = nullptr, const uint8_t* before = nullptr);

 private:
  std::array<int, 256> amp_;
  bool dither_;
  std::unique_ptr<ColourGrid> grid_;  // one for all the threads
  std::vector<std::unique_ptr<NearestColour>> nearest_;
};

// Maps one picture to a fixed palette (the first `colours` entries), nearest
// colour by squared RGB distance, with `dither` strength of ordered
// dithering. Returns the summed squared error against `rgb`.
uint64_t RemapPicture(const uint8_t* rgb, uint32_t width, uint32_t height, const vexw::Palette& palette,
                      int colours, float dither, uint8_t* indices, int threads = 1);

// Reorders `next` so that colours it shares with `previous` keep their index,
// which a palette chunk then sends as keeps. Returns the new order: entry i of
// the result is entry order[i] of `next`.
std::vector<int> AlignPalette(const vexw::Palette& previous, vexw::Palette* next, int colours);

// The palette that follows `previous` when `fresh` (its first `colours`
// entries) is wanted: a fresh colour equal to a previous entry stays at that
// entry's index; the others overwrite the entries least `used` (per entry,
// pixels of the picture that map to it), unused ones first and the lowest
// index among equals; entries not overwritten keep their colour.
vexw::Palette MergePalette(const vexw::Palette& previous, const vexw::Palette& fresh, int colours,
                           const std::vector<uint32_t>& used);

}  // namespace vexenc
