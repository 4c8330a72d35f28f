// libvex as an embedder links it (the installed form, not our internal
// archive), inside a host program that has functions of its own with the same
// names and types as internal ones of the library. Each side must keep calling
// its own: the host's sabotaging allocator must not reach the decoder, and the
// library's clock must not be the host's.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <vex/version.h>
#include <vex/vex.h>

// Included only so that the host's definitions below are exactly the
// library's internal declarations: a drift in them is a compile error here,
// not a test that silently stops colliding.
#include "platform/memory.h"
#include "platform/platform.h"
#include "writer/video_encoder.h"

#if VEX_TEST_HOST_NAMES
namespace {
int g_hostClockCalls = 0;
int g_hostAllocCalls = 0;
int g_hostDebugWrites = 0;
}  // namespace

uint32_t ClockMs() {
  ++g_hostClockCalls;
  return 0;
}
void* AlignedAlloc(size_t) {
  ++g_hostAllocCalls;
  return nullptr;
}
void AlignedFree(void*) {}
void DebugWrite(const char*) { ++g_hostDebugWrites; }
#endif

namespace {

#if VEX_TEST_HOST_NAMES
std::vector<vexw::Picture> Pictures(uint32_t count, uint32_t width, uint32_t height) {
  std::vector<vexw::Picture> pictures;
  vexw::Palette palette{};
  for (int i = 0; i < 768; ++i) palette[i] = static_cast<uint8_t>(i * 7);
  for (uint32_t f = 0; f < count; ++f) {
    vexw::Picture p;
    p.width = width;
    p.height = height;
    p.palette = palette;
    p.pixels.resize(size_t{width} * height);
    for (uint32_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<uint8_t>((i / 3 + f * 5) % 31);
    pictures.push_back(std::move(p));
  }
  return pictures;
}

TEST(HostNames, LibraryAndHostEachCallTheirOwn) {
  const auto pictures = Pictures(6, 32, 16);
  std::vector<uint8_t> movie;
  std::string error;
  ASSERT_TRUE(vexw::EncodePictures(pictures, vexw::EncodeOptions{}, &movie, &error)) << error;

  Vex* vex = VexOpenMemory(movie.data(), movie.size(), OPEN_MEMORY_IMAGE | OPEN_NO_LATE_SKIP, -1);
  ASSERT_NE(vex, nullptr) << VexLastError();
  std::vector<uint8_t> pixels(32 * 16, 0);
  VexSetDecodeTarget(vex, 0, 0, 32, 16, pixels.data(), TARGET_8BIT);
  for (uint32_t f = 0; f < vex->FrameCount; ++f) {
    VexDecodeFrame(vex);
    EXPECT_EQ(pixels, pictures[f].pixels) << "frame " << f;
    VexAdvanceFrame(vex);
  }
  VexClose(vex);

  EXPECT_EQ(g_hostAllocCalls, 0);
  EXPECT_EQ(g_hostClockCalls, 0);
  EXPECT_EQ(g_hostDebugWrites, 0);
  // And the host still gets its own.
  EXPECT_EQ(AlignedAlloc(64), nullptr);
  EXPECT_EQ(g_hostAllocCalls, 1);
}
#endif

TEST(Version, RunTimeMatchesTheHeader) {
  EXPECT_EQ(vex_version(), (unsigned{VEX_VERSION_MAJOR} << 16) | (VEX_VERSION_MINOR << 8) | VEX_VERSION_PATCH);
  EXPECT_EQ(vex_version(), VEX_VERSION);
  const std::string text = std::to_string(VEX_VERSION_MAJOR) + "." + std::to_string(VEX_VERSION_MINOR) + "." +
                           std::to_string(VEX_VERSION_PATCH);
  EXPECT_STREQ(vex_version_string(), text.c_str());
  EXPECT_STREQ(VEX_VERSION_STRING, text.c_str());
}

}  // namespace
