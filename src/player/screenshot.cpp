/*
 * Builds a PNG file in memory from 24-bit RGB rows and writes it under a name no file has yet.
 * PngBytes lays down the signature and then the IHDR, IDAT and IEND chunks, each framed by Chunk
 * with its length and a CRC-32. The picture goes into zlib stored blocks with an Adler-32 trailer,
 * so nothing is compressed. ScreenshotFolders lists the candidate folders in order, and
 * SaveScreenshot tries them in that order.
 */
#include "player/screenshot.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/platform.h"

namespace {

// A table-driven CRC-32 with the reflected polynomial PNG uses, whose table is built on the first
// call. Because crc is inverted on the way in and out, passing an earlier result continues a
// running checksum.
uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  static uint32_t table[256];
  static bool made = false;
  if (!made) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    made = true;
  }
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Writes big-endian, the byte order PNG uses for all its integers.
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(v >> s));
}

// The CRC covers the chunk type and body but not the length, so start marks the first byte after
// the length.
void Chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& body) {
  Put32(out, static_cast<uint32_t>(body.size()));
  const size_t start = out->size();
  out->insert(out->end(), type, type + 4);
  out->insert(out->end(), body.begin(), body.end());
  Put32(out, Crc32(out->data() + start, out->size() - start));
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Adds a separator unless the folder already ends in '/' or in the platform's separator; an empty
// folder leaves the name as it is.
std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  return last == '/' || last == PathSeparator() ? folder + name : folder + PathSeparator() + name;
}

#ifndef _WIN32
// XDG_PICTURES_DIR="$HOME/Pictures" in the user-dirs file.
std::string XdgPicturesFolder() {
  // An environment variable of this name takes precedence over the user-dirs file; XDG_CONFIG_HOME
  // falls back to ~/.config.
  std::string folder = Env("XDG_PICTURES_DIR");
  if (!folder.empty()) return folder;
  const std::string home = Env("HOME");
  std::string config = Env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  std::ifstream dirs(config + "/user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    const std::string key = "XDG_PICTURES_DIR=\"";
    // Only lines of the exact form XDG_PICTURES_DIR="..." count, and a leading $HOME is replaced
    // by the home folder, so "$HOME/Pictures" becomes home + "/Pictures".
    if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
    folder = line.substr(key.size(), line.size() - key.size() - 1);
    if (folder.compare(0, 5, "$HOME") == 0) folder = home + folder.substr(5);
    return folder;
  }
  // With no matching line, ~/Pictures is assumed; without HOME no pictures folder is given.
  return home.empty() ? "" : home + "/Pictures";
}
#endif

}  // namespace

std::vector<uint8_t> PngBytes(uint32_t width, uint32_t height, const uint8_t* rgb) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  Put32(&header, width);
  Put32(&header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, not interlaced
  Chunk(&png, "IHDR", header);

  // Each row behind its filter byte (none), in deflate's stored blocks.
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  std::vector<uint8_t> raw;
  raw.reserve((rowBytes + 1) * height);
  for (uint32_t y = 0; y < height; ++y) {
    // Filter byte 0 (no filter) before each row of width * 3 bytes.
    raw.push_back(0);
    raw.insert(raw.end(), rgb + y * rowBytes, rgb + (y + 1) * rowBytes);
  }
  // The two-byte zlib header for a deflate stream.
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  // Each stored block holds at most 65535 bytes: a header byte with the final-block bit, then LEN
  // and its complement NLEN, little-endian. With height 0, raw is empty and the do-while writes a
  // single empty final block.
  do {
    const size_t n = std::min<size_t>(raw.size() - at, 65535);
    const bool last = at + n == raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n));
    z.push_back(static_cast<uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  // Adler-32 of the uncompressed bytes, appended big-endian after the blocks as zlib requires.
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  Put32(&z, b << 16 | a);
  Chunk(&png, "IDAT", z);
  Chunk(&png, "IEND", {});
  return png;
}

std::vector<std::string> ScreenshotFolders(const std::string& moviePath) {
  std::vector<std::string> folders;
  if (!moviePath.empty()) {
    const size_t cut = moviePath.find_last_of(PathSeparator() == '/' ? "/" : "/\\");
    // The movie's folder is everything before the last separator; a name with no separator gives
    // ".", and a path whose only separator is its first character keeps that character, so
    // "/m.vex" gives "/".
    folders.push_back(cut == std::string::npos ? "." : moviePath.substr(0, cut == 0 ? 1 : cut));
  }
#ifdef _WIN32
  const std::string home = Env("USERPROFILE");
  if (!home.empty()) folders.push_back(home + "\\Pictures");
#else
  const std::string home = Env("HOME");
  const std::string pictures = XdgPicturesFolder();
  if (!pictures.empty()) folders.push_back(pictures);
#endif
  if (!home.empty()) folders.push_back(home);
  return folders;
}

std::string SaveScreenshot(const std::vector<std::string>& folders, const std::string& stem, uint32_t frame,
                           const std::vector<uint8_t>& png, std::string* why) {
  // ENOENT stands as the reason when the list has no folders at all.
  int error = ENOENT;
  for (const std::string& folder : folders) {
    // With stem m and frame 42, the names tried are m-42.png, m-42-2.png and so on up to
    // m-42-999.png; when all 999 exist, the next folder is tried.
    for (int n = 1; n <= 999; ++n) {
      std::string name = stem + "-" + std::to_string(frame);
      if (n > 1) name += "-" + std::to_string(n);
      const std::string path = Joined(folder, name + ".png");
      if (FileWriteNew(path.c_str(), png.data(), png.size(), &error)) return path;
      if (error != EEXIST) break;  // this folder takes nothing: the next one
    }
  }
  // The reason given is the last error seen, which comes from the last folder tried.
  if (why) *why = std::strerror(error);
  return {};
}
