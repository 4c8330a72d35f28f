#include "encoder/encode_stream.h"

#include <utility>

#include "common/fail.h"
#include "common/pipe_worker.h"

namespace vexenc {

// What follows the quantiser for each picture: its indices put in the order
// of the stored palette (darkest entry at 0), written to the spill file and,
// when there is one, given to the block pass. On a thread of its own, a few
// pictures behind, when there is a block pass; else in line.
class PictureStream::Stage {
 public:
  Stage(SpillFile* spill, BlockPass* pass, size_t bytes)
      : bytes_(bytes),
        // Enough to ride out a picture that takes long (a new palette) on either side.
        worker_(3, [spill, pass](Item* item, std::string* why) {
          if (item->darkest != 0) {
            const uint8_t d = static_cast<uint8_t>(item->darkest);
            for (uint8_t& v : item->indices) v = v == 0 ? d : v == d ? 0 : v;
          }
          return spill->Write(item->frame, item->indices.data(), why) &&
                 (!pass || pass->Add(item->indices.data(), item->palette, why));
        }, pass ? 1 : 0) {}

  // Picture `frame`'s indices as the quantiser made them, the palette as
  // stored and the entry that moved to 0 from `darkest`. False, with the
  // reason, once a picture has failed.
  bool Push(size_t frame, const uint8_t* indices, const vexw::Palette& palette, int darkest, std::string* why) {
    return worker_.Push(
        [&](Item* item) {
          item->indices.assign(indices, indices + bytes_);
          item->frame = frame;
          item->palette = palette;
          item->darkest = darkest;
        },
        why);
  }
  // Waits for the pictures pushed; false with the reason when one failed.
  bool Finish(std::string* why) { return worker_.Finish(why); }

 private:
  struct Item {
    std::vector<uint8_t> indices;
    size_t frame = 0;
    vexw::Palette palette{};
    int darkest = 0;
  };
  size_t bytes_;
  vextools::PipeWorker<Item> worker_;
};

namespace {

constexpr char kNotOpen[] = "the picture stream is not open";

}  // namespace

int DarkestEntry(const vexw::Palette& palette) {
  int darkest = 0;
  uint32_t least = UINT32_MAX;
  for (int i = 0; i < 256; ++i) {
    const uint32_t light = 299u * palette[3 * i] + 587u * palette[3 * i + 1] + 114u * palette[3 * i + 2];
    if (light < least) {
      least = light;
      darkest = i;
    }
  }
  return darkest;
}

PictureStream::PictureStream(uint32_t width, uint32_t height, const QuantizeSettings& quant,
                             const MovieSettings* settings, PictureQuantizer::PictureSource source,
                             ProgressFn progress)
    : width_(width), height_(height) {
  video_.width = width;
  video_.height = height;
  auto sink = [this](size_t f, const uint8_t* indices, uint32_t palette, std::string* why) {
    return Take(f, indices, palette, why);
  };
  quantizer_.reset(new PictureQuantizer(width, height, quant, sink, std::move(source), std::move(progress)));
  if (settings) pass_.reset(new BlockPass(*settings, width, height));
}

PictureStream::~PictureStream() {
  stage_.reset();  // before the pass it codes into
}

bool PictureStream::Open(std::string* why) {
  if (!indices_.Open(size_t{width_} * height_, why)) return false;
  video_.load = [this](size_t f, uint8_t* out, std::string* problem) { return indices_.Read(f, out, problem); };
  if (pass_) {
    if (!pass_->Open(why)) return false;
    // The quantiser's colour mapping already shares each picture between
    // two threads; the pass, and the count of the trees' values with it,
    // takes up what they leave of the second core.
    pass_->SetThreads(1);
    pass_->CountTrees();
  }
  stage_.reset(new Stage(&indices_, pass_.get(), size_t{width_} * height_));
  return true;
}

bool PictureStream::Add(const uint8_t* rgb, std::string* why) { return quantizer_->Add(rgb, why); }

bool PictureStream::Finish(std::string* why) {
  if (!quantizer_->Finish(why)) return false;
  return stage_ ? stage_->Finish(why) : vextools::Fail(why, kNotOpen);
}

bool PictureStream::Take(size_t f, const uint8_t* indices, uint32_t palette, std::string* why) {
  if (!stage_) return vextools::Fail(why, kNotOpen);
  // A palette is final once a picture uses it: its darkest entry moves to
  // index 0 now, and every picture's indices follow as they pass.
  const std::vector<vexw::Palette>& made = quantizer_->palettes();
  while (video_.palettes.size() <= palette && video_.palettes.size() < made.size()) {
    vexw::Palette pal = made[video_.palettes.size()];
    const int d = DarkestEntry(pal);
    for (int c = 0; c < 3; ++c) std::swap(pal[c], pal[3 * d + c]);
    video_.palettes.push_back(pal);
    darkest_.push_back(d);
  }
  if (palette >= video_.palettes.size()) {
    *why = "internal error: a picture without its palette";
    return false;
  }
  video_.frames.resize(f + 1);
  video_.frames[f].palette = palette;
  return stage_->Push(f, indices, video_.palettes[palette], darkest_[palette], why);
}

}  // namespace vexenc
