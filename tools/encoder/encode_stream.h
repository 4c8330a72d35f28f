// Pictures to a movie's indexed frames as they arrive, for `vex encode` and
// its benchmark: each picture is quantised (PictureQuantizer) on the calling
// thread while the picture before it has its blocks coded (BlockPass) on
// another, so the two stages overlap instead of one waiting for the whole
// movie of the other. The indices go to a spill file; memory stays the same
// for any number of pictures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "encoder/encode_movie.h"
#include "encoder/encode_quantize.h"
#include "encoder/encode_spill.h"

namespace vexenc {

class PictureStream {
 public:
  // `settings` null: no block pass (the pictures are only indexed, e.g. for
  // a size target, whose qualities are not known yet). `source` gives a
  // picture back again when a palette is made for a group of them.
  PictureStream(uint32_t width, uint32_t height, const QuantizeSettings& quant, const MovieSettings* settings,
                PictureQuantizer::PictureSource source, ProgressFn progress = nullptr);
  ~PictureStream();
  PictureStream(const PictureStream&) = delete;
  PictureStream& operator=(const PictureStream&) = delete;

  // Makes the spill files. False with a reason.
  bool Open(std::string* why);
  // The next picture (width x height x 3), used only during the call.
  bool Add(const uint8_t* rgb, std::string* why);
  // After the last picture: waits for every stage.
  bool Finish(std::string* why);

  // The pictures so far as the movie stores them: each palette's darkest
  // entry at index 0 (the player fills the borders with colour 0), the
  // indices following it; they load from the spill file.
  IndexedVideo& video() { return video_; }
  // The block pass of every picture (after Finish), for EncodeMovie; null
  // without one.
  BlockPass* pass() { return pass_.get(); }

 private:
  class Stage;
  bool Take(size_t frame, const uint8_t* indices, uint32_t palette, std::string* why);

  uint32_t width_, height_;
  IndexedVideo video_;
  std::vector<int> darkest_;  // per palette, the entry moved to index 0
  SpillFile indices_;
  std::unique_ptr<PictureQuantizer> quantizer_;
  std::unique_ptr<BlockPass> pass_;
  std::unique_ptr<Stage> stage_;
};

// The entry the player should show as colour 0: the darkest (the lowest
// index among equals).
int DarkestEntry(const vexw::Palette& palette);

}  // namespace vexenc
