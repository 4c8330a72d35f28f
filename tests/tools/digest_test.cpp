// The frame digest of `vex framemd5`: the fast (libcrypto) digest against the
// portable one, and both against the published RFC 1321 values.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vex/md5.h"

namespace {

std::string Portable(const std::vector<uint8_t>& data, size_t piece) {
  Md5 md5;
  for (size_t at = 0; at < data.size(); at += piece)
    md5.Update(data.data() + at, data.size() - at < piece ? data.size() - at : piece);
  return md5.HexDigest();
}

TEST(FrameDigest, KnownValues) {
  struct Case {
    const char* text;
    const char* md5;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    std::string s = c.text;
    EXPECT_EQ(Md5HexOf(s.data(), s.size()), c.md5) << '"' << s << '"';
    EXPECT_EQ(Portable(std::vector<uint8_t>(s.begin(), s.end()), 7), c.md5) << '"' << s << '"';
  }
  // Many blocks, ending mid-block.
  const std::vector<uint8_t> many(1000, 'a');
  EXPECT_EQ(Md5HexOf(many.data(), many.size()), "cabe45dcc9ae5b66ba86600cca6b8ba8");
  EXPECT_EQ(Portable(many, 64), "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

// Every length around the 64-byte block and its padding boundary, and frame-
// sized pictures, fed to the portable digest in pieces that straddle blocks.
TEST(FrameDigest, FastDigestMatchesThePortableOne) {
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<uint8_t>(seed >> 23);
  };
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {size_t{320 * 240 * 3}, size_t{640 * 480 * 3 + 1}}) lengths.push_back(n);
  for (size_t n : lengths) {
    std::vector<uint8_t> data(n);
    for (uint8_t& b : data) b = next();
    EXPECT_EQ(Md5HexOf(data.data(), n), Portable(data, 1 + n % 97)) << n << " bytes";
  }
}

}  // namespace
