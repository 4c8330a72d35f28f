// Per-frame statistics: what each frame costs in the file and which kinds of
// block its picture data codes. The runs are walked as the block decoder walks
// them, taking every value from the trees so the bits stay in step, but no
// pixel is written: counting must not cost a picture.
#include <cstddef>
#include <cstring>

#include "api/api_decoder.h"
#include "api/no_memory.h"
#include "audio/audio_api.h"
#include "bitstream/huffman.h"
#include "movie/movie.h"

namespace {

constexpr uint16_t kRunLength[64] = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,  17,  18,  19,   20,   21, 22,
    23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38,  39,  40,  41,   42,   43, 44,
    45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

constexpr size_t kFirstStatsSize = sizeof(vex_frame_stats);
constexpr size_t kLargestStatsSize = 4096;

// Counts the blocks of the current frame's picture data by kind. False when the
// data ended or broke before every block of the picture was reached.
bool CountBlocks(Vex* v, uint32_t total, uint32_t counts[4]) {
  VexTrees* trees = v->Trees;
  if (!trees || !v->VideoData) return total == 0;
  for (auto& tree : trees->Tree) WordTreeReset(tree);
  const uint32_t marker = trees->Marker;
  WordTree& typeTree = trees->Tree[kTypeTree];
  WordTree& colourTree = trees->Tree[kColourTree];
  WordTree& patternTree = trees->Tree[kPatternTree];
  WordTree& fullTree = trees->Tree[kFullTree];
  const bool typeOk[4] = {colourTree.Present && patternTree.Present, fullTree.Present != 0, true, true};
  const bool vxl4 = std::memcmp(v->Magic, "VXL4", 4) == 0;
  BitReader br;
  br.Start(v->VideoData, v->VideoBytes);
  uint32_t done = 0;
  while (done < total && typeTree.Present) {
    const uint32_t value = WordTreeDecode(br, typeTree, marker);
    const uint32_t type = value & 3;
    uint32_t n = kRunLength[value >> 2 & 63];
    // Values per block: a mono block takes a colour and a pattern; a full
    // block four, two or one pairs by its mode.
    uint32_t pairs = 4;
    if (vxl4 && type == VEX_BLOCK_FULL) {
      if (br.ReadBit())
        pairs = 1;
      else if (br.ReadBit())
        pairs = 2;
    }
    if (br.RanOut() || !typeOk[type]) break;
    if (n > total - done) n = total - done;
    if (type == VEX_BLOCK_SKIP || type == VEX_BLOCK_SOLID) {
      counts[type] += n;
      done += n;
      continue;
    }
    for (; n; --n) {
      if (type == VEX_BLOCK_MONO) {
        WordTreeDecode(br, colourTree, marker);
        WordTreeDecode(br, patternTree, marker);
      } else {
        for (uint32_t k = 0; k < 2 * pairs; ++k) WordTreeDecode(br, fullTree, marker);
      }
      if (br.RanOut()) return false;
      counts[type] += 1;
      done += 1;
    }
  }
  return done >= total;
}

}  // namespace

extern "C" int vex_decoder_frame_stats(vex_decoder* dec, uint32_t frame, vex_frame_stats* stats) {
  if (!dec || !stats) return VEX_ERR_ARGUMENT;
  const size_t size = stats->struct_size;
  if (size < kFirstStatsSize || size > kLargestStatsSize || frame >= dec->frameCount) return VEX_ERR_ARGUMENT;
  SoundServiceOff quiet;
  if (!dec->stats.vex) {
    std::string why;
    const int status = vexapi::OpenHandle(&dec->backing, &dec->stats, &why);
    if (status != VEX_OK) return status;
  }
  Vex* v = dec->stats.vex;
  // In order, the next frame is one step on; anything else is a jump (the
  // palette does not matter here).
  if (v->FrameNumber + 1 == frame && !v->ReadFailed) {
    VexAdvanceFrame(v);
  } else if (v->FrameNumber != frame || v->ReadFailed) {
    static const uint8_t kBlack[768] = {};
    vexapi::PositionHandle(v, frame, kBlack);
  }
  if (v->ReadFailed) return vexapi::ReadFailureStatus(dec->backing);

  vex_frame_stats out;
  std::memset(&out, 0, sizeof out);
  out.struct_size = size;
  out.number = frame;
  out.bytes = v->FrameSizes[frame] & ~3u;
  out.palette_bytes = v->PaletteChunk ? v->PaletteChunkBytes : 0;
  for (int t = 0; t < 7; ++t) out.sound_bytes[t] = v->AudioChunk[t] ? v->AudioChunkBytes[t] : 0;
  if (v->SplitDamage & VEX_DAMAGE_CHUNK_OVERRUN) {
    // The picture data is not where the chunks say: playback keeps the picture.
    out.damage |= VEX_FRAME_DAMAGE_CHUNKS;
  } else {
    out.video_bytes = v->VideoData ? v->VideoBytes : 0;
    const uint32_t total = (dec->width / 4) * (dec->storedHeight / 4);
    if (!CountBlocks(v, total, out.blocks)) out.damage |= VEX_FRAME_DAMAGE_PICTURE;
  }
  std::memcpy(stats, &out, sizeof out);
  if (size > sizeof out) std::memset(reinterpret_cast<unsigned char*>(stats) + sizeof out, 0, size - sizeof out);
  return out.damage ? VEX_ERR_DAMAGED : VEX_OK;
}
