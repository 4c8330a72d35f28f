// The vex commands built on the container: info, framemd5, frames; and the MD5.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#if __has_include(<png.h>)
#include <png.h>
// The PNG round-trip case further down is compiled only when the libpng header can be found, so
// builds without libpng still run every other case.
#define HAVE_PNG 1
#endif

#include <vex/decoder.h>

#include "raw_movie.h"
#include "run_program.h"
#include "test_util.h"
#include "vex/md5.h"
#include "writer_movies.h"

// Entry points of the vex tool's commands, called with argv[0] set to the command name exactly as
// the tests pass it; the cases below expect status 0 on success, 1 when the file can't be read or
// isn't a movie, and 2 when bench gets arguments it can't use.
int CmdInfo(int argc, char** argv);
int CmdFrameMd5(int argc, char** argv);
int CmdFrames(int argc, char** argv);
int CmdBench(int argc, char** argv);

namespace {

// One-shot digest of a whole string in a single Update call, used as the reference that the
// piecewise digest must match.
std::string Md5Hex(const std::string& text) {
  Md5 md5;
  md5.Update(text.data(), text.size());
  return md5.HexDigest();
}

TEST(Md5, Rfc1321Vectors) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("a"), "0cc175b9c0f1b6a831c399e269772661");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(Md5Hex("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b");
  EXPECT_EQ(Md5Hex("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            "d174ab98d277d9f5a5611c2c9f419d9f");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  // Fed in uneven pieces, the digest is the same.
  std::string text(1000, 'x');
  // Multiplying by 7 and truncating to char gives 1000 bytes that vary, so a piece handled in the
  // wrong order would change the digest.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7);
  Md5 pieces;
  // The step runs 1, 4, 13, 40, 24, 73, 26, … and stays between 1 and 97, so the pieces cross the
  // 64-byte block edges at uneven points; the min keeps the last piece from reading past the end.
  for (size_t at = 0, step = 1; at < text.size(); at += step, step = step * 3 % 97 + 1) {
    pieces.Update(text.data() + at, std::min(step, text.size() - at));
  }
  EXPECT_EQ(pieces.HexDigest(), Md5Hex(text));
}

// Each call overwrites *out and *err, which is why the cases below can reuse one pair of strings
// for several commands in a row.
int RunCommand(int (*command)(int, char**), std::vector<std::string> args, std::string* out, std::string* err) {
  vextest::CommandResult r = vextest::RunCommand(command, std::move(args));
  *out = std::move(r.out);
  *err = std::move(r.err);
  return r.status;
}

// The i-th 32-bit size entry of the movie's table, read straight from the encoded bytes so that
// the expected numbers come from the file itself rather than from the encoder.
uint32_t SizeEntry(const std::vector<uint8_t>& movie, uint32_t i) { return rawmovie::Get32(movie.data() + 104 + 4 * i); }

TEST(ToolInfo, JsonOnAWriterMovieWithRingFrame) {
  // 11 frames and a ring frame at 10 fps: 12 entries, only the window at frame 1.
  vexw::EncodeOptions options;
  // With this rate the JSON below reports 10 fps and a frame_period of 10000.
  options.frame_rate = 100;
  options.ring_frame = true;
  options.tracks[2] = wmovie::RawTrack(11, 10000);
  std::vector<uint8_t> movie = wmovie::Encode(wmovie::MakePictures(11, 32, 16), options);
  ctest::TempFile file(movie);
  // Expected statistics are taken from all 12 size entries, ring frame included: the average is
  // integer division by 12, and busiest adds entries 1 through 10, a window of ten entries.
  uint32_t busiest = 0, total = 0, largest = 0;
  for (uint32_t i = 0; i < 12; ++i) {
    total += SizeEntry(movie, i);
    largest = std::max(largest, SizeEntry(movie, i));
    if (i >= 1 && i <= 10) busiest += SizeEntry(movie, i);
  }
  std::string out, err;
  // Streaming err after the assertion prints the tool's message only when the status is wrong.
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--json"}, &out, &err), 0) << err;
  std::ostringstream expected;
  expected << "{\n"
           << "  \"magic\": \"VXL2\",\n"
           << "  \"width\": 32,\n"
           << "  \"height\": 16,\n"
           << "  \"frame_count\": 11,\n"
           << "  \"frame_rate\": 100,\n"
           << "  \"frame_period\": 10000,\n"
           << "  \"ring_frame\": true,\n"
           << "  \"largest_frame_bytes\": " << largest << ",\n"
           << "  \"average_frame_bytes\": " << total / 12 << ",\n"
           << "  \"busiest_second_bytes\": " << busiest << ",\n"
           << "  \"busiest_second_frame\": 2,\n"
           << "  \"duration_s\": 1.1,\n"
           << "  \"fps\": 10,\n"
           << "  \"row_mode\": \"plain\",\n"
           << "  \"tracks\": [\n"
           << "    {\"index\": 2, \"rate\": 11025, \"channels\": 1, \"bits\": 8, \"codec\": \"raw\"}\n"
           << "  ]\n"
           << "}\n";
  // The whole output is compared, so key order, the two-space indentation and the trailing newline
  // are all fixed.
  EXPECT_EQ(out, expected.str());

  // The plain text form is checked only by the substrings it must contain.
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path()}, &out, &err), 0);
  EXPECT_NE(out.find("32 x 16"), std::string::npos) << out;
  EXPECT_NE(out.find("11 + ring frame"), std::string::npos) << out;
}

TEST(ToolInfo, TrackCodecsAndDisplayedHeight) {
  rawmovie::RawMovie m;
  m.frames.push_back(rawmovie::Filled(8, 0));
  m.headerFlags = 4;  // Y-doubled: shown at twice the height
  // Tracks 0, 3 and 4 share the two high flags and differ only in the extra bits and the rate; the
  // three expected rows below give what each combination is reported as.
  m.audioFormat[0] = (1u << 30) | (1u << 31) | (1u << 27) | (1u << 29) | (1u << 28) | 22050;
  m.audioFormat[3] = (1u << 30) | (1u << 31) | 8000;
  m.audioFormat[4] = (1u << 30) | (1u << 31) | (1u << 27) | 11025;  // transform: 16-bit regardless
  m.audioFormat[5] = 22050;  // not present: not listed
  m.audioFormat[6] = (1u << 30) | (1u << 28);  // present but rateless: the opener refuses it, so not listed
  ctest::TempFile file(m.Bytes());
  std::string out, err;
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--json"}, &out, &err), 0) << err;
  // The JSON height stays at the stored value even though the row mode is doubled.
  EXPECT_NE(out.find("\"height\": 16,"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"index\": 0, \"rate\": 22050, \"channels\": 2, \"bits\": 16, \"codec\": \"transform\"}"),
            std::string::npos) << out;
  EXPECT_NE(out.find("{\"index\": 3, \"rate\": 8000, \"channels\": 1, \"bits\": 8, \"codec\": \"delta\"}"),
            std::string::npos) << out;
  EXPECT_NE(out.find("{\"index\": 4, \"rate\": 11025, \"channels\": 1, \"bits\": 16, \"codec\": \"transform\"}"),
            std::string::npos) << out;
  EXPECT_EQ(out.find("\"index\": 5"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"index\": 6"), std::string::npos) << out;
  EXPECT_NE(out.find("\"row_mode\": \"doubled\","), std::string::npos) << out;
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path()}, &out, &err), 0) << err;
  // In the text form, track 6 must also have no row, which would start with a newline, two spaces
  // and its index.
  EXPECT_EQ(out.find("\n  6 "), std::string::npos) << out;
}

// fps and duration_s are exact: the shortest text that reads back as the
// quotient of the file's own numbers; the table says the period's unit.
TEST(ToolInfo, RateAndDurationAreExactNumbers) {
  struct Case {
    int32_t frameRate;
    uint32_t headerFlags;
    // With 3 frames, duration is three periods: for frameRate 3 that is 3 × 3 ms = 0.009 s, and
    // for -8333 it is 3 × 8333 × 10 µs.
    double fps, duration;  // 3 frames
    const char* fpsText;
    const char* rowMode;
    const char* unit;
  } cases[] = {
      {100, 0, 10.0, 0.3, "10", "plain", "period in ms"},
      {3, 2, 1000.0 / 3, 0.009, "333.3333333333333", "interlaced", "period in ms"},
      {-8333, 4, 100000.0 / 8333, 3 * 8333 / 100000.0, "12.000480019200769", "doubled", "period in 10 us units"},
      {-100000, 0, 1.0, 3.0, "1", "plain", "period in 10 us units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRate);
    rawmovie::RawMovie m;
    for (int i = 0; i < 3; ++i) m.frames.push_back(rawmovie::Filled(8, 0));
    m.frameRate = c.frameRate;
    m.headerFlags = c.headerFlags;
    ctest::TempFile file(m.Bytes());
    std::string out, err;
    ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--json"}, &out, &err), 0) << err;
    const size_t fps = out.find("\"fps\": ");
    const size_t duration = out.find("\"duration_s\": ");
    ASSERT_NE(fps, std::string::npos) << out;
    ASSERT_NE(duration, std::string::npos) << out;
    // 7 is the length of the "fps" key with its quotes, colon and space; the parsed number must
    // equal the quotient bit for bit.
    EXPECT_EQ(std::strtod(out.c_str() + fps + 7, nullptr), c.fps);
    // Matching the text together with its trailing comma rejects an output with extra digits even
    // if it parses to the same double.
    EXPECT_EQ(out.compare(fps + 7, std::strlen(c.fpsText) + 1, std::string(c.fpsText) + ","), 0) << out;
    // 14 is the length of the duration_s key with its quotes, colon and space.
    EXPECT_EQ(std::strtod(out.c_str() + duration + 14, nullptr), c.duration) << out;
    EXPECT_NE(out.find(std::string("\"row_mode\": \"") + c.rowMode + "\""), std::string::npos) << out;
    ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path()}, &out, &err), 0) << err;
    EXPECT_NE(out.find(c.unit), std::string::npos) << out;
  }
}

TEST(ToolInfo, ErrorsNameTheFileAndTheReason) {
  std::string out, err;
  // Failures give status 1 and one stderr line of the form "vex: <path>: <reason>".
  EXPECT_EQ(RunCommand(CmdInfo, {"info", "/nonexistent/x.vxl"}, &out, &err), 1);
  EXPECT_EQ(err, "vex: /nonexistent/x.vxl: No such file or directory\n");
  rawmovie::RawMovie m;
  m.frames.push_back(rawmovie::Filled(8, 0));
  // Only the magic differs from a valid movie, so the rejection comes from the magic check alone.
  m.magic = "VXL3";
  ctest::TempFile bad(m.Bytes());
  EXPECT_EQ(RunCommand(CmdInfo, {"info", bad.path(), "--json"}, &out, &err), 1);
  EXPECT_EQ(err, std::string("vex: ") + bad.path() + ": Wasn't a Vexilo file\n");
  // With --json, a file that is rejected prints nothing at all on stdout.
  EXPECT_EQ(out, "");
  // framemd5 reports an unreadable file with the very same message as info.
  EXPECT_EQ(RunCommand(CmdFrameMd5, {"framemd5", bad.path()}, &out, &err), 1);
  EXPECT_EQ(err, std::string("vex: ") + bad.path() + ": Wasn't a Vexilo file\n");
}

// ---- info --frames ----

// Where frame k's bytes start, from the file's own tables.
size_t FrameOffset(const std::vector<uint8_t>& movie, uint32_t k) {
  // n is the 32-bit count at offset 12 plus bit 0 of byte 20; frame data begins 5 bytes per entry
  // past offset 104, plus the 32-bit length stored at offset 52.
  const uint32_t n = rawmovie::Get32(movie.data() + 12) + (movie[20] & 1);
  size_t at = 104 + 5 * size_t{n} + rawmovie::Get32(movie.data() + 52);
  // The low two bits of a size entry are not part of the byte count, so they are masked off: an
  // entry of 0x1237 advances by 0x1234.
  for (uint32_t i = 0; i < k; ++i) at += SizeEntry(movie, i) & ~3u;
  return at;
}

// Splits on any run of whitespace, so padded table columns compare by value and not by spacing.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The lines of `out` from the one that starts the frame table on.
std::vector<std::string> FrameTableLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (Words(line).size() > 1 && Words(line)[0] == "frame" && Words(line)[1] == "bytes") inTable = true;
    if (inTable) lines.push_back(line);
  }
  return lines;
}

TEST(ToolInfoFrames, ARowPerFrameWithItsBytesPaletteBlocksAndSound) {
  vexw::EncodeOptions options;
  // Version 4 with one raw mono track at index 3, whose chunks are set frame by frame below.
  options.version = 4;
  options.frame_rate = 100;
  options.tracks[3].format = vexw::AudioFormatWord(11025, false, false, false);
  const uint32_t soundBodies[4] = {40, 0, 12, 400};
  for (uint32_t body : soundBodies) {
    // A zero body becomes an absent chunk, so frame 1 carries no sound and its sound_bytes is 0.
    if (body) options.tracks[3].chunks.emplace_back(std::vector<uint8_t>(body, 128));
    else options.tracks[3].chunks.emplace_back(std::nullopt);
  }
  const std::vector<uint8_t> movie = wmovie::Encode(wmovie::BlockMixPictures(), options);
  ctest::TempFile file(movie);
  std::ostringstream rows;
  std::vector<std::vector<std::string>> words;
  uint32_t total = 0;
  for (uint32_t k = 0; k < 4; ++k) {
    const wmovie::BlockMixRow& row = wmovie::kBlockMix[k];
    const uint32_t bytes = SizeEntry(movie, k) & ~3u;
    // A palette row takes 4 bytes per unit of the first byte of the frame's data; with no palette
    // it takes none.
    const uint32_t palette = row.palette ? 4u * movie[FrameOffset(movie, k)] : 0;
    // Each sound chunk counts 4 bytes more than its body: a 40-byte body is reported as 44.
    const uint32_t sound = soundBodies[k] ? soundBodies[k] + 4 : 0;
    // Video bytes are whatever is left of the frame after palette and sound.
    const uint32_t video = bytes - palette - sound;
    total += bytes;
    rows << (k ? ",\n" : "\n") << "    {\"frame\": " << k << ", \"bytes\": " << bytes
         << ", \"palette\": " << (row.palette ? "true" : "false") << ", \"palette_bytes\": " << palette
         << ", \"video_bytes\": " << video << ", \"blocks\": {\"mono\": " << row.blocks[0]
         << ", \"full\": " << row.blocks[1] << ", \"skip\": " << row.blocks[2] << ", \"solid\": " << row.blocks[3]
         << "}, \"sound_bytes\": {\"3\": " << sound << "}, \"damaged\": false}";
    words.push_back({std::to_string(k), std::to_string(bytes), row.palette ? "yes" : "-", std::to_string(video),
                     std::to_string(row.blocks[0]), std::to_string(row.blocks[1]), std::to_string(row.blocks[2]),
                     std::to_string(row.blocks[3]), std::to_string(sound)});
  }
  std::string plain, out, err;
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--json"}, &plain, &err), 0) << err;
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--json", "--frames"}, &out, &err), 0) << err;
  EXPECT_EQ(err, "");
  // The keys of plain info stay as they are; the rows and the busiest second
  // (four frames at 10 per second: the whole movie) follow the tracks.
  ASSERT_EQ(plain.substr(plain.size() - 4), "]\n}\n");
  // The plain JSON ends with "]\n}\n"; dropping its last three characters leaves it ending at the
  // tracks' "]", after which the frames array and the busiest second are appended.
  EXPECT_EQ(out, plain.substr(0, plain.size() - 3) + ",\n  \"frames\": [" + rows.str() +
                     "\n  ],\n  \"busiest_second\": {\"frame\": 0, \"frames\": 4, \"time_s\": 0, \"bytes\": " +
                     std::to_string(total) + "}\n}\n");

  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path()}, &plain, &err), 0) << err;
  ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--frames"}, &out, &err), 0) << err;
  // The text --frames output must begin with exactly the plain info output, unchanged.
  ASSERT_EQ(out.compare(0, plain.size(), plain), 0) << out;
  const std::vector<std::string> table = FrameTableLines(out.substr(plain.size()));
  // Six lines: the header, four frame rows and the busiest-second line.
  ASSERT_EQ(table.size(), 6u) << out;
  EXPECT_EQ(Words(table[0]),
            (std::vector<std::string>{"frame", "bytes", "palette", "video", "mono", "full", "skip", "solid", "sound3"}));
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(Words(table[1 + k]), words[k]) << table[1 + k];
    // Every row has the header's length, which holds only if the columns are padded to fixed
    // widths.
    EXPECT_EQ(table[1 + k].size(), table[0].size()) << "aligned columns:\n" << out;
  }
  EXPECT_EQ(table[5], "  busiest second: frames 0 to 3, from 0.000 s: " + std::to_string(total) + " bytes");
}

TEST(ToolInfoFrames, TheBusiestSecondIsTheHeavyOne) {
  // 40 frames at 10 per second: frames 17 to 26 change everywhere, every other
  // frame keeps the picture before it.
  std::vector<vexw::Picture> pictures;
  vexw::Picture p;
  p.width = p.height = 64;
  p.pixels.assign(64 * 64, 1);
  for (size_t i = 0; i < p.palette.size(); ++i) p.palette[i] = static_cast<uint8_t>(i);
  uint32_t seed = 3;
  for (uint32_t f = 0; f < 40; ++f) {
    if (f >= 17 && f <= 26) {
      // A linear congruential generator keeps its top byte as the pixel, so frames 17 to 26 are
      // noise and each one differs from the frame before it.
      for (uint8_t& px : p.pixels) px = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    }
    pictures.push_back(p);
  }
  struct Case {
    int32_t frameRate;
    std::string json, text;
  };
  vexw::EncodeOptions options;
  options.frame_rate = 100;
  std::vector<uint8_t> movie = wmovie::Encode(pictures, options);
  uint64_t heavy = 0;
  // heavy is taken from this rate-100 encoding; the rate-100 case re-encodes the same pictures, so
  // its sizes must come out the same.
  for (uint32_t k = 17; k <= 26; ++k) heavy += SizeEntry(movie, k) & ~3u;
  const Case cases[] = {
      {100, "{\"frame\": 17, \"frames\": 10, \"time_s\": 1.7, \"bytes\": " + std::to_string(heavy) + "}",
       "  busiest second: frames 17 to 26, from 1.700 s: " + std::to_string(heavy) + " bytes\n"},
      {0, "null", "  busiest second: none (the movie is untimed)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frameRate);
    options.frame_rate = c.frameRate;
    ctest::TempFile file(wmovie::Encode(pictures, options));
    std::string out, err;
    // The options come before the path here, so their position on the command line doesn't matter.
    ASSERT_EQ(RunCommand(CmdInfo, {"info", "--frames", "--json", file.path()}, &out, &err), 0) << err;
    EXPECT_NE(out.find("\n  \"busiest_second\": " + c.json + "\n}\n"), std::string::npos) << out;
    ASSERT_EQ(RunCommand(CmdInfo, {"info", "--frames", file.path()}, &out, &err), 0) << err;
    // Takes the last line: the search for a newline starts before the final one.
    EXPECT_EQ(out.substr(out.rfind('\n', out.size() - 2) + 1), c.text);
  }
}

TEST(ToolInfoFrames, DamagedAndCutMovies) {
  vexw::EncodeOptions options;
  const std::vector<uint8_t> movie = wmovie::Encode(wmovie::MakePictures(6, 32, 16), options);
  std::string out, err;
  // Frame 3's picture data loses its second half (its size says so): its row
  // is marked, a warning names it, and the command succeeds.
  {
    std::vector<uint8_t> damaged = movie;
    const size_t at = FrameOffset(damaged, 3);
    // keep is half the size rounded down to a multiple of 4; for example a size of 1004 gives 502,
    // which becomes 500.
    const uint32_t size = SizeEntry(damaged, 3) & ~3u, keep = size / 2 & ~3u;
    damaged.erase(damaged.begin() + static_cast<ptrdiff_t>(at + keep),
                  damaged.begin() + static_cast<ptrdiff_t>(at + size));
    // 104 + 12 is SizeEntry's slot for frame 3, so the table now states the shortened size.
    vexw::StoreU32(&damaged[104 + 12], keep);
    ctest::TempFile file(damaged);
    ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--frames"}, &out, &err), 0) << err;
    EXPECT_EQ(err, std::string("vex: ") + file.path() +
                       ": warning: frame 3 is damaged; its blocks are counted as far as it goes\n");
    const std::vector<std::string> table = FrameTableLines(out);
    // The header, six frame rows and the busiest-second line.
    ASSERT_EQ(table.size(), 8u) << out;
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(table[1 + k].find("damaged") != std::string::npos, k == 3) << out;
    ASSERT_EQ(RunCommand(CmdInfo, {"info", file.path(), "--frames", "--json"}, &out, &err), 0) << err;
    EXPECT_NE(out.find("{\"frame\": 3, \"bytes\": " + std::to_string(keep) + ","), std::string::npos) << out;
    // The same first and last position means no more than one row in the JSON is marked damaged.
    EXPECT_EQ(out.find("\"damaged\": true"), out.rfind("\"damaged\": true")) << out;
  }
  // The file ends inside frame 4: the rows before it, then a failure naming the frame.
  {
    // The file stops 6 bytes into frame 4's data.
    const std::vector<uint8_t> cut(movie.begin(), movie.begin() + static_cast<ptrdiff_t>(FrameOffset(movie, 4) + 6));
    ctest::TempFile file(cut);
    for (bool json : {false, true}) {
      std::vector<std::string> args = {"info", file.path(), "--frames"};
      if (json) args.push_back("--json");
      EXPECT_EQ(RunCommand(CmdInfo, args, &out, &err), 1);
      // Both forms fail with status 1 and name the frame together with the library's text for a
      // truncated read.
      EXPECT_EQ(err, std::string("vex: ") + file.path() + ": frame 4: " + vex_strerror(VEX_ERR_TRUNCATED) + "\n");
      if (json) {
        EXPECT_NE(out.find("{\"frame\": 3,"), std::string::npos) << out;
        EXPECT_EQ(out.find("{\"frame\": 4,"), std::string::npos) << out;
        // The JSON that was already started is still closed, even though the command fails.
        EXPECT_EQ(out.substr(out.size() - 2), "}\n");
      } else {
        EXPECT_EQ(FrameTableLines(out).size(), 6u) << out;
      }
    }
  }
}

// The RGB24 picture framemd5 sees, from the writer's input: in the row modes the
// picture is shown at twice its height, Y-interlaced leaving the odd lines at index 0.
std::vector<uint8_t> ShownRgb(const vexw::Picture& p, uint32_t rowMode) {
  // The colours are the writer's palette after QuantizePalette, the same step the encoder's
  // palette goes through.
  vexw::Palette pal = vexw::QuantizePalette(p.palette);
  std::vector<uint8_t> rgb;
  // Any non-zero row mode doubles the line count: a height of 8 gives 16 lines.
  uint32_t lines = rowMode ? 2 * p.height : p.height;
  for (uint32_t y = 0; y < lines; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      uint8_t index = 0;
      if (rowMode == 0) index = p.pixels[y * p.width + x];
      if (rowMode == vexw::kFlagYDoubled) index = p.pixels[(y / 2) * p.width + x];
      // A row mode other than the two flags leaves every index 0.
      if (rowMode == vexw::kFlagYInterlaced && y % 2 == 0) index = p.pixels[(y / 2) * p.width + x];
      // Three bytes per palette entry, red first, so the output is packed RGB24.
      rgb.insert(rgb.end(), {pal[3 * index], pal[3 * index + 1], pal[3 * index + 2]});
    }
  }
  return rgb;
}

// Digest in the form framemd5 prints after each frame's index.
std::string PictureMd5(const vexw::Picture& p, uint32_t rowMode = 0) {
  std::vector<uint8_t> rgb = ShownRgb(p, rowMode);
  Md5 md5;
  md5.Update(rgb.data(), rgb.size());
  return md5.HexDigest();
}

TEST(ToolFrameMd5, MatchesThePicturesTheMovieWasMadeFrom) {
  std::vector<vexw::Picture> pictures = wmovie::MakePictures(5, 32, 16);
  for (bool ring : {false, true}) {
    vexw::EncodeOptions options;
    options.ring_frame = ring;
    ctest::TempFile file(wmovie::Encode(pictures, options));
    std::string out, err;
    // --loops 2 plays the movie twice, giving ten lines for five pictures.
    ASSERT_EQ(RunCommand(CmdFrameMd5, {"framemd5", file.path(), "--loops", "2"}, &out, &err), 0) << err;
    std::ostringstream expected;
    for (int i = 0; i < 5; ++i) expected << i << " " << PictureMd5(pictures[i]) << "\n";
    // The second pass: the ring frame shows picture 0 again, or a rewind does.
    expected << (ring ? 5 : 0) << " " << PictureMd5(pictures[0]) << "\n";
    for (int i = 1; i < 5; ++i) expected << i << " " << PictureMd5(pictures[i]) << "\n";
    EXPECT_EQ(out, expected.str()) << "ring " << ring;
  }
}

TEST(ToolFrameMd5, RowModesShowTwiceTheHeight) {
  std::vector<vexw::Picture> pictures = wmovie::MakePictures(3, 16, 8);
  for (uint32_t rowMode : {vexw::kFlagYInterlaced, vexw::kFlagYDoubled}) {
    vexw::EncodeOptions options;
    options.row_mode = rowMode;
    ctest::TempFile file(wmovie::Encode(pictures, options));
    std::string out, err;
    ASSERT_EQ(RunCommand(CmdFrameMd5, {"framemd5", file.path()}, &out, &err), 0) << err;
    std::ostringstream expected;
    for (int i = 0; i < 3; ++i) expected << i << " " << PictureMd5(pictures[i], rowMode) << "\n";
    EXPECT_EQ(out, expected.str()) << "row mode " << rowMode;
  }
}

TEST(ToolBench, ReportsSpeed) {
  ctest::TempFile file(wmovie::Encode(wmovie::MakePictures(3, 16, 8), vexw::EncodeOptions{}));
  std::string out, err;
  ASSERT_EQ(RunCommand(CmdBench, {"bench", file.path(), "2"}, &out, &err), 0) << err;
  // Two passes of three frames give 6 frames; the defaults are an 8-bit target and plain rows.
  EXPECT_NE(out.find("16 x 8, 8-bit target, plain rows, 6 frames (2 passes of 3)"), std::string::npos) << out;
  EXPECT_NE(out.find("frames/s"), std::string::npos) << out;
  EXPECT_NE(out.find("megapixels/s"), std::string::npos) << out;
  EXPECT_NE(out.find("symbols per frame"), std::string::npos) << out;
  EXPECT_NE(out.find("x the floor"), std::string::npos) << out;
  // The target's format and the row mode as asked; doubled rows double the height.
  ASSERT_EQ(RunCommand(CmdBench, {"bench", file.path(), "1", "--target", "565", "--rows", "doubled"}, &out, &err), 0)
      << err;
  EXPECT_NE(out.find("16 x 16, 5-6-5 target, doubled rows, 3 frames (1 pass of 3)"), std::string::npos) << out;
  // The option's value can also be attached with "=".
  ASSERT_EQ(RunCommand(CmdBench, {"bench", file.path(), "1", "--target=555"}, &out, &err), 0) << err;
  EXPECT_NE(out.find("16 x 8, 5-5-5 target, plain rows"), std::string::npos) << out;
  // A pass count that isn't a number, an unknown target and an unknown row mode each give status
  // 2.
  EXPECT_EQ(RunCommand(CmdBench, {"bench", file.path(), "zero"}, &out, &err), 2);
  EXPECT_EQ(RunCommand(CmdBench, {"bench", file.path(), "--target", "16"}, &out, &err), 2);
  EXPECT_EQ(RunCommand(CmdBench, {"bench", file.path(), "--rows", "tripled"}, &out, &err), 2);
}

#ifdef HAVE_PNG
TEST(ToolFrames, WritesOnePngPerFrame) {
  std::vector<vexw::Picture> pictures = wmovie::MakePictures(3, 16, 8);
  ctest::TempFile file(wmovie::Encode(pictures, vexw::EncodeOptions{}));
  // The process id keeps concurrent runs from sharing one directory.
  std::string dir = ::testing::TempDir() + "/vexc_frames_" + std::to_string(::getpid());
  std::string out, err;
  ASSERT_EQ(RunCommand(CmdFrames, {"frames", file.path(), "-o", dir}, &out, &err), 0) << err;
  for (int i = 0; i < 3; ++i) {
    char name[64];
    // Files are numbered with six zero-padded digits from 0, inside the directory given with -o.
    std::snprintf(name, sizeof name, "/frame_%06d.png", i);
    std::string path = dir + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    unsigned char sig[8] = {};
    EXPECT_EQ(std::fread(sig, 1, 8, f), 8u);
    std::fclose(f);
    // The eight-byte PNG signature must open every file.
    EXPECT_EQ(std::memcmp(sig, "\x89PNG\r\n\x1a\n", 8), 0);
    // Read back, the PNG holds the picture, rows top-down.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_RGB;
    // With the format set to RGB, PNG_IMAGE_SIZE gives the bytes for packed RGB rows, and the
    // stride of 0 passed below means the same packing.
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(image.width, 16u);
    EXPECT_EQ(image.height, 8u);
    // Compared with the plain-row picture: a PNG written bottom-up would fail here.
    EXPECT_EQ(rgb, ShownRgb(pictures[i], 0)) << path;
    // Each file is removed after it is checked, so the rmdir below finds the directory empty.
    std::remove(path.c_str());
  }
  ::rmdir(dir.c_str());
}

#endif  // HAVE_PNG

}  // namespace
