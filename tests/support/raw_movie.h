// Movies assembled byte by byte, independently of the movie writer, for the
// tests of the container and of the tool: the header fields, the two tables, a tree block and frames.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <vex/vex.h>

namespace rawmovie {

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t Get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct RawMovie {
  std::string magic = "VXL2";
  uint32_t width = 16;
  uint32_t height = 8;
  int32_t frameRate = 100;  // 100 ms
  uint32_t headerFlags = 0;
  uint32_t audioFormat[7] = {};
  // Frames in file order (a ring frame is simply the last one, with headerFlags bit 0).
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> types;          // one per frame; missing entries are 0
  std::vector<uint32_t> sizeFlags;     // low two bits of each size entry
  // Four absent word trees (four 0 bits), padded; treeBlockSize can grow it.
  uint32_t treeBlockSize = 4;
  uint32_t frameCountOverride = 0xFFFFFFFFu;  // written instead of the real count
  uint32_t treeBlockSizeOverride = 0;         // written instead of treeBlockSize when set

  uint32_t FrameCount() const {
    return static_cast<uint32_t>(frames.size()) - (headerFlags & 1);
  }
  size_t FirstFrameOffset() const { return 104 + 5 * frames.size() + treeBlockSize; }
  size_t FrameOffset(size_t i) const {
    size_t off = FirstFrameOffset();
    for (size_t k = 0; k < i; ++k) off += frames[k].size();
    return off;
  }

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.resize(4);
    Put32(out, width);
    Put32(out, height);
    Put32(out, frameCountOverride != 0xFFFFFFFFu ? frameCountOverride : FrameCount());
    Put32(out, static_cast<uint32_t>(frameRate));
    Put32(out, headerFlags);
    for (int t = 0; t < 7; ++t) Put32(out, 0);      // AudioLead
    Put32(out, treeBlockSizeOverride ? treeBlockSizeOverride : treeBlockSize);
    for (int k = 0; k < 4; ++k) Put32(out, 12);      // absent trees: 3 spare entries
    for (int t = 0; t < 7; ++t) Put32(out, audioFormat[t]);
    Put32(out, 0);
    for (size_t i = 0; i < frames.size(); ++i) {
      Put32(out, static_cast<uint32_t>(frames[i].size()) | (i < sizeFlags.size() ? sizeFlags[i] & 3 : 0));
    }
    for (size_t i = 0; i < frames.size(); ++i) out.push_back(i < types.size() ? types[i] : 0);
    out.resize(out.size() + treeBlockSize, 0);
    for (const auto& f : frames) out.insert(out.end(), f.begin(), f.end());
    return out;
  }
};

// A frame of n bytes whose every byte is `fill` (sizes stay multiples of 4).
inline std::vector<uint8_t> Filled(size_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

// A palette chunk setting entry `index` to the 6-bit colour (r, g, b) and keeping
// every other entry.
inline std::vector<uint8_t> PaletteSetting(int index, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> codes;
  auto keep = [&](int count) {
    while (count > 0) {
      int k = count > 128 ? 128 : count;
      codes.push_back(static_cast<uint8_t>(0x80 | (k - 1)));
      count -= k;
    }
  };
  keep(index);
  codes.push_back(r);
  codes.push_back(g);
  codes.push_back(b);
  keep(255 - index);
  std::vector<uint8_t> chunk{0};
  chunk.insert(chunk.end(), codes.begin(), codes.end());
  while (chunk.size() % 4) chunk.push_back(0);
  chunk[0] = static_cast<uint8_t>(chunk.size() / 4);
  return chunk;
}

}  // namespace rawmovie
