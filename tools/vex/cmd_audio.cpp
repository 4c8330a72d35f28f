// vex audio FILE --track T -o OUT.wav: a track's decoded sound for frames
// 0 .. FrameCount-1 (the ring frame excluded) as a PCM WAV file in the track's
// own format; transform tracks are 16-bit and every block is written whole.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <vex/vex.h>

#include "audio/chunk_sound.h"

namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// A canonical 44-byte RIFF/WAVE header for PCM. Sizes past 4 GiB do not fit
// the format; such sound is refused by the caller.
std::vector<uint8_t> WavHeader(uint32_t rate, uint32_t channels, uint32_t bits, uint32_t dataBytes) {
  std::vector<uint8_t> h;
  const uint32_t align = channels * bits / 8;
  h.insert(h.end(), {'R', 'I', 'F', 'F'});
  PutLe(h, 36 + dataBytes + (dataBytes & 1), 4);
  h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  PutLe(h, 16, 4);
  PutLe(h, 1, 2);  // PCM
  PutLe(h, channels, 2);
  PutLe(h, rate, 4);
  PutLe(h, rate * align, 4);
  PutLe(h, align, 2);
  PutLe(h, bits, 2);
  h.insert(h.end(), {'d', 'a', 't', 'a'});
  PutLe(h, dataBytes, 4);
  return h;
}

int Usage() {
  std::fprintf(stderr, "usage: vex audio FILE --track T -o OUT.wav\n");
  return 2;
}

// Writes next to the destination and renames, so a failed export never
// leaves half a file where the user asked for one.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& header,
                         const std::vector<uint8_t>& data, std::string* why) {
  const std::string temp = path + ".part";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
  if (ok && !data.empty()) ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (ok && (data.size() & 1)) ok = std::fputc(0, f) != EOF;  // RIFF chunks are word-aligned
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    *why = std::strerror(errno ? errno : EIO);
    std::remove(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    *why = std::strerror(errno);
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

int CmdAudio(int argc, char** argv) {
  const char* file = nullptr;
  const char* out = nullptr;
  long track = -1;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--track") && i + 1 < argc) {
      char* end = nullptr;
      track = std::strtol(argv[++i], &end, 10);
      if (!end || *end || track < 0 || track > 6) {
        std::fprintf(stderr, "vex audio: track must be 0 to 6\n");
        return 2;
      }
    } else if (!std::strcmp(argv[i], "-o") && i + 1 < argc) {
      out = argv[++i];
    } else if (!file && argv[i][0] != '-') {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (!file || !out || track < 0) return Usage();

  Vex* vex = VexOpen(file, 0, -1);
  if (!vex) {
    const char* why = VexLastError();
    std::fprintf(stderr, "vex: %s: %s\n", file, why && *why ? why : "cannot open the movie");
    return 1;
  }
  const int t = int(track);
  ChunkSoundDecoder decoder;
  if (!decoder.Init(vex->AudioFormat[t])) {
    std::fprintf(stderr, "vex: %s: track %d is not present\n", file, t);
    VexClose(vex);
    return 1;
  }
  std::vector<uint8_t> pcm;
  for (uint32_t i = 0; i < vex->FrameCount; ++i) {
    if (i > 0) VexAdvanceFrame(vex);
    if (vex->ReadFailed) {
      std::fprintf(stderr, "vex: %s: the movie is cut short at frame %u\n", file, i);
      VexClose(vex);
      return 1;
    }
    decoder.Decode(vex->AudioChunk[t], vex->AudioChunkBytes[t], &pcm);
    if (pcm.size() > 0xFFFFFF00u - 64) {
      std::fprintf(stderr, "vex: %s: track %d holds more sound than a WAV file can\n", file, t);
      VexClose(vex);
      return 1;
    }
  }
  VexClose(vex);
  const uint32_t channels = decoder.IsStereo() ? 2 : 1;
  const uint32_t bits = decoder.Is16Bit() ? 16 : 8;
  // A track cut mid-sample (broken data) still makes a well-formed file.
  const size_t align = channels * bits / 8;
  pcm.resize(pcm.size() / align * align);
  std::string why;
  if (!WriteFileAtomically(out, WavHeader(decoder.Rate(), channels, bits, uint32_t(pcm.size())), pcm,
                           &why)) {
    std::fprintf(stderr, "vex: %s: %s\n", out, why.c_str());
    return 1;
  }
  return 0;
}
