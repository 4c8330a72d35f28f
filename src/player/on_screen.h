// What the player lays over the picture when asked: the time and seek bar at
// the bottom, and a short notice at the top (the volume, the sound track, a
// saved screenshot). Both go to the window as an overlay, so the movie's own
// picture (the display buffer, and what screenshots read) is never touched;
// each stays for two seconds after it was last asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Vex;
struct DisplayBuffer;
struct PlatformWindow;

class OnScreenDisplay {
 public:
  static constexpr uint32_t kShowMs = 2000;
  static constexpr int32_t kBarHeight = 13;

  void ShowBar(uint32_t now) { barUntil_ = now + kShowMs; barAsked_ = true; }
  void Notice(const std::string& text, uint32_t now) {
    notice_ = text;
    noticeUntil_ = now + kShowMs;
  }
  // Lays what is due over the window that shows the buffer, or takes away
  // what has had its time; the bar tells where `shown`, the frame on show, is
  // in the movie. Cheap when nothing changed.
  void Update(const Vex* movie, uint32_t shown, DisplayBuffer* buffer, uint32_t now);
  // The frame a point of the window stands for on the bar, or -1 when the bar
  // is not asked for or the point is not on it. A drag, once begun on the
  // bar, goes on at any height and past its ends.
  int64_t FrameAt(const Vex* movie, int32_t x, int32_t y, bool dragging = false) const;
  const std::string& NoticeShown() const { return noticeShownText_; }
  // Takes everything away (the window is going).
  void Clear();

  // "m:ss" (or "h:mm:ss") of a time in seconds.
  static std::string Clock(uint64_t seconds);

 private:
  PlatformWindow* window_ = nullptr;
  int32_t width_ = 0, height_ = 0;  // the window's client area when last drawn
  uint32_t barUntil_ = 0, noticeUntil_ = 0;
  bool barAsked_ = false;
  std::string notice_;
  std::string noticeShownText_;
  std::string drawnKey_;  // what the overlay in place shows
};
