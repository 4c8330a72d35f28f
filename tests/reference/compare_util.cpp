/*
 * Cross-checks the library's decoder against the reference reader. For each shown frame, LibPlay
 * records the frame number, palette, changed rectangles and a copy of the 8-bit picture.
 * CompareMovie plays the same bytes through the reference parser and player, then reports per
 * frame where the two disagree, with DiffPictures for pixels. An empty string means agreement.
 */
#include "compare_util.h"

#include <cstring>
#include <sstream>

#include <vex/vex.h>

namespace refcmp {

bool LibPlay(const std::vector<uint8_t>& movie, int loops, std::vector<LibFrame>* out,
             std::string* error) {
  Vex* vex = VexOpenMemory(movie.data(), movie.size(),
                           OPEN_MEMORY_IMAGE | OPEN_NO_LATE_SKIP | OPEN_FORCE_PLAIN_ROWS, -1);
  if (!vex) {
    *error = std::string("library refused the movie: ") + VexLastError();
    return false;
  }
  const uint32_t width = vex->Width, height = vex->Height;
  std::vector<uint8_t> pixels(size_t(width) * height, 0);
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
                     pixels.data(), TARGET_8BIT);
  // Two loops of a 5-frame movie decode 10 shown frames.
  const size_t shown = size_t(loops) * vex->FrameCount;
  for (size_t k = 0; k < shown; ++k) {
    if (vex->ReadFailed) {
      *error = "library read failed at shown frame " + std::to_string(k);
      VexClose(vex);
      return false;
    }
    LibFrame f;
    // Number and palette are taken before this frame is decoded and advanced.
    f.number = vex->FrameNumber;
    std::memcpy(f.palette.data(), vex->Palette, 768);
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 0)) {
      f.rects.push_back({vex->ChangedX, vex->ChangedY, vex->ChangedW, vex->ChangedH});
    }
    // The target is never cleared, so each copy is the whole picture after this frame, not only
    // its changes.
    f.pixels = pixels;
    out->push_back(std::move(f));
    VexAdvanceFrame(vex);
  }
  VexClose(vex);
  return true;
}

std::string DiffPictures(const std::string& what, uint32_t width, const std::vector<uint8_t>& a,
                         const std::vector<uint8_t>& b, size_t limit) {
  std::ostringstream s;
  size_t count = 0;
  if (a.size() != b.size()) return what + ": picture sizes differ\n";
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (count < limit) {
      uint32_t x = static_cast<uint32_t>(i % width), y = static_cast<uint32_t>(i / width);
      // 4-by-4 block index: in a 16-wide picture, pixel (5,9) is in block (9/4)*4 + 5/4 = 9.
      uint32_t block = (y / 4) * (width / 4) + x / 4;
      s << what << ": block " << block << " pixel (" << x << "," << y << ") library "
        << int(a[i]) << " reference " << int(b[i]) << "\n";
    }
    ++count;
  }
  // The total line appears only when some differing pixels went unlisted.
  if (count > limit) s << what << ": " << count << " pixels differ in all\n";
  return s.str();
}

std::string CompareMovie(const std::vector<uint8_t>& movie, int loops, size_t limit,
                         std::vector<ref::ShownFrame>* reference) {
  ref::Movie m;
  if (!ref::ParseMovie(movie, &m)) return "reference refused the movie: " + m.error;
  std::vector<ref::ShownFrame> want;
  std::string error;
  if (!ref::PlayMovie(m, loops, &want, &error)) return "reference: " + error;
  std::vector<LibFrame> got;
  if (!LibPlay(movie, loops, &got, &error)) return error;
  std::ostringstream s;
  size_t reports = 0;
  if (got.size() != want.size()) s << "frame counts differ\n";
  // The limit is checked per frame, so the last frame checked may add several reports.
  for (size_t k = 0; k < got.size() && k < want.size() && reports < limit; ++k) {
    std::string what = "shown " + std::to_string(k) + " (frame " + std::to_string(want[k].index) + ")";
    if (got[k].number != want[k].index) {
      s << what << ": library is at frame " << got[k].number << "\n";
      ++reports;
    }
    for (int e = 0; e < 256; ++e) {
      // Only the first differing palette entry of a frame is reported.
      if (std::memcmp(&got[k].palette[3 * e], &want[k].palette[3 * e], 3) != 0) {
        s << what << ": palette entry " << e << " library " << int(got[k].palette[3 * e]) << ","
          << int(got[k].palette[3 * e + 1]) << "," << int(got[k].palette[3 * e + 2])
          << " reference " << int(want[k].palette[3 * e]) << "," << int(want[k].palette[3 * e + 1])
          << "," << int(want[k].palette[3 * e + 2]) << "\n";
        ++reports;
        break;
      }
    }
    for (size_t i = 0; i < want[k].written.size(); ++i) {
      if (!want[k].written[i]) continue;
      int32_t x = static_cast<int32_t>(i % m.width), y = static_cast<int32_t>(i / m.width);
      bool covered = false;
      for (const auto& r : got[k].rects) {
        covered |= x >= r[0] && x < r[0] + r[2] && y >= r[1] && y < r[1] + r[3];
      }
      if (!covered) {
        s << what << ": written pixel (" << x << "," << y << ") of block "
          << (y / 4) * (m.width / 4) + x / 4 << " lies outside every changed rectangle\n";
        ++reports;
        break;
      }
    }
    // At most four pixel lines per frame, counted as one report.
    std::string d = DiffPictures(what, m.width, got[k].pixels, want[k].pixels, 4);
    if (!d.empty()) {
      s << d;
      ++reports;
    }
  }
  // The reference frames are handed out only after all checks have run.
  if (reference) *reference = std::move(want);
  return s.str();
}

}  // namespace refcmp
