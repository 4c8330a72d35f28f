// VexSetDecodeTarget and VexNextChangedRect: the caller's buffer, and the
// rectangles of it that the last decoded frame changed.
#include "movie/decode_target.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <vex/vex.h>

#include "container/vex_alloc.h"
#include "movie/movie.h"
#include "platform/platform.h"
#include "video/video_decode.h"

namespace {

constexpr size_t kHeaderBytes = (sizeof(DecodeTarget) + 15) & ~size_t{15};

bool Interlaced(const Vex* vex) { return (vex->HandleFlags & HANDLE_INTERLACED) != 0; }
bool Doubled(const Vex* vex) { return (vex->HandleFlags & HANDLE_DOUBLED) != 0; }

uint32_t StoredHeight(const Vex* vex) {
  return Interlaced(vex) || Doubled(vex) ? vex->Height / 2 : vex->Height;
}

}  // namespace

void FreeDecodeTarget(Vex* vex) {
  if (!vex || !vex->Target) return;
  VexRelease(vex, vex->Target, vex->TargetSize);
  vex->Target = nullptr;
  vex->TargetSize = 0;
}

namespace {

// problem is the debug text, "\r\n" included; the caller's reason is without it.
void RefuseTarget(Vex* vex, const char* problem) {
  if (!(vex->HandleFlags & OPEN_QUIET)) VexDebug(problem);
  std::string reason(problem);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  SetLastVexError(reason.c_str());
  FreeDecodeTarget(vex);
}

}  // namespace

int VexSetDecodeTarget(Vex* vex, int32_t x, int32_t y, int32_t pitch, int32_t bufferHeight,
                       void* buffer, uint32_t targetFlags) {
  if (!vex) return 0;
  if (!buffer) {
    FreeDecodeTarget(vex);
    return 1;
  }
  const bool interlaced = Interlaced(vex);
  const bool doubled = Doubled(vex);
  const uint32_t format = targetFlags & 0xC0000000u;
  const uint32_t H = StoredHeight(vex);
  const uint32_t bpp = format ? 2 : 1;
  const uint64_t lines = interlaced || doubled ? uint64_t{H} * 2 : H;

  // The decoder writes every block of the picture without further checks, so
  // a target that cannot hold the whole picture is not taken, and the caller
  // is told: a silent refusal would leave it waiting for pictures that never come.
  const char* problem = nullptr;
  if (format == 0x40000000u)
    problem = "VexSetDecodeTarget - not a pixel format\r\n";
  else if (x < 0 || y < 0 || pitch <= 0 || bufferHeight <= 0 ||
           (uint64_t{static_cast<uint32_t>(x)} + vex->Width) * bpp > static_cast<uint32_t>(pitch) ||
           uint64_t{static_cast<uint32_t>(y)} + lines > static_cast<uint32_t>(bufferHeight))
    problem = "VexSetDecodeTarget - the picture does not fit the buffer\r\n";
  else if (vex->Width < 4 || H < 4)
    problem = "VexSetDecodeTarget - no blocks to decode\r\n";

  const uint64_t blocks = uint64_t{vex->Width / 4} * (H / 4);
  // The map: a byte per 16 blocks, the end byte and slack that the decoder's
  // word-wide map stores rely on (at least 31 bytes after the last group).
  const uint64_t mapBudget = uint64_t{vex->Width} * H / 256 + 32;
  uint64_t size = ((kHeaderBytes + mapBudget + 3) & ~uint64_t{3}) + (format ? 512 : 0);
  if (!problem && size > 0x7FFFFFFFu) problem = "VexSetDecodeTarget - picture too large\r\n";
  if (problem) {
    RefuseTarget(vex, problem);
    return 0;
  }

  DecodeTarget* old = vex->Target;
  DecodeTarget* t = old;
  const uint16_t* oldTable = old && old->Valid ? old->ColourTable16 : nullptr;
  if (!(old && old->Valid && vex->TargetSize >= size)) {
    t = static_cast<DecodeTarget*>(VexAllocate(vex, static_cast<size_t>(size)));
    if (!t) {
      RefuseTarget(vex, "VexSetDecodeTarget - no memory for the target\r\n");
      return 0;
    }
  }
  uint8_t* base = reinterpret_cast<uint8_t*>(t);
  uint16_t* table = format ? reinterpret_cast<uint16_t*>(base + size - 512) : nullptr;
  if (table && oldTable) std::memmove(table, oldTable, 512);
  if (t != old) {
    VexRelease(vex, old, vex->TargetSize);
    vex->Target = t;
    vex->TargetSize = static_cast<uint32_t>(size);
  }

  vex->TargetX = x;
  vex->TargetY = y;
  const bool vxl4 = vex->Magic[3] == '4';
  t->Valid = 1;
  t->Doubled = doubled ? 1 : 0;
  t->Format = static_cast<uint8_t>((format >> 24) | (vxl4 ? kFormatVxl4 : 0));
  t->BytesPerPixel = static_cast<uint8_t>(bpp);
  const int64_t row = targetFlags & TARGET_BOTTOM_UP ? int64_t{bufferHeight} - y - 1 : y;
  t->FirstPixel = static_cast<uint8_t*>(buffer) + row * pitch + int64_t{bpp} * x;
  t->RowStep = static_cast<ptrdiff_t>(pitch) * (interlaced ? 2 : 1) *
               (targetFlags & TARGET_BOTTOM_UP ? -1 : 1);
  t->BlockRowLines = doubled ? 8 : 4;
  t->BlocksPerRow = vex->Width / 4;
  t->BlockRows = H / 4;
  t->Width = vex->Width;
  t->H = H;
  t->Size = static_cast<uint32_t>(size);
  t->Map = base + kHeaderBytes;
  t->Groups = static_cast<uint32_t>((blocks + 15) / 16);
  t->MapBytes = t->Groups + 1;
  t->ColourTable16 = table;
  // With no table to carry over, start from the current palette: the decoder
  // refreshes the table only once the movie's palette has changed.
  if (table && !oldTable) FillColourTable16(t, vex->Palette);
  if (t != old) {
    // A fresh record has an empty map and a finished walk.
    t->WalkDone = 1;
  }
  return 1;
}

// ---- Strips --------------------------------------------------------------------

namespace {

uint8_t MapByte(const DecodeTarget* t, uint32_t i) { return i < t->MapBytes ? t->Map[i] : 0; }

// Extends a strip that starts at (x, y) over map bytes from WalkPos while they
// are nonzero (the first one taken without a test when `first_untested`).
void ExtendStrip(DecodeTarget* t, uint32_t start_x, Strip* s, bool first_untested) {
  const uint32_t width = t->Width;
  while (first_untested || MapByte(t, t->WalkPos) != 0) {
    first_untested = false;
    ++t->WalkPos;
    t->WalkX += 64;
    if (t->WalkX >= width) {
      // The group reaches the row end: the strip stops there, the rest of the
      // group is carried into the next row.
      s->W = static_cast<int32_t>(width - start_x);
      t->WalkY += 4;
      t->WalkX -= width;
      t->WalkCarry = t->WalkX > 0;
      return;
    }
    if (t->WalkPos >= t->MapBytes) break;
  }
  s->W = static_cast<int32_t>(t->WalkX - start_x);
}

}  // namespace

bool NextStrip(DecodeTarget* t, Strip* s) {
  if (t->WalkDone) return false;
  const uint32_t width = t->Width;
  if (!t->WalkCarry) {
    if (!t->WalkStarted) {
      t->WalkStarted = 1;
      t->WalkPos = 0;
    }
    if (t->WalkY >= t->H) {
      t->WalkDone = 1;
      return false;
    }
    while (MapByte(t, t->WalkPos) == 0) {
      if (t->WalkPos >= t->MapBytes) {
        t->WalkDone = 1;
        return false;
      }
      ++t->WalkPos;
      t->WalkX += 64;
      // In a picture narrower than 64 pixels a group spans several block
      // rows: every row end it passes moves the walk down one.
      while (t->WalkX >= width) {
        t->WalkY += 4;
        if (t->WalkY >= t->H) {
          t->WalkDone = 1;
          return false;
        }
        t->WalkX -= width;
      }
    }
    s->X = static_cast<int32_t>(t->WalkX);
    s->Y = static_cast<int32_t>(t->WalkY);
    s->H = 4;
    ExtendStrip(t, t->WalkX, s, false);
    return true;
  }
  if (t->WalkY >= t->H) {
    t->WalkDone = 1;
    return false;
  }
  s->X = 0;
  s->Y = static_cast<int32_t>(t->WalkY);
  s->H = 4;
  if (t->WalkX < width) {
    t->WalkCarry = 0;
    s->W = static_cast<int32_t>(t->WalkX);
    if (MapByte(t, t->WalkPos) != 0 || MapByte(t, t->WalkPos + 1) != 0)
      ExtendStrip(t, 0, s, true);
    return true;
  }
  s->W = static_cast<int32_t>(width);
  t->WalkX -= width;
  t->WalkY += 4;
  // Nothing carried any more: go on from the map (a carry of 0 pixels would
  // only make an empty strip).
  if (t->WalkX == 0) t->WalkCarry = 0;
  return true;
}

// ---- Rectangles ----------------------------------------------------------------------

namespace {

struct Rect {
  int32_t left, top, right, bottom;
};

bool TakeStrip(Vex* vex, Strip* s) {
  DecodeTarget* t = vex->Target;
  return t && t->Valid && NextStrip(t, s);
}

// The next rectangle of the state machine, with its output adjustments.
bool NextRect(Vex* vex, int mode, Rect* out) {
  if (vex->RectState == 3) {
    vex->RectState = 0;
    return false;
  }
  if (vex->RectState == 1) {
    Strip s;
    if (!TakeStrip(vex, &s)) {
      vex->RectState = 0;
      if (!vex->PaletteChanged) return false;
      *out = Rect{0, 0, 0, 0};
      return true;
    }
    vex->PendingX = s.X, vex->PendingY = s.Y, vex->PendingW = s.W, vex->PendingH = s.H;
    vex->RectState = 2;
  }
  if (vex->RectState != 2) return false;

  int64_t left = vex->PendingX, right = int64_t{vex->PendingX} + vex->PendingW;
  int64_t top = vex->PendingY, bottom = int64_t{vex->PendingY} + vex->PendingH;
  Strip s;
  if (mode == 1) {
    while (TakeStrip(vex, &s)) {
      left = std::min<int64_t>(left, s.X);
      right = std::max<int64_t>(right, int64_t{s.X} + s.W);
      bottom = int64_t{s.Y} + s.H;
    }
    vex->RectState = 3;
  } else {
    int64_t area = int64_t{vex->PendingW} * vex->PendingH * 5 / 4;
    for (;;) {
      if (!TakeStrip(vex, &s)) {
        vex->RectState = 3;
        break;
      }
      area += int64_t{s.W} * s.H * 5 / 4;
      int64_t l = std::min<int64_t>(left, s.X);
      int64_t r = std::max<int64_t>(right, int64_t{s.X} + s.W);
      int64_t b = int64_t{s.Y} + s.H;
      if ((b - top) * (r - l) > area) {
        vex->PendingX = s.X, vex->PendingY = s.Y, vex->PendingW = s.W, vex->PendingH = s.H;
        break;
      }
      left = l, right = r, bottom = b;
    }
  }

  if (vex->HandleFlags & (HANDLE_INTERLACED | HANDLE_DOUBLED)) {
    top *= 2;
    bottom *= 2;
  }
  // Screen copies are cheaper on 8-pixel boundaries: widen to them while the
  // rectangle stays inside the picture.
  int64_t X = left + vex->TargetX;
  int64_t w = right - left;
  int64_t down = X & ~int64_t{7};
  if (X != down && down > vex->TargetX) {
    w += X - down;
    X = down;
  }
  int64_t up = (w + 7) & ~int64_t{7};
  if (w != up && up < int64_t{vex->Width} - (X - vex->TargetX)) w = up;
  *out = Rect{static_cast<int32_t>(X), static_cast<int32_t>(vex->TargetY + top),
              static_cast<int32_t>(X + w), static_cast<int32_t>(vex->TargetY + bottom)};
  return true;
}

Rect GetRect(const Vex* vex, uint32_t i) {
  const int32_t* r = vex->RectList[i];
  return Rect{r[0], r[1], r[2], r[3]};
}

void PutRect(Vex* vex, uint32_t i, const Rect& r) {
  int32_t* d = vex->RectList[i];
  d[0] = r.left, d[1] = r.top, d[2] = r.right, d[3] = r.bottom;
}

void RemoveRect(Vex* vex, uint32_t i) {
  for (uint32_t j = i + 1; j < vex->RectCount; ++j) PutRect(vex, j - 1, GetRect(vex, j));
  --vex->RectCount;
}

// Joins list entry n with an edge-sharing neighbour, and the grown neighbour
// with the next one, for as long as one fits.
void MergeRect(Vex* vex, uint32_t n) {
  for (;;) {
    Rect a = GetRect(vex, n);
    uint32_t found = vex->RectCount;
    Rect grown{};
    for (uint32_t i = 0; i < vex->RectCount && found == vex->RectCount; ++i) {
      if (i == n) continue;
      Rect r = GetRect(vex, i);
      if (r.left == a.left && r.right == a.right) {
        if (r.bottom == a.top) {
          r.bottom = a.bottom;
          found = i, grown = r;
        } else if (r.top == a.bottom) {
          r.top = a.top;
          found = i, grown = r;
        }
      } else if (r.top == a.top && r.bottom == a.bottom) {
        if (a.left == r.right) {
          r.right = a.right;
          found = i, grown = r;
        } else if (r.left == a.right) {
          r.left = a.left;
          found = i, grown = r;
        }
      }
    }
    if (found == vex->RectCount) return;
    PutRect(vex, found, grown);
    RemoveRect(vex, n);
    n = found > n ? found - 1 : found;
  }
}

}  // namespace

int VexNextChangedRect(Vex* vex, int mode) {
  if (!vex) return 0;
  if (vex->RectStampPending) {
    vex->RectStampPending = 0;
    uint32_t now = ClockMs();
    vex->BlitStart = now;
    if (vex->DecodeStart != 0) {
      vex->DecodeMs += now - vex->DecodeStart;
      vex->DecodeStart = 0;
    }
  }
  if (vex->RectState != 0) {
    if (mode == 2) return 0;
    while (vex->RectCount < 4) {
      Rect r;
      if (!NextRect(vex, mode, &r)) break;
      PutRect(vex, vex->RectCount++, r);
      MergeRect(vex, vex->RectCount - 1);
    }
  }
  if (vex->RectCount == 0) return 0;
  Rect r = GetRect(vex, 0);
  RemoveRect(vex, 0);
  vex->ChangedX = r.left;
  vex->ChangedY = r.top;
  vex->ChangedW = r.right - r.left;
  vex->ChangedH = r.bottom - r.top;
  return 1;
}
