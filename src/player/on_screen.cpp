/*
 * Draws the time and seek bar and a short notice as an overlay on the window that shows the
 * display buffer. Update picks that window, drops its timed parts once they expire on the wrapping
 * millisecond clock, and sums up what should be visible in a key string. It repaints only when
 * that key changes: a Canvas covering just the rows needed is filled with 5 x 7 glyphs and bars,
 * then handed to PlatformWindowSetOverlay. FrameAt maps a click back to a frame using the size and
 * bar state that the last Update stored, so it depends on Update having run first.
 */
#include "player/on_screen.h"

#include <algorithm>
#include <cctype>

#include <vex/vex.h>

#include "display/display_buffer.h"
#include "platform/window.h"

namespace {

// 5 x 7 glyphs, one byte per row, bit 4 the left column.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};
// Characters without a glyph of their own.
constexpr uint8_t kUnknown[7] = {0x0E, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04};

constexpr uint32_t kBackground = 0xB0000000;  // translucent black
constexpr uint32_t kText = 0xFFFFFFFF;
constexpr uint32_t kPlayed = 0xFFE8E8E8;
constexpr uint32_t kTrack = 0xFF505050;
// The glyphs are drawn from row 2, so their seven rows end at row 8 and the 11-row strip keeps two
// rows of margin below them.
constexpr int32_t kStripHeight = 11;  // the notice's strip

// A space has no rows, so Text draws nothing for it but still moves on. Lower case is matched by
// upper-casing first, and any other character without an entry gets kUnknown.
const uint8_t* GlyphRows(char c) {
  if (c == ' ') return nullptr;
  const char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kGlyphs)
    if (g.c == u) return g.rows;
  return kUnknown;
}

// Pixels are ARGB, row-major, width * height of them. Fill clips to the canvas, so a rectangle
// that reaches past an edge paints only the part inside.
struct Canvas {
  int32_t width, height;
  std::vector<uint32_t> pixels;

  void Fill(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t argb) {
    for (int32_t r = std::max(y, 0); r < std::min(y + h, height); ++r)
      for (int32_t c = std::max(x, 0); c < std::min(x + w, width); ++c) pixels[size_t(r) * width + c] = argb;
  }
  // Text from (x, y); what runs past the right edge is cut.
  void Text(int32_t x, int32_t y, const std::string& text) {
    for (char ch : text) {
      if (const uint8_t* rows = GlyphRows(ch))
        for (int32_t r = 0; r < 7; ++r)
          for (int32_t k = 0; k < 5; ++k)
            if (rows[r] & (0x10 >> k)) Fill(x + k, y + r, 1, 1, kText);
      // Each character takes 6 columns, its 5 pixel columns plus a gap. A glyph that starts inside
      // the right edge is drawn and clipped by Fill.
      x += 6;
      if (x >= width) break;
    }
  }
};

}  // namespace

// Minutes are padded only when hours are shown: 125 s gives "2:05", and 3725 s gives h=1, m=2,
// s=5, so "1:02:05".
std::string OnScreenDisplay::Clock(uint64_t seconds) {
  const uint64_t h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  auto two = [](uint64_t v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  return h ? std::to_string(h) + ":" + two(m) + ":" + two(s) : std::to_string(m) + ":" + two(s);
}

void OnScreenDisplay::Update(const Vex* movie, uint32_t shown, DisplayBuffer* buffer, uint32_t now) {
  // In full screen the buffer is shown by a window of its own, and the overlay has to follow it
  // there.
  PlatformWindow* window = buffer ? (buffer->fullScreen ? buffer->fullScreenWindow : buffer->window) : nullptr;
  // The overlay on the old window is removed and drawnKey_ is reset, so the new window gets drawn
  // even when its key matches the old one.
  if (window != window_) {
    Clear();
    window_ = window;
  }
  if (!window_ || !movie) return;
  // Times compare on the wrapping millisecond clock.
  const bool bar = barAsked_ && static_cast<int32_t>(barUntil_ - now) > 0;
  // Once the bar has expired, barAsked_ drops, and from then on FrameAt answers -1.
  barAsked_ = bar;
  const bool notice = !notice_.empty() && static_cast<int32_t>(noticeUntil_ - now) > 0;
  if (!notice) notice_.clear();
  // width_ and height_ are refreshed on every call, and FrameAt works from them.
  PlatformWindowClientSize(window_, &width_, &height_);

  // 10 us units of the frame period. While the loop waits, the movie's
  // current frame is already the next one; the bar tells the one on show
  // (the ring frame stands for the first).
  const uint32_t count = movie->FrameCount;
  // A shown value at or past the end (the ring frame) counts as frame 0. For example, count 100
  // with shown 100 gives 0.
  const uint32_t frame = count && shown >= count ? 0 : shown;
  const uint64_t period = movie->FramePeriod;
  // There are 100000 period units in a second. For example, 250 frames of period 4000 give a total
  // of 10 s.
  const uint64_t elapsed = uint64_t{frame} * period / 100000, total = uint64_t{count} * period / 100000;
  const std::string times = Clock(elapsed) + " / " + Clock(total);
  // The last frame fills the whole width. With width 640, count 101 and frame 50, played is 320. A
  // movie of one frame shows a full track.
  const int32_t played = count > 1 ? static_cast<int32_t>(int64_t{width_} * frame / (count - 1)) : width_;
  // The key holds everything the picture depends on. If it is equal to drawnKey_, the overlay in
  // place is already right. An empty key means nothing should show.
  std::string key;
  if (bar) key += times + "|" + std::to_string(played) + "|";
  if (notice) key += "n" + notice_;
  if (!key.empty()) key += "|" + std::to_string(width_) + "x" + std::to_string(height_);
  if (key == drawnKey_) return;
  drawnKey_ = key;
  noticeShownText_ = notice ? notice_ : std::string();
  // With nothing to show, or a window of no size, the overlay is taken away instead of being
  // drawn.
  if (key.empty() || width_ <= 0 || height_ <= 0) {
    PlatformWindowSetOverlay(window_, nullptr, 0, 0, 0, 0);
    return;
  }

  // One picture: the notice's strip at the top, the bar at the bottom, and
  // between them (when both are shown) nothing.
  const int32_t top = notice ? 0 : std::max(height_ - kBarHeight, 0);
  const int32_t bottom = bar ? height_ : std::min(kStripHeight, height_);
  // A pixel value of 0 has zero alpha, so the untouched parts let the movie show through.
  Canvas canvas{width_, bottom - top, std::vector<uint32_t>(size_t(width_) * (bottom - top), 0)};
  if (notice) {
    canvas.Fill(0, 0, width_, kStripHeight, kBackground);
    canvas.Text(2, 2, notice_);
  }
  if (bar) {
    // y is measured from the canvas top: with the bar alone, top is height_ - 13 and y is 0.
    const int32_t y = height_ - kBarHeight - top;
    canvas.Fill(0, y, width_, kBarHeight, kBackground);
    canvas.Fill(0, y + 1, width_, 2, kTrack);
    canvas.Fill(0, y + 1, played, 2, kPlayed);
    // The text's 7 rows sit at y+5 to y+11, inside the 13-row bar and below the track at rows y+1
    // and y+2.
    canvas.Text(2, y + 5, times);
  }
  PlatformWindowSetOverlay(window_, canvas.pixels.data(), 0, top, canvas.width, canvas.height);
}

// Without a drag, the point has to lie within the bar's rows and the window's width. During a
// drag, x is clamped and y is ignored.
int64_t OnScreenDisplay::FrameAt(const Vex* movie, int32_t x, int32_t y, bool dragging) const {
  if (!barAsked_ || !movie || movie->FrameCount == 0 || width_ <= 0) return -1;
  if (dragging) x = std::clamp(x, 0, width_ - 1);
  else if (y < height_ - kBarHeight || y >= height_ || x < 0 || x >= width_) return -1;
  // The point's share of the width, rounded to the nearest frame.
  const int64_t last = movie->FrameCount - 1, span = std::max<int64_t>(width_ - 1, 1);
  // This rounds x * last / span to the nearest frame. With width 641 (span 640) and last 100, x=3
  // gives 1240/1280 = 0 and x=4 gives 1440/1280 = 1. The span floor of 1 covers a window one pixel
  // wide.
  return std::min<int64_t>(last, (int64_t{x} * last * 2 + span) / (2 * span));
}

// The platform is called only if an overlay was actually drawn.
void OnScreenDisplay::Clear() {
  if (window_ && !drawnKey_.empty()) PlatformWindowSetOverlay(window_, nullptr, 0, 0, 0, 0);
  drawnKey_.clear();
  noticeShownText_.clear();
}
