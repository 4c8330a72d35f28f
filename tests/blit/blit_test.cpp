// The blit engine: mode rule, table refresh, mode names, destination addressing and the
// pixels of every routine, plain and fast paths, against a model written from the pixel
// rules with canary bytes around the destination.
#include <gtest/gtest.h>
#include <vex/blit.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blit/cpu.h"
#include "blit/scale.h"

namespace {

struct BlitterDeleter {
  void operator()(Blitter* b) const { BlitterFree(b); }
};
using BlitterPtr = std::unique_ptr<Blitter, BlitterDeleter>;

BlitterPtr Make(uint32_t flags) {
  BlitterPtr b(BlitterCreate(flags));
  EXPECT_NE(b, nullptr);
  return b;
}

std::array<uint8_t, 768> RandomPalette(uint32_t seed) {
  std::mt19937 rng(seed);
  std::array<uint8_t, 768> p;
  for (auto& v : p) v = static_cast<uint8_t>(rng());
  return p;
}

// Restores the process-wide fast-path choice after a test changes it.
class CpuChoice : public testing::Test {
 protected:
  void TearDown() override {
    SetMmxUse(1);
    SetWideBlitUse(1);
  }
};

TEST(BlitMode, RuleTable) {
  struct Case { uint32_t flags, mode; };
  const Case cases[] = {
      {BLIT_1X, 0},
      {0, 0},
      {BLIT_DOUBLE, 1},
      {BLIT_DOUBLE | BLIT_INTERLACE, 2},
      {BLIT_INTERLACE, 2},
      {BLIT_SMOOTH, 3},
      {BLIT_SMOOTH | BLIT_INTERLACE, 3},
      {BLIT_SMOOTH | BLIT_INTERLACE | BLIT_DOUBLE, 3},
      {BLIT_1X | BLIT_FORMAT_565, 6},
      {BLIT_1X | BLIT_FORMAT_555, 6},
      {BLIT_DOUBLE | BLIT_FORMAT_565, 7},
      {BLIT_DOUBLE | BLIT_INTERLACE | BLIT_FORMAT_555, 8},
      {BLIT_SMOOTH | BLIT_INTERLACE | BLIT_FORMAT_565, 9},
      {BLIT_SMOOTH | 0x40000000u, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.flags);
    EXPECT_EQ(BlitModeFromFlags(c.flags), c.mode);
    BlitterPtr b = Make(c.flags);
    EXPECT_EQ(b->mode, c.mode);
    EXPECT_EQ(b->flags, c.flags);
    EXPECT_EQ(b->firstPalette, 1u);
    EXPECT_EQ(b->paletteVersion, 0u);
    EXPECT_EQ(b->palette != nullptr, c.mode == 3 || c.mode >= 6);
    EXPECT_EQ(b->colourTable != nullptr, c.mode >= 6);
    EXPECT_EQ(b->smoothTable != nullptr, c.mode == 3 || c.mode == 9);
  }
  BlitterFree(nullptr);
}

TEST(BlitterPalette, IndexModesIgnorePalette) {
  const auto pal = RandomPalette(1);
  for (uint32_t flags : {BLIT_1X, BLIT_DOUBLE, BLIT_DOUBLE | BLIT_INTERLACE}) {
    BlitterPtr b = Make(flags);
    BlitterSetPalette(b.get(), pal.data(), 0);
    EXPECT_EQ(b->paletteVersion, 0u);
    EXPECT_EQ(b->firstPalette, 1u);
  }
}

TEST(BlitterPalette, VersionedRefresh) {
  BlitterPtr b = Make(BLIT_SMOOTH | BLIT_FORMAT_565);
  // An all-black first palette equals the zeroed copy, yet is taken and builds the tables.
  std::array<uint8_t, 768> black{};
  uint16_t* st = static_cast<uint16_t*>(b->smoothTable);
  b->colourTable[0] = 0xBEEF;
  st[0] = 0xBEEF;
  BlitterSetPalette(b.get(), black.data(), 0);
  EXPECT_EQ(b->paletteVersion, 1u);
  EXPECT_EQ(b->firstPalette, 0u);
  EXPECT_EQ(b->colourTableVersion, 1u);
  EXPECT_EQ(b->smoothTableVersion, 1u);
  EXPECT_EQ(b->smoothTableDepth, 16u);
  EXPECT_EQ(b->colourTable[0], 0);
  EXPECT_EQ(st[0], 0);

  // The same palette again, in another layout: nothing rebuilt.
  std::array<uint8_t, 1024> blackQuad{};
  b->colourTable[0] = 0xBEEF;
  BlitterSetPalette(b.get(), blackQuad.data(), PAL_QUAD | PAL_BGR);
  EXPECT_EQ(b->paletteVersion, 1u);
  EXPECT_EQ(b->colourTable[0], 0xBEEF);

  // A real change: both tables follow.
  std::array<uint8_t, 768> pal = RandomPalette(2);
  pal[0] = 128, pal[1] = 64, pal[2] = 32;
  BlitterSetPalette(b.get(), pal.data(), 0);
  EXPECT_EQ(b->paletteVersion, 2u);
  EXPECT_EQ(b->colourTableVersion, 2u);
  EXPECT_EQ(b->smoothTableVersion, 2u);
  EXPECT_EQ(b->colourTable[0], 0x8204);
  EXPECT_EQ(st[0], 0x8204);
  EXPECT_EQ(0, std::memcmp(b->palette, pal.data(), 768));
}

TEST(BlitterPalette, EightBitSmoothingBuildsIndexTable) {
  BlitterPtr b = Make(BLIT_SMOOTH);
  std::array<uint8_t, 768> pal{};
  const int entries[][4] = {{30, 90, 50, 50}, {31, 110, 50, 50}, {200, 98, 50, 50}, {3, 102, 50, 50}};
  for (const auto& e : entries) pal[3 * e[0]] = e[1], pal[3 * e[0] + 1] = e[2], pal[3 * e[0] + 2] = e[3];
  BlitterSetPalette(b.get(), pal.data(), 0);
  const uint8_t* st = static_cast<const uint8_t*>(b->smoothTable);
  EXPECT_EQ(b->smoothTableDepth, 8u);
  EXPECT_EQ(st[30 * 256 + 31], 200);
  EXPECT_EQ(st[77 * 256 + 77], 77);
}

TEST_F(CpuChoice, ModeNames) {
  const bool fast = SetMmxUse(2) == 1;
  EXPECT_EQ(fast, (CpuFeatures.load() & CPU_MMX) != 0);
  EXPECT_EQ(fast, BlitFastPathsCompiled() && !FastPathsForcedOff());
  const std::string suffix = fast ? " using MMX" : "";
  struct Case { uint32_t flags; std::string name; };
  const Case cases[] = {
      {BLIT_1X, "8-bit 1x"},
      {BLIT_DOUBLE, "8-bit 2x" + suffix},
      {BLIT_DOUBLE | BLIT_INTERLACE, "8-bit 2x Interlaced" + suffix},
      {BLIT_SMOOTH, "8-bit 2x Smoothing"},
      {BLIT_1X | BLIT_FORMAT_555, "16-bit 1x"},
      {BLIT_DOUBLE | BLIT_FORMAT_565, "16-bit 2x" + suffix},
      {BLIT_INTERLACE | BLIT_FORMAT_565, "16-bit 2x Interlaced" + suffix},
      {BLIT_SMOOTH | BLIT_FORMAT_565, "16-bit 2x Smoothing"},
  };
  char text[BLIT_MODE_NAME_SIZE];
  for (const Case& c : cases) {
    BlitterPtr b = Make(c.flags);
    EXPECT_EQ(BlitterModeName(b.get(), text), text);
    EXPECT_EQ(std::string(text), c.name);
  }

  // Forbidding the fast paths drops the suffix; allowing them brings it back.
  BlitterPtr b = Make(BLIT_DOUBLE | BLIT_FORMAT_565);
  EXPECT_EQ(SetMmxUse(0), 0);
  EXPECT_EQ(CpuLevel.load(), 1u);
  EXPECT_EQ(std::string(BlitterModeName(b.get(), text)), "16-bit 2x");
  EXPECT_EQ(SetMmxUse(1), fast ? 1 : 0);
  EXPECT_EQ(std::string(BlitterModeName(b.get(), text)), "16-bit 2x" + suffix);
  EXPECT_EQ(BlitterModeName(nullptr, text), nullptr);
}

// The routines are picked when the level changes, not per blit: the table in use is the
// plain one at level 1 and the fast one at level 2, with the wide 16-bit routines in it
// where the processor runs them and they are allowed; a run with VEX_FORCE_PLAIN set never
// leaves the plain one.
TEST_F(CpuChoice, RoutineTableFollowsTheLevel) {
  const char* env = std::getenv("VEX_FORCE_PLAIN");
  const bool forced = env && *env && std::string(env) != "0";
  EXPECT_EQ(FastPathsForcedOff(), forced || VEX_FORCE_PLAIN_BUILD);
  SetMmxUse(0);
  const BlitRoutines& plain = CurrentBlitRoutines();
  EXPECT_EQ(plain.double8, &Blit8DoublePlain);
  EXPECT_EQ(plain.interlace8, &Blit8InterlacePlain);
  EXPECT_EQ(plain.double16, &Blit16DoublePlain);
  EXPECT_EQ(plain.interlace16, &Blit16InterlacePlain);
  const bool fast = SetMmxUse(1) == 1;
  EXPECT_EQ(fast, BlitFastPathsCompiled() && !FastPathsForcedOff());
  const bool wide = fast && ProcessorRunsWideBlit();
  EXPECT_EQ(SetWideBlitUse(1), wide);
  const BlitRoutines& now = CurrentBlitRoutines();
  EXPECT_EQ(now.double8, fast ? &Blit8DoubleFast : &Blit8DoublePlain);
  EXPECT_EQ(now.interlace8, fast ? &Blit8InterlaceFast : &Blit8InterlacePlain);
  EXPECT_EQ(now.double16, wide ? &Blit16DoubleWide : fast ? &Blit16DoubleFast : &Blit16DoublePlain);
  EXPECT_EQ(now.interlace16, wide ? &Blit16InterlaceWide : fast ? &Blit16InterlaceFast : &Blit16InterlacePlain);
  // Forbidding the wide paths leaves the 128-bit ones; the 8-bit routines stay.
  EXPECT_FALSE(SetWideBlitUse(0));
  const BlitRoutines& narrow = CurrentBlitRoutines();
  EXPECT_EQ(narrow.double8, now.double8);
  EXPECT_EQ(narrow.double16, fast ? &Blit16DoubleFast : &Blit16DoublePlain);
  EXPECT_EQ(narrow.interlace16, fast ? &Blit16InterlaceFast : &Blit16InterlacePlain);
  // At level 1 the wide paths are never in use, allowed or not.
  SetMmxUse(0);
  EXPECT_FALSE(SetWideBlitUse(1));
  EXPECT_EQ(CurrentBlitRoutines().double16, &Blit16DoublePlain);
}

// ---- pixels ----------------------------------------------------------------------------

constexpr uint8_t kCanary = 0x88;

// The source picture and a destination with room around it, filled with canaries.
struct Scene {
  int srcW = 0, srcH = 0;
  std::vector<uint8_t> src;
  int dstPitch = 0, dstRows = 0, margin = 64;
  std::vector<uint8_t> dst;
  uint8_t* dstBase() { return dst.data() + margin; }

  Scene(int sw, int sh, int pitch, int rows, uint32_t seed) : srcW(sw), srcH(sh), dstPitch(pitch), dstRows(rows) {
    std::mt19937 rng(seed);
    src.resize(size_t(sw) * sh);
    for (auto& v : src) v = static_cast<uint8_t>(rng());
    dst.assign(size_t(pitch) * rows + 2 * margin, kCanary);
  }
};

// Writes what the pixel rules say, one destination pixel at a time, into a copy of the
// scene's destination.
std::vector<uint8_t> Expected(const Scene& s, uint32_t mode, int dstX, int dstY, int srcX, int srcY,
                              int w, int h, const uint16_t* ct, const void* smooth) {
  std::vector<uint8_t> out = s.dst;
  const bool wide = mode >= 6;
  const int scale = (mode == 0 || mode == 6) ? 1 : 2;
  const int bpp = wide ? 2 : 1;
  auto S = [&](int r, int k) -> uint32_t { return s.src[size_t(srcY + r) * s.srcW + srcX + k]; };
  auto put = [&](int y, int x, uint32_t v) {
    uint8_t* p = out.data() + s.margin + size_t(scale * dstY + y) * s.dstPitch + (scale * dstX + x) * bpp;
    p[0] = static_cast<uint8_t>(v);
    if (wide) p[1] = static_cast<uint8_t>(v >> 8);
  };
  const uint8_t* st8 = static_cast<const uint8_t*>(smooth);
  const uint16_t* st16 = static_cast<const uint16_t*>(smooth);
  for (int r = 0; r < h; ++r) {
    for (int k = 0; k < w; ++k) {
      const uint32_t c = S(r, k);
      const uint32_t l = S(r, k == 0 ? 0 : k - 1), u = S(r == 0 ? 0 : r - 1, k);
      switch (mode) {
        case 0: put(r, k, c); break;
        case 6: put(r, k, ct[c]); break;
        case 1: case 7: {
          const uint32_t v = mode == 1 ? c : ct[c];
          put(2 * r, 2 * k, v), put(2 * r, 2 * k + 1, v), put(2 * r + 1, 2 * k, v), put(2 * r + 1, 2 * k + 1, v);
          break;
        }
        case 2: case 8: {
          const uint32_t v = mode == 2 ? c : ct[c];
          put(2 * r, 2 * k, v), put(2 * r, 2 * k + 1, v);
          break;
        }
        case 3:
          put(2 * r, 2 * k, st8[l * 256 + u]), put(2 * r, 2 * k + 1, st8[c * 256 + u]);
          put(2 * r + 1, 2 * k, st8[c * 256 + l]), put(2 * r + 1, 2 * k + 1, c);
          break;
        case 9:
          put(2 * r, 2 * k, st16[l * 256 + u]), put(2 * r, 2 * k + 1, st16[c * 256 + u]);
          put(2 * r + 1, 2 * k, st16[c * 256 + l]), put(2 * r + 1, 2 * k + 1, st16[c * 256 + c]);
          break;
      }
    }
  }
  return out;
}

const uint32_t kModeFlags[] = {BLIT_1X, BLIT_DOUBLE, BLIT_INTERLACE, BLIT_SMOOTH,
                               BLIT_1X | BLIT_FORMAT_565, BLIT_DOUBLE | BLIT_FORMAT_555,
                               BLIT_INTERLACE | BLIT_FORMAT_565, BLIT_SMOOTH | BLIT_FORMAT_555};

TEST_F(CpuChoice, EveryModeBothPathsMatchThePixelRules) {
  const auto pal = RandomPalette(7);
  std::mt19937 rng(99);
  for (uint32_t flags : kModeFlags) {
    BlitterPtr b = Make(flags);
    BlitterSetPalette(b.get(), pal.data(), 0);
    const uint32_t mode = b->mode;
    for (int trial = 0; trial < 60; ++trial) {
      // Widths around the 4-, 8- and 16-pixel steps, odd ones included.
      const int w = 1 + int(rng() % 53), h = 1 + int(rng() % 6);
      const int srcX = int(rng() % 5), srcY = int(rng() % 3);
      const int dstX = int(rng() % 4), dstY = int(rng() % 3);
      const int scale = (mode == 0 || mode == 6) ? 1 : 2, bpp = mode >= 6 ? 2 : 1;
      const int pitch = (scale * (dstX + w) + int(rng() % 9)) * bpp + int(rng() % 3);
      Scene scene(srcX + w + int(rng() % 4), srcY + h + 1, pitch, scale * (dstY + h) + 1, rng());
      SCOPED_TRACE(testing::Message() << "mode " << mode << " w " << w << " h " << h << " pitch " << pitch);
      // Odd destination lines of the interlaced modes must keep what they held.
      for (size_t i = 0; i < scene.dst.size(); ++i) scene.dst[i] = static_cast<uint8_t>(kCanary + (i / pitch));
      const auto want = Expected(scene, mode, dstX, dstY, srcX, srcY, w, h, b->colourTable, b->smoothTable);
      // Plain, fast, and fast with the wide 16-bit path where the processor has one.
      for (uint32_t choice : {0u, 1u, 2u}) {
        SetMmxUse(choice == 0 ? 0 : 1);
        SetWideBlitUse(choice == 2 ? 1 : 0);
        std::vector<uint8_t> dst = scene.dst;
        BlitterBlit(b.get(), dst.data() + scene.margin, pitch, dstX, dstY, scene.src.data(), scene.srcW,
                    srcX, srcY, w, h);
        ASSERT_EQ(dst, want) << "choice " << choice;
      }
    }
  }
}

// Bottom-up surfaces come with a negative pitch.
TEST_F(CpuChoice, NegativePitchesWalkUpwards) {
  const auto pal = RandomPalette(8);
  for (uint32_t flags : kModeFlags) {
    BlitterPtr b = Make(flags);
    BlitterSetPalette(b.get(), pal.data(), 0);
    const int w = 21, h = 3, bpp = b->mode >= 6 ? 2 : 1, scale = (b->mode == 0 || b->mode == 6) ? 1 : 2;
    const int pitch = scale * w * bpp + 3, rows = scale * h;
    Scene up(w, h, pitch, rows, 5);
    // The same picture flipped, blitted bottom-up, must give the flipped destination.
    std::vector<uint8_t> flippedSrc(up.src.size());
    for (int r = 0; r < h; ++r) std::memcpy(&flippedSrc[size_t(h - 1 - r) * w], &up.src[size_t(r) * w], w);
    for (uint32_t choice : {0u, 1u}) {
      SetMmxUse(choice);
      Scene topDown = up;
      BlitterBlit(b.get(), topDown.dstBase(), pitch, 0, 0, up.src.data(), w, 0, 0, w, h);
      Scene bottomUp = up;
      BlitterBlit(b.get(), bottomUp.dstBase() + size_t(rows - 1) * pitch, -pitch, 0, 0,
                  flippedSrc.data() + size_t(h - 1) * w, -w, 0, 0, w, h);
      if (b->mode == 0 || b->mode == 6 || b->mode == 1 || b->mode == 7) {
        // Row order is the only difference for the routines without neighbours or gaps.
        for (int y = 0; y < rows; ++y) {
          ASSERT_EQ(0, std::memcmp(topDown.dstBase() + size_t(y) * pitch,
                                   bottomUp.dstBase() + size_t(rows - 1 - y) * pitch, scale * w * bpp))
              << "mode " << b->mode << " row " << y;
        }
      }
      // Nothing written outside the surface either way.
      for (int i = 0; i < up.margin; ++i) {
        ASSERT_EQ(bottomUp.dst[i], kCanary);
        ASSERT_EQ(bottomUp.dst[bottomUp.dst.size() - 1 - i], kCanary);
      }
    }
  }
}

TEST_F(CpuChoice, FastRoutinesMatchPlainOnLargeRows) {
  // Straight at the routines, with whole 640-pixel rows, the 8-, 16- and 64-pixel steps of
  // the SIMD paths, odd tails, and destinations at random even offsets from a cache line, so
  // that the wide path's alignment part starts at many places. The 16-bit modes are run on
  // the 128-bit routines and, where the processor has them, on the wide ones.
  std::mt19937 rng(3);
  std::array<uint16_t, 256> ct;
  for (auto& v : ct) v = static_cast<uint16_t>(rng());
  std::vector<bool> wideChoices{false};
  if (ProcessorRunsWideBlit()) wideChoices.push_back(true);
  for (bool wide : wideChoices) {
    for (int w : {640, 639, 200, 129, 128, 65, 64, 63, 17, 16, 15, 9, 8, 7, 3, 1}) {
      const int h = 3, pitch = 4 * w + 8 + 2 * int(rng() % 40);
      std::vector<uint8_t> src(size_t(w) * h);
      for (auto& v : src) v = static_cast<uint8_t>(rng());
      const size_t offset = 2 * (rng() % 32);
      SCOPED_TRACE(testing::Message() << "wide " << wide << " w " << w << " offset " << offset);
      const uint8_t* s = src.data();
      const uint16_t* t = ct.data();
      // Fresh canaries for each pair, so no routine hides behind what another one wrote;
      // both destinations start at the same offset from a 64-byte boundary.
      auto check = [&](auto plain, auto fast) {
        std::vector<uint8_t> a(size_t(pitch) * 2 * h + 256, kCanary), b = a;
        auto at = [&](std::vector<uint8_t>& v) {
          return v.data() + 64 + (offset + 64 - reinterpret_cast<uintptr_t>(v.data()) % 64) % 64;
        };
        uint8_t* pa = at(a);
        uint8_t* pb = at(b);
        plain(pa);
        fast(pb);
        return std::equal(pa - 64, pa + size_t(pitch) * 2 * h + 64, pb - 64);
      };
      EXPECT_TRUE(check([&](uint8_t* d) { Blit8DoublePlain(d, pitch, s, 0, w, h); },
                        [&](uint8_t* d) { Blit8DoubleFast(d, pitch, s, 0, w, h); }));
      EXPECT_TRUE(check([&](uint8_t* d) { Blit8InterlacePlain(d, 2 * (pitch - w), s, 0, w, h); },
                        [&](uint8_t* d) { Blit8InterlaceFast(d, 2 * (pitch - w), s, 0, w, h); }));
      EXPECT_TRUE(check([&](uint8_t* d) { Blit16DoublePlain(d, pitch, s, 0, w, h, t); },
                        [&](uint8_t* d) {
                          (wide ? Blit16DoubleWide : Blit16DoubleFast)(d, pitch, s, 0, w, h, t);
                        }));
      EXPECT_TRUE(check([&](uint8_t* d) { Blit16InterlacePlain(d, 2 * pitch - 4 * w, s, 0, w, h, t); },
                        [&](uint8_t* d) {
                          (wide ? Blit16InterlaceWide : Blit16InterlaceFast)(d, 2 * pitch - 4 * w, s, 0, w, h, t);
                        }));
    }
  }
}

// A smoothing table whose entries name the pair, so every pixel shows where it came from.
struct NamedPairs {
  std::vector<uint8_t> st8 = std::vector<uint8_t>(65536);
  std::vector<uint16_t> st16 = std::vector<uint16_t>(65536);
  NamedPairs() {
    for (uint32_t a = 0; a < 256; ++a)
      for (uint32_t b = 0; b < 256; ++b) {
        st8[a * 256 + b] = static_cast<uint8_t>(a == b ? a : 0x80 | (std::min(a, b) << 3) | std::max(a, b));
        st16[a * 256 + b] = static_cast<uint16_t>(std::min(a, b) << 8 | std::max(a, b));
      }
  }
};

TEST(SmoothedBlit, WorkedExampleTwoByTwo) {
  // a=1, b=2, c=3, d=4; xy written as the table entry for the pair.
  const uint8_t src[4] = {1, 2, 3, 4};
  NamedPairs t;
  auto xy = [&](int x, int y) { return t.st8[x * 256 + y]; };
  uint8_t dst[4 * 4];
  Blit8Smooth(dst, 4, src, 2, 2, 2, t.st8.data());
  const uint8_t want[4][4] = {
      {1, 1, xy(1, 2), 2},
      {1, 1, xy(1, 2), 2},
      {xy(1, 3), xy(1, 3), xy(2, 3), xy(2, 4)},
      {3, 3, xy(3, 4), 4},
  };
  EXPECT_EQ(0, std::memcmp(dst, want, sizeof dst));
}

TEST(SmoothedBlit, OnePixelRectangleIsItsOwnColour) {
  NamedPairs t;
  const uint8_t src[9] = {9, 9, 9, 9, 42, 9, 9, 9, 9};
  uint8_t d8[4];
  Blit8Smooth(d8, 2, src + 4, 3, 1, 1, t.st8.data());
  for (uint8_t v : d8) EXPECT_EQ(v, 42);
  uint16_t d16[4];
  Blit16Smooth(reinterpret_cast<uint8_t*>(d16), 4, src + 4, 3, 1, 1, t.st16.data());
  for (uint16_t v : d16) EXPECT_EQ(v, t.st16[42 * 256 + 42]);
}

TEST(SmoothedBlit, SeamBetweenTwoRectanglesDiffers) {
  NamedPairs t;
  // Rows 10 and 20: blitting row 1 alone makes it its own upper neighbour.
  const uint8_t src[2 * 2] = {10, 10, 20, 20};
  for (uint32_t flags : {BLIT_SMOOTH, BLIT_SMOOTH | BLIT_FORMAT_565}) {
    BlitterPtr b = Make(flags);
    const bool wide = b->mode == 9;
    std::memcpy(b->smoothTable, wide ? static_cast<void*>(t.st16.data()) : t.st8.data(), wide ? 131072 : 65536);
    const int pitch = 4 * (wide ? 2 : 1);
    std::vector<uint8_t> whole(pitch * 4), split(pitch * 4);
    BlitterBlit(b.get(), whole.data(), pitch, 0, 0, src, 2, 0, 0, 2, 2);
    BlitterBlit(b.get(), split.data(), pitch, 0, 0, src, 2, 0, 0, 2, 1);
    BlitterBlit(b.get(), split.data(), pitch, 0, 1, src, 2, 0, 1, 2, 1);
    // Destination rows 0, 1 and 3 agree; row 2, the seam, does not.
    EXPECT_EQ(0, std::memcmp(whole.data(), split.data(), 2 * pitch));
    EXPECT_EQ(0, std::memcmp(whole.data() + 3 * pitch, split.data() + 3 * pitch, pitch));
    EXPECT_NE(0, std::memcmp(whole.data() + 2 * pitch, split.data() + 2 * pitch, pitch));
    if (!wide) {
      EXPECT_EQ(whole[2 * pitch], t.st8[20 * 256 + 10]);
      EXPECT_EQ(split[2 * pitch], 20);
    }
  }
}

TEST_F(CpuChoice, DoubleAtThreeFiveLandsAtSixTen) {
  for (uint32_t flags : {BLIT_DOUBLE, BLIT_DOUBLE | BLIT_FORMAT_565}) {
    for (uint32_t choice : {0u, 1u}) {
      SetMmxUse(choice);
      BlitterPtr b = Make(flags);
      std::array<uint8_t, 768> pal{};
      pal[3 * 7] = 255;
      BlitterSetPalette(b.get(), pal.data(), 0);
      const int bpp = b->mode == 7 ? 2 : 1, pitch = 40 * bpp;
      std::vector<uint8_t> dst(pitch * 40, kCanary);
      const uint8_t src[1] = {7};
      BlitterBlit(b.get(), dst.data(), pitch, 3, 5, src, 1, 0, 0, 1, 1);
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
          const bool inside = (y == 10 || y == 11) && (x == 6 || x == 7);
          const uint8_t* p = &dst[y * pitch + x * bpp];
          const uint32_t v = bpp == 2 ? uint32_t(p[0] | p[1] << 8) : p[0];
          const uint32_t want = inside ? (bpp == 2 ? 0xF800u : 7u) : (bpp == 2 ? 0x8888u : kCanary);
          ASSERT_EQ(v, want) << "flags " << flags << " at " << x << "," << y;
        }
    }
  }
}

TEST(BlitterBlit, EmptyRectanglesAndMissingPartsWriteNothing) {
  BlitterPtr b = Make(BLIT_DOUBLE);
  std::vector<uint8_t> dst(64, kCanary);
  const uint8_t src[4] = {1, 2, 3, 4};
  BlitterBlit(b.get(), dst.data(), 8, 0, 0, src, 2, 0, 0, 0, 2);
  BlitterBlit(b.get(), dst.data(), 8, 0, 0, src, 2, 0, 0, 2, 0);
  BlitterBlit(nullptr, dst.data(), 8, 0, 0, src, 2, 0, 0, 2, 2);
  b->mode = 4;  // a mode no flags select
  BlitterBlit(b.get(), dst.data(), 8, 0, 0, src, 2, 0, 0, 2, 2);
  for (uint8_t v : dst) ASSERT_EQ(v, kCanary);
}

}  // namespace
