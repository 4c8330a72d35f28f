/*
 * A reference reader for the movie format: Bits reads a buffer least significant bit first and
 * turns reads past the end into zeros with a sticky failure flag. ByteTree and WordTree rebuild
 * prefix-code trees from that stream, and the word tree also keeps three recent-value slots.
 * Movie::Parse reads the header, frame tables and four word trees; SplitFrame cuts a frame into
 * parts that ApplyPaletteChunk, DecodeVideo and DeltaDecode decode.
 */
#include "reference_reader.h"

#include <cstring>

namespace reftest {

std::vector<uint8_t> BytesFromBits(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
  return out;
}

std::string BitsOf(const std::vector<uint8_t>& bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i / 8 < bytes.size(); ++i)
    s += ((bytes[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return s;
}

uint32_t Bits::Bit() {
  // Past the end a read returns 0 and clears ok_, which nothing sets back, so callers can check
  // ok() once after many reads.
  if (pos_ >= size_ * 8) {
    ok_ = false;
    return 0;
  }
  const uint32_t b = (data_[pos_ / 8] >> (pos_ % 8)) & 1u;
  ++pos_;
  return b;
}

uint32_t Bits::Raw(int k) {
  uint32_t v = 0;
  // The first bit read becomes bit 0 of the result; k must not exceed 32.
  for (int i = 0; i < k; ++i) v |= Bit() << i;
  return v;
}

// ---------------------------------------------------------------------------

namespace {

// Prefix order: bit 1 opens an internal node, bit 0 a leaf followed by its 8-bit value. The entry
// and depth caps bound recursion on malformed input.
bool ReadByteNode(ByteTree& t, Bits& in, int depth) {
  if (!in.ok() || t.entries.size() >= 512 || depth > 256) return false;
  if (in.Bit()) {
    const size_t self = t.entries.size();
    t.entries.push_back(0);
    if (!ReadByteNode(t, in, depth + 1)) return false;
    // The node stores the distance to its one child, and its zero child is the next entry.
    // Example: bits 1, 0, a, 0, b give {2, leaf a, leaf b}, so bit 1 jumps from 0 to 2.
    t.entries[self] = static_cast<uint32_t>(t.entries.size() - self);
    return ReadByteNode(t, in, depth + 1);
  }
  t.entries.push_back(0x80000000u | in.Raw(8));
  return in.ok();
}

}  // namespace

bool ByteTree::Read(Bits& in) {
  entries.clear();
  if (!ReadByteNode(*this, in, 0)) return false;
  return in.Bit() == 0 && in.ok();
}

uint8_t ByteTree::Decode(Bits& in) const {
  // Read must have succeeded first. If input runs out on an internal node, the walk stops and
  // returns the low byte of its distance, so callers check ok().
  size_t i = 0;
  while (!(entries[i] & 0x80000000u) && in.ok()) i += in.Bit() ? entries[i] : 1;
  return static_cast<uint8_t>(entries[i]);
}

// ---------------------------------------------------------------------------

namespace {

struct WordReadState {
  bool has_low = false, has_high = false;
  ByteTree low, high;
  std::vector<size_t> leaves;
};

// Unlike ByteTree, one_child holds the one child's absolute index; the zero child still follows
// directly.
bool ReadWordNode(WordTree& t, WordReadState& s, Bits& in, int depth) {
  if (!in.ok() || t.entries.size() >= 2 * 65536 || depth > 65536) return false;
  if (in.Bit()) {
    const size_t self = t.entries.size();
    t.entries.push_back(0);
    t.is_leaf.push_back(false);
    t.one_child.push_back(0);
    if (!ReadWordNode(t, s, in, depth + 1)) return false;
    t.one_child[self] = static_cast<uint32_t>(t.entries.size());
    return ReadWordNode(t, s, in, depth + 1);
  }
  const uint32_t lo = s.has_low ? s.low.Decode(in) : 0;
  const uint32_t hi = s.has_high ? s.high.Decode(in) : 0;
  const uint32_t value = lo | hi << 8;
  s.leaves.push_back(t.entries.size());
  // The high half is what Decode returns; the low half is matched against the escape values.
  t.entries.push_back(value << 16 | value);
  t.is_leaf.push_back(true);
  t.one_child.push_back(0);
  return in.ok();
}

}  // namespace

// Stream order: a present bit; a flag and optional byte tree for the low byte, then for the high
// byte; three raw 16-bit escapes; the node tree; and a closing 0 bit.
bool WordTree::Read(Bits& in) {
  entries.clear();
  is_leaf.clear();
  one_child.clear();
  present = in.Bit() != 0;
  if (!present) {
    node_entries = 0;
    entries.push_back(0);
    is_leaf.push_back(true);
    one_child.push_back(0);
    slot = {0, 0, 0};
    return in.ok();
  }
  WordReadState s;
  s.has_low = in.Bit() != 0;
  if (s.has_low && !s.low.Read(in)) return false;
  s.has_high = in.Bit() != 0;
  if (s.has_high && !s.high.Read(in)) return false;
  for (uint16_t& e : escapes) e = static_cast<uint16_t>(in.Raw(16));
  if (!ReadWordNode(*this, s, in, 0)) return false;
  if (in.Bit() != 0 || !in.ok()) return false;
  node_entries = entries.size();
  std::array<bool, 3> claimed{};
  // A leaf equal to escape k becomes slot k and is zeroed, so reaching it returns what the slot
  // holds; a later leaf matching the same escape takes slot[k] over.
  for (size_t leaf : s.leaves) {
    const uint16_t value = static_cast<uint16_t>(entries[leaf]);
    for (int k = 0; k < 3; ++k) {
      if (value != escapes[k]) continue;
      entries[leaf] = 0;  // a slot stores 0; an earlier claimant keeps that 0 for good
      slot[k] = leaf;
      claimed[k] = true;
      break;
    }
  }
  // An unmatched escape still gets a slot: an entry after the tree that no walk reaches, but that
  // Decode's shifts fill.
  for (int k = 0; k < 3; ++k) {
    if (claimed[k]) continue;
    slot[k] = entries.size();
    entries.push_back(0);
    is_leaf.push_back(true);
    one_child.push_back(0);
  }
  return true;
}

// Empties the recent-value cache; DecodeVideo calls this for each tree every frame.
void WordTree::Reset() {
  for (size_t s : slot) entries[s] = 0;
}

uint16_t WordTree::Decode(Bits& in) {
  size_t i = 0;
  while (!is_leaf[i] && in.ok()) i = in.Bit() ? one_child[i] : i + 1;
  const uint32_t e = entries[i];
  // A value other than slot 0's moves to the front and older ones shift down. From A, B, C, an
  // ordinary leaf X leaves X, A, B, while the slot-1 leaf returns B and leaves B, A, B.
  if (e != entries[slot[0]]) {
    entries[slot[2]] = entries[slot[1]];
    entries[slot[1]] = entries[slot[0]];
    entries[slot[0]] = e;
  }
  return static_cast<uint16_t>(e >> 16);
}

std::array<uint16_t, 3> WordTree::Slots() const {
  return {static_cast<uint16_t>(entries[slot[0]] >> 16), static_cast<uint16_t>(entries[slot[1]] >> 16),
          static_cast<uint16_t>(entries[slot[2]] >> 16)};
}

// ---------------------------------------------------------------------------

namespace {
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
}  // namespace

// base points into file, which must outlive later SplitFrame calls; why must be non-null when a
// check fails.
bool Movie::Parse(const std::vector<uint8_t>& file, std::string* why) {
  auto fail = [&](const char* s) {
    *why = s;
    return false;
  };
  base = file.data();
  size = file.size();
  if (size < 104) return fail("short header");
  magic.assign(reinterpret_cast<const char*>(base), 4);
  if (magic != "VXL2" && magic != "VXL4") return fail("magic");
  width = U32(base + 4);
  height = U32(base + 8);
  frame_count = U32(base + 12);
  frame_rate = static_cast<int32_t>(U32(base + 16));
  header_flags = U32(base + 20);
  for (int t = 0; t < 7; ++t) audio_lead[t] = U32(base + 24 + 4 * t);
  tree_block_size = U32(base + 52);
  for (int k = 0; k < 4; ++k) tree_table_size[k] = U32(base + 56 + 4 * k);
  for (int t = 0; t < 7; ++t) audio_format[t] = U32(base + 72 + 4 * t);
  const size_t n = frame_count + (header_flags & 1);
  if (104 + 5 * n + tree_block_size > size) return fail("tables");
  size_t at = 104 + 5 * n + tree_block_size;
  for (size_t i = 0; i < n; ++i) {
    // The size word's low two bits are flags, so frame lengths are multiples of four.
    frame_size.push_back(U32(base + 104 + 4 * i) & ~3u);
    frame_type.push_back(base[104 + 4 * n + i]);
    frame_offset.push_back(at);
    at += frame_size.back();
  }
  if (at > size) return fail("frames past the end");
  Bits in(base + 104 + 5 * n, tree_block_size);
  for (WordTree& t : trees)
    if (!t.Read(in)) return fail("tree block");
  return true;
}

bool Movie::SplitFrame(size_t i, Split* out) const {
  const uint8_t* p = base + frame_offset[i];
  const uint8_t* end = p + frame_size[i];
  *out = Split{};
  if (frame_type[i] & 1) {
    if (p >= end) return false;
    out->palette = p;
    p += 4 * p[0];
  }
  for (int t = 0; t < 7; ++t) {
    // Bit 1 + t marks audio track t, whose chunk starts with its own length as a 32-bit word that
    // includes itself; the rest of the frame is video.
    if (!(frame_type[i] & (2 << t))) continue;
    if (end - p < 4) return false;
    out->audio[t] = p;
    p += U32(p);
  }
  if (p > end) return false;
  out->video = p;
  out->video_size = static_cast<size_t>(end - p);
  return true;
}

bool ApplyPaletteChunk(const uint8_t* chunk, size_t available, Palette* palette) {
  const size_t length = size_t{4} * chunk[0];
  if (length == 0 || length > available) return false;
  // Copies read the palette as it was before this chunk, so overlapping sources still see the old
  // colours.
  const Palette previous = *palette;
  auto scale = [](uint8_t i) { return static_cast<uint8_t>(i * 4 + i / 16); };
  size_t at = 1;
  int i = 0;
  // Codes must cover exactly 256 entries within length; any bytes after that are padding.
  while (i < 256) {
    if (at >= length) return false;
    const uint8_t b = chunk[at++];
    if (b & 0x80) {
      const int n = (b & 127) + 1;
      if (i + n > 256) return false;
      i += n;  // kept entries already hold the previous values
    } else if (b & 0x40) {
      if (at >= length) return false;
      const int n = (b & 63) + 1, s = chunk[at++];
      if (i + n > 256 || s + n > 256) return false;
      std::memcpy(&(*palette)[3 * i], &previous[3 * s], 3 * n);
      i += n;
    } else {
      if (at + 2 > length || chunk[at] > 63 || chunk[at + 1] > 63) return false;
      (*palette)[3 * i] = scale(b);
      (*palette)[3 * i + 1] = scale(chunk[at]);
      (*palette)[3 * i + 2] = scale(chunk[at + 1]);
      at += 2;
      ++i;
    }
  }
  return true;
}

// pixels must already hold width * height bytes. The picture is read as 4x4 blocks in row order,
// width / 4 across, and types, if given, collects each type word.
bool DecodeVideo(int version, WordTree trees[4], const uint8_t* data, size_t size,
                 uint32_t width, uint32_t height, std::vector<uint8_t>* pixels,
                 std::vector<uint16_t>* types) {
  static const uint32_t kLongRuns[5] = {128, 256, 512, 1024, 2048};
  for (int k = 0; k < 4; ++k) trees[k].Reset();
  WordTree& pattern = trees[0];
  WordTree& colour = trees[1];
  WordTree& full = trees[2];
  WordTree& type = trees[3];
  Bits in(data, size);
  const uint32_t bw = width / 4, blocks = bw * (height / 4);
  auto put = [&](uint32_t b, int r, uint8_t a, uint8_t bb, uint8_t c, uint8_t d) {
    uint8_t* row = &(*pixels)[size_t{(b / bw) * 4 + r} * width + (b % bw) * 4];
    row[0] = a, row[1] = bb, row[2] = c, row[3] = d;
  };
  uint32_t b = 0;
  while (b < blocks) {
    if (!type.present) return false;
    const uint16_t v = type.Decode(in);
    if (types) types->push_back(v);
    // The kind sits in bits 0-1, the run index in bits 2-7 and a byte in bits 8-15. Example:
    // 0x2AEF is kind 3, index 59, so 128 blocks of 0x2A.
    const int kind = v & 3, index = (v >> 2) & 63;
    const uint32_t run = index < 59 ? index + 1 : kLongRuns[index - 59];
    const uint8_t extra = static_cast<uint8_t>(v >> 8);
    int mode = 0;  // 0 normal, 1 doubled, 2 paired rows
    // Only version 4 full blocks read a mode, once per run: a 1 bit means doubled, 0 then 1 means
    // paired rows, and 0 then 0 means normal.
    if (kind == 1 && version == 4) mode = in.Bit() ? 1 : (in.Bit() ? 2 : 0);
    // Runs stop at the last block. Kind 2 writes nothing, so its blocks keep their earlier pixels.
    for (uint32_t n = 0; n < run && b < blocks; ++n, ++b) {
      if (kind == 0) {
        if (!colour.present || !pattern.present) return false;
        const uint16_t c = colour.Decode(in);
        const uint16_t p = pattern.Decode(in);
        for (int r = 0; r < 4; ++r) {
          uint8_t px[4];
          for (int x = 0; x < 4; ++x) px[x] = static_cast<uint8_t>((p >> (4 * r + x)) & 1 ? c >> 8 : c & 255);
          put(b, r, px[0], px[1], px[2], px[3]);
        }
      } else if (kind == 1) {
        if (!full.present) return false;
        if (mode == 0) {
          for (int r = 0; r < 4; ++r) {
            const uint16_t a = full.Decode(in), bv = full.Decode(in);
            put(b, r, bv & 255, bv >> 8, a & 255, a >> 8);
          }
        } else if (mode == 1) {
          const uint16_t a = full.Decode(in), bv = full.Decode(in);
          put(b, 0, a & 255, a & 255, a >> 8, a >> 8);
          put(b, 1, a & 255, a & 255, a >> 8, a >> 8);
          put(b, 2, bv & 255, bv & 255, bv >> 8, bv >> 8);
          put(b, 3, bv & 255, bv & 255, bv >> 8, bv >> 8);
        } else {
          for (int pair = 0; pair < 2; ++pair) {
            const uint16_t a = full.Decode(in), bv = full.Decode(in);
            put(b, 2 * pair, bv & 255, bv >> 8, a & 255, a >> 8);
            put(b, 2 * pair + 1, bv & 255, bv >> 8, a & 255, a >> 8);
          }
        }
      } else if (kind == 3) {
        for (int r = 0; r < 4; ++r) put(b, r, extra, extra, extra, extra);
      }
    }
    if (!in.ok()) return false;
  }
  return in.ok();
}

bool DeltaDecode(const uint8_t* data, size_t size, size_t n, std::vector<uint8_t>* out) {
  Bits in(data, size);
  out->clear();
  if (!in.Bit()) return in.ok();
  const bool stereo = in.Bit(), sixteen = in.Bit();
  // There is one lane per byte of a frame, 1 to 4. Each lane has a byte tree of differences,
  // preceded by one bit that is read and ignored.
  const int lanes = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
  ByteTree trees[4];
  for (int l = 0; l < lanes; ++l) {
    in.Bit();
    if (!trees[l].Read(in)) return false;
  }
  if (n == 0) return in.ok();
  uint32_t left = 0, right = 0;  // right stays unused in mono
  // Starting values come raw, right channel before left and high byte before low; output is left
  // first, low byte first.
  if (!stereo && !sixteen) {
    left = in.Raw(8);
  } else if (!stereo) {
    left = in.Raw(8) << 8;
    left |= in.Raw(8);
  } else if (!sixteen) {
    right = in.Raw(8);
    left = in.Raw(8);
  } else {
    right = in.Raw(8) << 8;
    right |= in.Raw(8);
    left = in.Raw(8) << 8;
    left |= in.Raw(8);
  }
  auto emit = [&] {
    if (sixteen) {
      out->push_back(left & 255), out->push_back(left >> 8);
      if (stereo) out->push_back(right & 255), out->push_back(right >> 8);
    } else {
      out->push_back(static_cast<uint8_t>(left));
      if (stereo) out->push_back(static_cast<uint8_t>(right));
    }
  };
  emit();
  while (out->size() < n && in.ok()) {
    uint32_t d[4] = {};
    for (int l = 0; l < lanes; ++l) d[l] = trees[l].Decode(in);
    if (!sixteen) {
      left = (left + d[0]) & 255;
      if (stereo) right = (right + d[1]) & 255;
    } else {
      // The two lane bytes form one 16-bit step: 0xFF, 0xFF adds 65535, which wraps to -1, so
      // 0x1234 becomes 0x1233.
      left = (left + d[0] + 256 * d[1]) & 0xFFFF;
      if (stereo) right = (right + d[2] + 256 * d[3]) & 0xFFFF;
    }
    emit();
  }
  // Output grows a frame at a time, so an n that is not a multiple of the frame size overshoots
  // and fails.
  return in.ok() && out->size() == n;
}

}  // namespace reftest
