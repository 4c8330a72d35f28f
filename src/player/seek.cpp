#include "player/seek.h"

#include <cstring>
#include <vector>

#include <vex/decoder.h>
#include <vex/vex.h>

#include "display/display_buffer.h"
#include "movie/movie.h"
#include "platform/platform.h"
#include "player/options.h"

namespace {
// 5 seconds in units of the frame period (10 us).
constexpr uint32_t kSeekStep = 500000;
}  // namespace

PlayerSeeker::~PlayerSeeker() {
  vex_decoder_close(decoder_);
  if (file_ != kNoFile) FileClose(file_);
}

int64_t PlayerSeeker::Read(void* user, void* buf, size_t size) {
  auto* s = static_cast<PlayerSeeker*>(user);
  if (!FileSeek(s->file_, s->base_ + static_cast<uint64_t>(s->position_))) return -1;
  const uint32_t count = size > (1u << 30) ? (1u << 30) : static_cast<uint32_t>(size);
  const uint32_t n = FileRead(s->file_, buf, count);
  s->position_ += n;
  return n;
}

int PlayerSeeker::Seek(void* user, int64_t offset) {
  if (offset < 0) return -1;
  static_cast<PlayerSeeker*>(user)->position_ = offset;
  return 0;
}

bool PlayerSeeker::Open() {
  if (decoder_) return true;
  if (failed_) return false;
  failed_ = true;
  if (IsSelfPlayName(name_)) {
    // The movie appended to the program: read from its offset on.
    file_ = FileOpenRead(ProgramFilePath().c_str());
    if (file_ == kNoFile) return false;
    base_ = SelfPlayOffset(name_);
    vex_io io{this, &PlayerSeeker::Read, &PlayerSeeker::Seek, nullptr};
    if (vex_decoder_open_io(&decoder_, &io, nullptr, nullptr, 0) != VEX_OK) return false;
  } else {
    // The player found the file by its own rules; the decoder takes the name it found.
    const std::string path = FileResolveName(name_.c_str(), /*lenient=*/true);
    if (path.empty() || vex_decoder_open_file(&decoder_, path.c_str(), nullptr, nullptr, 0) != VEX_OK) return false;
  }
  failed_ = false;
  return true;
}

uint32_t PlayerSeeker::TargetFrame(const Vex* movie, uint8_t key) {
  const uint32_t count = movie->FrameCount;
  // The ring frame stands for frame 0 of the next pass.
  const uint32_t now = movie->FrameNumber >= count ? 0 : movie->FrameNumber;
  if (key == KEY_HOME || count == 0) return 0;
  const uint32_t step = movie->FramePeriod ? (kSeekStep + movie->FramePeriod - 1) / movie->FramePeriod : 0;
  if (key == KEY_LEFT) return now > step ? now - step : 0;
  if (key == KEY_RIGHT) return count - 1 - now > step ? now + step : count - 1;
  return now;
}

bool PlayerSeeker::SeekTo(Vex* movie, DisplayBuffer* buffer, uint32_t frame) {
  // With a colour remap the buffer holds display indices that only the remapped
  // decoding tables produce; a picture rebuilt elsewhere would show the wrong colours.
  if (!movie || frame >= movie->FrameCount || movie->RemapActive || !Open()) return false;
  vex_info info;
  if (vex_decoder_info(decoder_, &info) != VEX_OK) return false;
  const bool rowModes = (movie->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED)) != 0;
  const uint32_t stored = rowModes ? movie->Height / 2 : movie->Height;
  const uint32_t width = movie->Width;
  const uint32_t decoderStored = info.row_mode == VEX_ROWS_PLAIN ? info.height : info.height / 2;
  if (info.frame_count != movie->FrameCount || info.width != width || decoderStored != stored) return false;

  // The picture and palette after frame - 1: what the handle's next decode builds on.
  uint8_t palette[768] = {};
  std::vector<uint8_t> picture(static_cast<size_t>(width) * stored, 0);
  if (frame > 0) {
    std::vector<uint8_t> shown(static_cast<size_t>(width) * info.height);
    vex_frame f;
    if (vex_decoder_seek(decoder_, frame - 1) != VEX_OK) return false;
    // A damaged frame is still the picture playback builds on.
    const int st = vex_decoder_next_frame(decoder_, shown.data(), width, VEX_PIXEL_INDEX8, &f);
    if (st != VEX_OK && st != VEX_ERR_DAMAGED) return false;
    std::memcpy(palette, f.palette, sizeof palette);
    const uint32_t step = info.row_mode == VEX_ROWS_PLAIN ? 1 : 2;
    for (uint32_t r = 0; r < stored; ++r)
      std::memcpy(&picture[size_t{r} * width], &shown[size_t{r} * step * width], width);
  }

  if (buffer && buffer->bits && movie->Target) {
    // Into the decode target where the decoder writes: the rows of the
    // handle's row mode (interlaced: every other row; doubled: each twice).
    const bool doubled = movie->HandleFlags & HANDLE_DOUBLED;
    const uint64_t x = static_cast<uint64_t>(movie->TargetX), top = static_cast<uint64_t>(movie->TargetY);
    if (movie->TargetX < 0 || movie->TargetY < 0 || x + width > buffer->pitch ||
        top + (rowModes ? 2u * stored : stored) > buffer->height)
      return false;
    for (uint32_t r = 0; r < stored; ++r) {
      for (uint32_t k = 0; k < (doubled ? 2u : 1u); ++k) {
        const uint32_t shownRow = rowModes ? 2 * r + k : r;
        const uint32_t y = static_cast<uint32_t>(top) + shownRow;
        const uint32_t memRow = buffer->bottomUp ? buffer->height - 1 - y : y;
        std::memcpy(buffer->bits + size_t{memRow} * buffer->pitch + x, &picture[size_t{r} * width], width);
      }
    }
  }
  MakeFrameCurrentAt(movie, frame, palette);
  // The whole palette goes to the display with the next frame.
  movie->PaletteChanged = 1;
  return true;
}
