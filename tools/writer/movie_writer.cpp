/*
 * Lays out a movie as a 104-byte header, a 4-byte size entry per frame, a 1-byte type entry per
 * frame, the tree block, then the frames. BuildFrame joins the palette chunk, each present audio
 * chunk in track order and the video, padded to 4 bytes. AssembleMovie does all of this in memory.
 * MovieStreamWriter sends the same bytes through its callback and needs Begin, then one AddFrame
 * per announced frame, then Finish, which writes over the zeroed tables.
 */
#include "writer/movie_writer.h"

namespace vexw {

uint32_t AudioFormatWord(uint32_t rate, bool stereo, bool sixteen_bit, bool packed,
                         bool transform) {
  // Only bits 0-23 of the rate are kept, so a rate above 16777215 cannot spill into the flag bits.
  uint32_t word = (rate & 0xFFFFFFu) | kAudioPresent;
  if (stereo) word |= kAudioStereo;
  if (sixteen_bit) word |= kAudio16Bit;
  if (packed) word |= kAudioPacked;
  if (packed && transform) word |= kAudioTransform;
  return word;
}

void MovieDesc::SetVersion(int version) {
  // Any version other than 4 gives version 2's magic.
  magic = {'V', 'X', 'L', version == 4 ? '4' : '2'};
}

// Little-endian: 0x12345678 goes out as 78 56 34 12.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void StoreU32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

TreeBlock BuildTreeBlock(const WordTreeEncoder& pattern, const WordTreeEncoder& colour,
                         const WordTreeEncoder& full, const WordTreeEncoder& type) {
  TreeBlock block;
  BitWriter bits;
  const WordTreeEncoder* trees[4] = {&pattern, &colour, &full, &type};
  for (int i = 0; i < 4; ++i) {
    trees[i]->Write(bits);
    block.table_size[i] = trees[i]->TreeTableSize();
  }
  block.bytes = bits.Bytes(true);
  return block;
}

std::vector<uint8_t> BuildHeader(const MovieDesc& desc, uint32_t tree_block_size,
                                 const std::array<uint32_t, 4>& tree_table_size) {
  // The header is 4 magic bytes, then 5 words, 7 leads, the block size, 4 table sizes, 7 formats
  // and the reserved word: 4 + 4 * 25 = 104 bytes.
  std::vector<uint8_t> h(desc.magic.begin(), desc.magic.end());
  PutU32(h, desc.width);
  PutU32(h, desc.height);
  PutU32(h, desc.frame_count);
  PutU32(h, static_cast<uint32_t>(desc.frame_rate));
  PutU32(h, desc.header_flags);
  for (uint32_t lead : desc.audio_lead) PutU32(h, lead);
  PutU32(h, tree_block_size);
  for (uint32_t size : tree_table_size) PutU32(h, size);
  for (uint32_t format : desc.audio_format) PutU32(h, format);
  PutU32(h, desc.reserved);
  return h;
}

std::vector<uint8_t> AudioChunkBytes(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out;
  out.reserve(body.size() + 4);
  // The length counts itself: a 10-byte body gives 14.
  PutU32(out, static_cast<uint32_t>(body.size() + 4));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> PackedAudioBody(uint32_t unpacked_size, const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> out;
  out.reserve(packed.size() + 4);
  PutU32(out, unpacked_size);
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

BuiltFrame BuildFrame(const FrameParts& parts) {
  BuiltFrame f;
  if (!parts.palette_chunk.empty()) {
    f.type |= kTypePalette;
    f.bytes = parts.palette_chunk;
  }
  for (int t = 0; t < kTrackCount; ++t) {
    if (!parts.audio[t]) continue;
    // Track 0 is bit 1, which leaves bit 0 to the palette.
    f.type |= TypeAudioBit(t);
    const std::vector<uint8_t> chunk = AudioChunkBytes(*parts.audio[t]);
    f.bytes.insert(f.bytes.end(), chunk.begin(), chunk.end());
  }
  f.bytes.insert(f.bytes.end(), parts.video.begin(), parts.video.end());
  // The padding keeps the low two bits of every frame size at zero, which is where size_flags is
  // stored; for example, 13 bytes become 16.
  f.bytes.resize((f.bytes.size() + 3) & ~size_t{3}, 0);
  return f;
}

std::vector<uint8_t> AssembleMovie(const MovieDesc& desc, const TreeBlock& trees,
                                   const std::vector<FrameParts>& frames, MovieLayout* layout) {
  std::vector<BuiltFrame> built;
  built.reserve(frames.size());
  size_t total = 0;
  for (const FrameParts& parts : frames) {
    built.push_back(BuildFrame(parts));
    total += built.back().bytes.size();
  }
  std::vector<uint8_t> out =
      BuildHeader(desc, static_cast<uint32_t>(trees.bytes.size()), trees.table_size);
  // Each frame adds 4 + 1 table bytes.
  out.reserve(out.size() + 5 * frames.size() + trees.bytes.size() + total);
  MovieLayout where;
  where.frame_size_table = out.size();
  for (size_t i = 0; i < built.size(); ++i)
    PutU32(out, static_cast<uint32_t>(built[i].bytes.size()) | (frames[i].size_flags & 3u));
  where.frame_type_table = out.size();
  for (const BuiltFrame& f : built) out.push_back(f.type);
  where.tree_block = out.size();
  out.insert(out.end(), trees.bytes.begin(), trees.bytes.end());
  for (const BuiltFrame& f : built) {
    where.frame_offset.push_back(out.size());
    where.frame_size.push_back(f.bytes.size());
    out.insert(out.end(), f.bytes.begin(), f.bytes.end());
  }
  // The layout is optional and is filled only when a pointer is given.
  if (layout) *layout = std::move(where);
  return out;
}

bool MovieStreamWriter::Put(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return true;
  // at_ advances only after a successful write.
  if (!write_(at_, bytes.data(), bytes.size())) return false;
  at_ += bytes.size();
  return true;
}

bool MovieStreamWriter::Begin(const MovieDesc& desc, const TreeBlock& trees, size_t frame_count) {
  frame_count_ = frame_count;
  added_ = 0;
  too_many_ = false;
  at_ = 0;
  if (!Put(BuildHeader(desc, static_cast<uint32_t>(trees.bytes.size()), trees.table_size))) return false;
  table_at_ = at_;
  // The tables hold 4 * frame_count size bytes, then frame_count type bytes, all zero until
  // Finish.
  tables_.assign(5 * frame_count, 0);
  return Put(tables_) && Put(trees.bytes);
}

bool MovieStreamWriter::AddFrame(const FrameParts& parts) {
  // An excess frame cannot show in added_, so it is recorded here for Finish.
  if (added_ >= frame_count_) {
    too_many_ = true;
    return false;
  }
  const BuiltFrame f = BuildFrame(parts);
  StoreU32(&tables_[4 * added_], static_cast<uint32_t>(f.bytes.size()) | (parts.size_flags & 3u));
  tables_[4 * frame_count_ + added_] = f.type;
  ++added_;
  return Put(f.bytes);
}

bool MovieStreamWriter::Finish() {
  if (added_ != frame_count_ || too_many_) return false;
  // With no frames there is nothing to write over.
  return tables_.empty() || write_(table_at_, tables_.data(), tables_.size());
}

}  // namespace vexw
