/*
 * Reference decoder for the movie format, used to check the tool. It reads
 * least-significant-bit-first streams, builds tree codes from a movie's tree block, applies
 * palette chunks, parses the header, tables and frames, decodes 4x4 block video, and decodes delta
 * and transform sound. ParseMovie must run first: it builds the four word trees that
 * DecodeVideoData then uses. DecodeVideoData resets each tree's three recent-value slots per
 * frame, and DecodeWord updates those slots. PlayMovie carries one picture and palette across
 * frames in play order. TrackRef keeps transform overlap state between chunks, so a track's chunks
 * must be fed in file order.
 */
#include "ref_decoder.h"

#include <cfenv>
#include <cmath>
#include <algorithm>
#include <cstring>

namespace ref {

namespace {

// Little-endian 32-bit read.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Deep enough for any code a movie sensibly uses, shallow enough for the stack.
constexpr size_t kMaxDepth = 20000;

}  // namespace

// Character i sets bit i%8 of byte i/8, first bit lowest: "10000001" gives 0x81. Any character but
// '1' counts as 0.
std::vector<uint8_t> BytesFromBits(const std::string& bits) {
  std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] = static_cast<uint8_t>(out[i / 8] | (1u << (i % 8)));
  return out;
}

// Inverse of BytesFromBits; it stops at count bits or at the end of bytes, whichever comes first.
std::string BitsOf(const std::vector<uint8_t>& bytes, size_t count) {
  std::string s;
  for (size_t i = 0; i < count && i / 8 < bytes.size(); ++i) s += ((bytes[i / 8] >> (i % 8)) & 1) ? '1' : '0';
  return s;
}

// Reading past the end sets overrun, still advances the position and yields 0. Callers can
// therefore check overrun once after a group of reads.
uint32_t Bits::Bit() {
  if (pos_ >= size_ * 8) {
    overrun_ = true;
    ++pos_;
    return 0;
  }
  uint32_t b = (data_[pos_ / 8] >> (pos_ % 8)) & 1;
  ++pos_;
  return b;
}

// The first bit read is the least significant, so bits 1,0,1 give 5.
uint32_t Bits::Raw(int k) {
  uint32_t v = 0;
  for (int i = 0; i < k; ++i) v |= Bit() << i;
  return v;
}

// ---- Byte trees --------------------------------------------------------------------

namespace {

// Reads the tree in preorder. Bit 1 makes an inner node whose zero child is the next node and
// whose one child starts after the zero subtree; bit 0 makes a leaf with an 8-bit value. Bits "1 0
// a 0 b" give nodes [inner one=2, leaf a, leaf b]. It fails on too many nodes, too deep a nesting,
// or overrun.
bool ReadByteNode(Bits& in, ByteTree* tree, size_t max_entries, size_t depth) {
  if (tree->nodes.size() >= max_entries || depth > kMaxDepth || in.overrun()) return false;
  size_t me = tree->nodes.size();
  tree->nodes.push_back({});
  if (in.Bit() == 1) {
    if (!ReadByteNode(in, tree, max_entries, depth + 1)) return false;
    tree->nodes[me].one = tree->nodes.size();
    return ReadByteNode(in, tree, max_entries, depth + 1);
  }
  tree->nodes[me].leaf = true;
  tree->nodes[me].value = static_cast<uint8_t>(in.Raw(8));
  return !in.overrun();
}

}  // namespace

// A valid tree is followed by one 0 bit.
bool BuildByteTree(Bits& in, ByteTree* tree, size_t max_entries) {
  tree->nodes.clear();
  if (!ReadByteNode(in, tree, max_entries, 0)) return false;
  return in.Bit() == 0 && !in.overrun();
}

// From the root, bit 0 steps to the next node and bit 1 jumps to `one`. Past the end, bits read as
// 0, so the walk still ends on a leaf.
uint8_t DecodeByte(Bits& in, const ByteTree& tree) {
  size_t i = 0;
  while (!tree.nodes[i].leaf) {
    i = in.Bit() ? tree.nodes[i].one : i + 1;
  }
  return tree.nodes[i].value;
}

// ---- Word trees --------------------------------------------------------------------

namespace {

struct WordBuild {
  Bits& in;
  WordTree* tree;
  const ByteTree& low;
  const ByteTree& high;
  size_t max_entries;
  std::vector<uint16_t> raw_value;  // per node, the leaf's value as read

  // Same preorder shape as byte trees. A leaf's value takes its low byte from the low tree and its
  // high byte from the high tree; an absent one contributes 0.
  bool Node(size_t depth) {
    if (tree->nodes.size() >= max_entries || depth > kMaxDepth || in.overrun()) return false;
    size_t me = tree->nodes.size();
    tree->nodes.push_back({});
    raw_value.push_back(0);
    if (in.Bit() == 1) {
      if (!Node(depth + 1)) return false;
      tree->nodes[me].one = tree->nodes.size();
      return Node(depth + 1);
    }
    tree->nodes[me].leaf = true;
    uint32_t lo = tree->low_present ? DecodeByte(in, low) : 0;
    uint32_t hi = tree->high_present ? DecodeByte(in, high) : 0;
    raw_value[me] = static_cast<uint16_t>(lo + 256 * hi);
    return !in.overrun();
  }
};

}  // namespace

// A leading 0 bit means an absent tree, which fails only on overrun. Otherwise the stream holds,
// in order: a flag and byte tree for low bytes, a flag and byte tree for high bytes, three 16-bit
// escape values, the node tree, and a closing 0 bit.
bool BuildWordTree(Bits& in, WordTree* tree, size_t max_entries) {
  *tree = WordTree();
  if (in.Bit() == 0) return !in.overrun();
  tree->present = true;
  ByteTree low, high;
  tree->low_present = in.Bit() == 1;
  if (tree->low_present && !BuildByteTree(in, &low)) return false;
  tree->high_present = in.Bit() == 1;
  if (tree->high_present && !BuildByteTree(in, &high)) return false;
  for (int k = 0; k < 3; ++k) tree->escape[k] = static_cast<uint16_t>(in.Raw(16));
  WordBuild b{in, tree, low, high, max_entries, {}};
  if (!b.Node(0)) return false;
  if (in.Bit() != 0 || in.overrun()) return false;
  // Leaves that carry an escape value name a slot; of two leaves with the
  // same escape value the later one is the slot, the earlier one gives 0.
  int slot_leaf[3] = {-1, -1, -1};
  for (size_t i = 0; i < tree->nodes.size(); ++i) {
    WordTree::Node& n = tree->nodes[i];
    if (!n.leaf) continue;
    n.value = b.raw_value[i];
    for (int k = 0; k < 3; ++k) {
      if (b.raw_value[i] == tree->escape[k]) {
        // The earlier leaf keeps the value 0 set below but loses its slot.
        if (slot_leaf[k] >= 0) tree->nodes[slot_leaf[k]].slot = -1;
        slot_leaf[k] = static_cast<int>(i);
        n.slot = k;
        n.value = 0;
        break;
      }
    }
  }
  return true;
}

// A slot leaf yields the 32-bit entry in that slot; a plain leaf yields its value in both halves.
// The high half is returned. A result differing from slot 0 pushes the slots down and drops slot
// 2: {A,B,C} becomes {e,A,B}. A repeat of slot 0 leaves all three unchanged.
uint16_t DecodeWord(Bits& in, WordTree& tree) {
  size_t i = 0;
  while (!tree.nodes[i].leaf) {
    i = in.Bit() ? tree.nodes[i].one : i + 1;
  }
  const WordTree::Node& n = tree.nodes[i];
  uint32_t e = n.slot >= 0 ? tree.slots[n.slot] : (uint32_t(n.value) << 16 | n.value);
  if (e != tree.slots[0]) {
    tree.slots[2] = tree.slots[1];
    tree.slots[1] = tree.slots[0];
    tree.slots[0] = e;
  }
  return static_cast<uint16_t>(e >> 16);
}

// ---- Palette -----------------------------------------------------------------------

uint8_t ColourScale(uint8_t i) { return static_cast<uint8_t>(i * 4 + i / 16); }

// Codes start at byte 1 and must cover all 256 entries. 0x80|k keeps k+1 entries. 0x40|k, s copies
// k+1 entries from entry s on. Any other byte r, followed by g and b, sets one entry. Copies read
// from `previous`, so they see the palette from before this chunk. Running out of chunk, passing
// entry 256, or a 6-bit component above 63 fails.
bool ApplyPaletteChunk(const uint8_t* chunk, size_t bytes, Palette* palette) {
  const Palette previous = *palette;
  // chunk[0] counts 4-byte words: 3 allows bytes 1..11, and 0 fails at once.
  size_t end = std::min<size_t>(bytes, size_t(4) * chunk[0]);
  size_t p = 1;
  int i = 0;
  while (i < 256) {
    if (p >= end) return false;
    uint8_t b = chunk[p];
    if (b & 0x80) {
      int count = (b & 127) + 1;
      if (i + count > 256) return false;
      for (int j = 0; j < count; ++j) {
        for (int c = 0; c < 3; ++c) (*palette)[3 * (i + j) + c] = previous[3 * (i + j) + c];
      }
      i += count;
      p += 1;
    } else if (b & 0x40) {
      if (p + 1 >= end) return false;
      int count = (b & 63) + 1;
      int s = chunk[p + 1];
      if (i + count > 256 || s + count > 256) return false;
      for (int j = 0; j < count; ++j) {
        for (int c = 0; c < 3; ++c) (*palette)[3 * (i + j) + c] = previous[3 * (s + j) + c];
      }
      i += count;
      p += 2;
    } else {
      if (p + 2 >= end) return false;
      uint8_t g = chunk[p + 1], bl = chunk[p + 2];
      // r needs no check, since with bits 7 and 6 clear it is at most 63. ColourScale maps 63 to
      // 252 + 3 = 255.
      if (g > 63 || bl > 63) return false;
      (*palette)[3 * i + 0] = ColourScale(b);
      (*palette)[3 * i + 1] = ColourScale(g);
      (*palette)[3 * i + 2] = ColourScale(bl);
      i += 1;
      p += 3;
    }
  }
  return true;
}

// ---- Movie -------------------------------------------------------------------------

bool ParseMovie(const std::vector<uint8_t>& bytes, Movie* m) {
  *m = Movie();
  // Frame offsets index this copy, so later decoding reads m->bytes, not the caller's vector.
  m->bytes = bytes;
  const uint8_t* d = m->bytes.data();
  size_t size = m->bytes.size();
  // The 104-byte header holds: magic, width, height, frame count, rate, flags, seven audio leads
  // at 24, tree block size at 52, four table sizes at 56, and seven audio formats at 72.
  if (size < 104) return m->error = "short header", false;
  if (std::memcmp(d, "VXL2", 4) == 0) {
    m->version = 2;
  } else if (std::memcmp(d, "VXL4", 4) == 0) {
    m->version = 4;
  } else {
    return m->error = "bad magic", false;
  }
  m->magic.assign(reinterpret_cast<const char*>(d), 4);
  m->width = U32(d + 4);
  m->height = U32(d + 8);
  m->frame_count = U32(d + 12);
  m->frame_rate = static_cast<int32_t>(U32(d + 16));
  m->header_flags = U32(d + 20);
  m->ring = (m->header_flags & 1) != 0;
  for (int t = 0; t < 7; ++t) m->audio_lead[t] = U32(d + 24 + 4 * t);
  uint32_t tree_block = m->tree_block_size = U32(d + 52);
  for (int k = 0; k < 4; ++k) m->table_size[k] = U32(d + 56 + 4 * k);
  for (int t = 0; t < 7; ++t) m->audio_format[t] = U32(d + 72 + 4 * t);
  // The ring frame is stored after the counted ones, so a ring movie with frame_count 4 holds 5
  // frames.
  uint64_t n = uint64_t(m->frame_count) + (m->ring ? 1 : 0);
  // After the header come n 4-byte size entries, then n type bytes, then the tree block.
  if (104 + 5 * n + tree_block > size) return m->error = "tables past the end", false;

  Bits in(d + 104 + 5 * n, tree_block);
  // Trees are read back to back in this order from the single block stream.
  WordTree* trees[4] = {&m->pattern, &m->colour, &m->full, &m->type};
  for (int k = 0; k < 4; ++k) {
    // Node cap = table bytes / 4, minus 3 entries: 400 gives 97. The 12 written for absent trees
    // gives 0, which is harmless because absent trees build no nodes.
    size_t cap = m->table_size[k] / 4;
    cap = cap >= 3 ? cap - 3 : 0;
    if (!BuildWordTree(in, trees[k], cap)) return m->error = "bad tree " + std::to_string(k), false;
  }

  size_t offset = 104 + 5 * n + tree_block;
  for (uint64_t i = 0; i < n; ++i) {
    Frame f;
    f.offset = offset;
    // The low two bits of a size entry are flags, so 0x107 means 0x104 bytes.
    f.size = U32(d + 104 + 4 * i) & ~3u;
    f.type = d[104 + 4 * n + i];
    if (offset + f.size > size) return m->error = "frame past the end", false;
    size_t end = offset + f.size;
    size_t p = offset;
    // Type bit 0 marks a palette chunk and bits 1..7 mark sound for tracks 0..6, in that order
    // within the frame. Whatever remains is video.
    if (f.type & 1) {
      if (p >= end) return m->error = "palette past the frame", false;
      f.palette = p;
      // A palette chunk's length is its first byte times 4.
      f.palette_bytes = size_t(4) * d[p];
      p += f.palette_bytes;
      if (p > end) return m->error = "palette past the frame", false;
    }
    for (int t = 0; t < 7; ++t) {
      if (!(f.type & (2u << t))) continue;
      if (p + 4 > end) return m->error = "sound chunk past the frame", false;
      f.audio[t] = p;
      f.audio_bytes[t] = U32(d + p);
      // Each sound chunk starts with its own length, which includes that length word, and must fit
      // in the frame.
      if (f.audio_bytes[t] < 4 || f.audio_bytes[t] > end - p)
        return m->error = "sound chunk size", false;
      p += f.audio_bytes[t];
    }
    f.video = p;
    f.video_bytes = end - p;
    m->frames.push_back(f);
    offset = end;
  }
  return true;
}

namespace {

// Index 0..58 gives a run of 1..59; 59..63 give 128..2048, so 61 gives 512.
uint32_t RunLength(uint32_t index) {
  static const uint32_t kLong[5] = {128, 256, 512, 1024, 2048};
  return index < 59 ? index + 1 : kLong[index - 59];
}

}  // namespace

bool DecodeVideo(Movie& m, size_t index, Picture* pic, std::string* error,
                 std::vector<uint8_t>* written) {
  const Frame& f = m.frames[index];
  return DecodeVideoData(m.version, m.pattern, m.colour, m.full, m.type, m.bytes.data() + f.video, f.video_bytes,
                         pic, error, written);
}

// Blocks are 4x4 in row-major order; columns or rows beyond a multiple of 4 are never written.
// Each type word gives the block type (low 2 bits), a run index (bits 2..7) and a fill index (high
// byte). Type 0 takes a two-index colour word and a 16-bit pattern, type 1 takes full colour
// words, type 2 leaves earlier pixels, and type 3 fills with the high byte.
bool DecodeVideoData(int version, WordTree& pattern, WordTree& colour, WordTree& full, WordTree& type_tree,
                     const uint8_t* data, size_t bytes, Picture* pic, std::string* error,
                     std::vector<uint8_t>* written, std::vector<uint16_t>* types) {
  // Marks the pixels set in this frame; type 2 blocks stay 0.
  if (written) written->assign(pic->pixels.size(), 0);
  // Slot history starts afresh in every frame.
  pattern.Reset();
  colour.Reset();
  full.Reset();
  type_tree.Reset();
  Bits in(data, bytes);
  const uint32_t width = pic->width;
  const uint32_t per_row = width / 4;
  const uint32_t total = per_row * (pic->height / 4);
  uint32_t b = 0;
  // Block b, row r lands at x = (b % per_row) * 4 and y = (b / per_row) * 4 + r. At width 40,
  // block 13 row 2 lands at x 12, y 6.
  auto put = [&](uint32_t block, int row, uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3) {
    uint32_t x = (block % per_row) * 4;
    uint32_t y = (block / per_row) * 4 + row;
    uint8_t* out = &pic->pixels[size_t(y) * width + x];
    if (written) std::fill_n(written->begin() + size_t(y) * width + x, 4, 1);
    out[0] = p0;
    out[1] = p1;
    out[2] = p2;
    out[3] = p3;
  };
  auto lo = [](uint16_t v) { return static_cast<uint8_t>(v & 255); };
  auto hi = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  while (b < total) {
    if (!type_tree.present) return *error = "type tree absent", false;
    uint16_t v = DecodeWord(in, type_tree);
    if (types) types->push_back(v);
    int type = v & 3;
    uint32_t run = RunLength((v >> 2) & 63);
    uint8_t extra = static_cast<uint8_t>(v >> 8);
    int mode = 0;  // 0 normal, 1 doubled, 2 paired rows
    // Only version 4 reads mode bits: 1 gives doubled, 01 gives paired rows, 00 gives normal.
    if (type == 1 && version == 4) {
      if (in.Bit()) {
        mode = 1;
      } else if (in.Bit()) {
        mode = 2;
      }
    }
    if ((type == 0 && (!colour.present || !pattern.present)) || (type == 1 && !full.present))
      return *error = "block needs an absent tree", false;
    // A run reaching past the last block is cut off there.
    for (uint32_t k = 0; k < run && b < total; ++k, ++b) {
      if (type == 0) {
        uint16_t c = DecodeWord(in, colour);
        uint16_t p = DecodeWord(in, pattern);
        for (int r = 0; r < 4; ++r) {
          uint8_t px[4];
          // Pattern bit 4r+x picks the high colour byte, so p = 0x0001 makes only pixel 0 of row 0
          // high.
          for (int x = 0; x < 4; ++x) px[x] = ((p >> (4 * r + x)) & 1) ? hi(c) : lo(c);
          put(b, r, px[0], px[1], px[2], px[3]);
        }
      } else if (type == 1) {
        if (mode == 0) {
          for (int r = 0; r < 4; ++r) {
            uint16_t a = DecodeWord(in, full);
            uint16_t bb = DecodeWord(in, full);
            // The second word fills pixels 0-1 and the first fills pixels 2-3.
            put(b, r, lo(bb), hi(bb), lo(a), hi(a));
          }
        } else if (mode == 1) {
          uint16_t a = DecodeWord(in, full);
          uint16_t bb = DecodeWord(in, full);
          // Two words cover the block, each byte filling a 2x2 square.
          put(b, 0, lo(a), lo(a), hi(a), hi(a));
          put(b, 1, lo(a), lo(a), hi(a), hi(a));
          put(b, 2, lo(bb), lo(bb), hi(bb), hi(bb));
          put(b, 3, lo(bb), lo(bb), hi(bb), hi(bb));
        } else {
          for (int pair = 0; pair < 2; ++pair) {
            uint16_t a = DecodeWord(in, full);
            uint16_t bb = DecodeWord(in, full);
            put(b, 2 * pair, lo(bb), hi(bb), lo(a), hi(a));
            put(b, 2 * pair + 1, lo(bb), hi(bb), lo(a), hi(a));
          }
        }
      } else if (type == 3) {
        for (int r = 0; r < 4; ++r) put(b, r, extra, extra, extra, extra);
      }
      // type 2: nothing is written.
    }
    // Overrun is checked once per run, after all its blocks.
    if (in.overrun()) return *error = "video data ran out at block " + std::to_string(b), false;
  }
  return true;
}

// Without a ring the order is 0..count-1 repeated. With a ring, frame 0 appears once and the ring
// frame (number count) leads back to 1: count 3, ring, loops 2 gives 0,1,2,3,1,2. Loops 0 still
// lists frame 0.
std::vector<size_t> PlayOrder(const Movie& m, int loops) {
  std::vector<size_t> order;
  if (m.frame_count == 0) return order;
  size_t shown = size_t(loops) * m.frame_count;
  uint32_t number = 0;
  order.push_back(0);
  while (order.size() < shown) {
    ++number;
    if (number >= m.frame_count) {
      if (m.ring) {
        if (number > m.frame_count) number = 1;
      } else {
        number = 0;
      }
    }
    order.push_back(number);
  }
  return order;
}

// One picture is carried from frame to frame, because type 2 blocks keep earlier pixels. Each
// shown frame records copies of the pixels and palette along with its written mask.
bool PlayMovie(Movie& m, int loops, std::vector<ShownFrame>* shown, std::string* error) {
  Picture pic;
  pic.width = m.width;
  pic.height = m.height;
  pic.pixels.assign(size_t(m.width) * m.height, 0);
  std::vector<size_t> order = PlayOrder(m, loops);
  for (size_t k = 0; k < order.size(); ++k) {
    size_t i = order[k];
    if (i == 0) pic.palette.fill(0);  // after open and at every rewind
    const Frame& f = m.frames[i];
    if (f.palette_bytes &&
        !ApplyPaletteChunk(m.bytes.data() + f.palette, f.palette_bytes, &pic.palette)) {
      *error = "bad palette chunk in frame " + std::to_string(i);
      return false;
    }
    std::string why;
    std::vector<uint8_t> written;
    if (!DecodeVideo(m, i, &pic, &why, &written)) {
      *error = "frame " + std::to_string(i) + ": " + why;
      return false;
    }
    shown->push_back({i, pic.pixels, pic.palette, std::move(written)});
  }
  return true;
}

// ---- Delta sound -------------------------------------------------------------------

bool DeltaDecodeRef(const uint8_t* packed, size_t bytes, uint32_t n, std::vector<uint8_t>* out) {
  out->clear();
  Bits in(packed, bytes);
  // The first bit must be 1; the next two give stereo and 16-bit. There is one byte tree per lane
  // (1, 2 or 4 lanes), each preceded by a bit that is skipped.
  if (in.Bit() == 0) return false;
  bool stereo = in.Bit() == 1;
  bool sixteen = in.Bit() == 1;
  int lanes = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
  ByteTree tree[4];
  for (int l = 0; l < lanes; ++l) {
    in.Bit();  // read, not tested
    if (!BuildByteTree(in, &tree[l])) return false;
  }
  // n counts output bytes.
  if (n == 0) return true;
  uint32_t left = 0, right = 0;  // mono uses left
  // The first sample is stored raw, 16-bit values high byte first and right channel before left.
  if (!sixteen && !stereo) {
    left = in.Raw(8);
  } else if (sixteen && !stereo) {
    uint32_t h = in.Raw(8);
    uint32_t l = in.Raw(8);
    left = h * 256 + l;
  } else if (!sixteen && stereo) {
    right = in.Raw(8);
    left = in.Raw(8);
  } else {
    uint32_t rh = in.Raw(8), rl = in.Raw(8), lh = in.Raw(8), ll = in.Raw(8);
    right = rh * 256 + rl;
    left = lh * 256 + ll;
  }
  auto write = [&]() {
    if (sixteen) {
      out->push_back(left & 255);
      out->push_back(left >> 8);
      if (stereo) {
        out->push_back(right & 255);
        out->push_back(right >> 8);
      }
    } else {
      out->push_back(static_cast<uint8_t>(left));
      if (stereo) out->push_back(static_cast<uint8_t>(right));
    }
  };
  write();
  // Each step adds one decoded byte per lane, wrapping at the sample width: 8-bit 250 + 10 gives
  // 4. In 16-bit, the lanes supply the low byte then the high byte.
  while (out->size() < n) {
    uint32_t d[4] = {0, 0, 0, 0};
    for (int l = 0; l < lanes; ++l) d[l] = DecodeByte(in, tree[l]);
    if (in.overrun()) break;
    if (!sixteen && !stereo) {
      left = (left + d[0]) % 256;
    } else if (sixteen && !stereo) {
      left = (left + d[0] + 256 * d[1]) % 65536;
    } else if (!sixteen && stereo) {
      left = (left + d[0]) % 256;
      right = (right + d[1]) % 256;
    } else {
      left = (left + d[0] + 256 * d[1]) % 65536;
      right = (right + d[2] + 256 * d[3]) % 65536;
    }
    write();
  }
  // Output is cut to n bytes; ok is false if it came up short or overran.
  bool ok = !in.overrun() && out->size() >= n;
  if (out->size() > n) out->resize(n);
  return ok;
}

// ---- Transform sound ---------------------------------------------------------------

double PackedFloat29(uint32_t field) {
  // Bits 0..4 hold the exponent, 5..27 the mantissa, and bit 28 the sign; the value is m *
  // 2^(e-23). So e 23, m 5 gives 5.0, or -5.0 with bit 28 set.
  uint32_t e = field & 31;
  uint32_t m = (field >> 5) & 0x7FFFFF;
  double v = std::ldexp(double(m), int(e) - 23);
  return (field >> 28) & 1 ? -v : v;
}

float GainRef(uint32_t u) {
  // Gain is 10^(0.0664 u) computed in float steps: u 0 gives 1, u 10 gives about 4.61.
  float x = static_cast<float>(u) * 0.664f;
  float t = x * 0.1f;
  return static_cast<float>(std::pow(10.0, double(t)));
}

TransformRef::TransformRef(uint32_t rate, uint32_t channels) {
  // Block length is 512, 1024 or 2048 samples per channel, chosen by rate; the overlap l_ is n/16.
  // 22050 mono gives n 1024, l 64.
  uint32_t base = rate < 22050 ? 512 : rate < 44100 ? 1024 : 2048;
  n_ = base * channels;
  l_ = n_ / 16;
  scale_ = double(1.0f / std::sqrt(float(n_)));
  static const uint32_t kBands[25] = {0,    100,  200,  300,  400,  510,  630,  770,  920,
                                      1080, 1270, 1480, 1720, 2000, 2320, 2700, 3150, 3700,
                                      4400, 5300, 6400, 7700, 9500, 12000, 15500};
  // Band frequencies below h map to bin f*(n/2)/h, and n/2 closes the last band. For 22050 mono, h
  // is 11025, so 100 maps to bin 4, and the 23 bands run up to 9500.
  uint32_t h = (rate * channels + 1) / 2;
  for (uint32_t f : kBands) {
    if (f >= h) break;
    edges_.push_back(uint32_t(uint64_t(f) * (n_ / 2) / h));
  }
  edges_.push_back(n_ / 2);
  tail_.assign(l_, 0);
  cos_.resize(n_);
  sin_.resize(n_);
  const double pi = std::acos(-1.0);
  // Tables cover one period, so index j*k mod n serves every product.
  for (uint32_t m = 0; m < n_; ++m) {
    cos_[m] = std::cos(2 * pi * m / n_);
    sin_[m] = std::sin(2 * pi * m / n_);
  }
}

// A block holds two 29-bit packed floats (DC and Nyquist), an 8-bit gain index per band, then
// coefficients from index 2. Coefficients come in runs of 8, or 8*kRuns[4 bits] when flagged, each
// with a 4-bit width w. Each coefficient is w bits with a sign bit only if nonzero, and w 0 leaves
// the run zero. It returns bytes used rounded up to 32-bit words, or 0 on failure.
size_t TransformRef::DecodeBlock(const uint8_t* data, size_t bytes, std::vector<int16_t>* out) {
  static const uint32_t kRuns[16] = {2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 64};
  const uint32_t n = n_;
  const uint32_t bands = static_cast<uint32_t>(edges_.size() - 1);
  Bits in(data, bytes);
  uint32_t f0 = in.Raw(29);
  uint32_t f1 = in.Raw(29);
  if ((f0 & 31) > 23 || (f1 & 31) > 23) return 0;
  std::vector<uint32_t> gain_index(bands);
  for (uint32_t b = 0; b < bands; ++b) gain_index[b] = in.Raw(8);
  std::vector<int32_t> q(n, 0);
  uint32_t k = 2;
  while (k < n) {
    // Flag 1 with index 14 gives a run of 8*32 = 256.
    uint32_t run = in.Bit() ? 8 * kRuns[in.Raw(4)] : 8;
    uint32_t end = std::min(k + run, n);
    uint32_t w = in.Raw(4);
    if (w != 0) {
      for (uint32_t j = k; j < end; ++j) {
        int32_t mag = static_cast<int32_t>(in.Raw(static_cast<int>(w)));
        if (mag != 0 && in.Bit()) mag = -mag;
        q[j] = mag;
      }
    }
    k = end;
    if (in.overrun()) return 0;
  }
  if (in.overrun()) return 0;
  // 1000 bits used gives 32 words, that is 128 bytes.
  size_t used = (in.BitPosition() + 31) / 32 * 4;

  std::vector<double> re(n / 2 + 1, 0.0), im(n / 2 + 1, 0.0);
  re[0] = PackedFloat29(f0);
  re[n / 2] = PackedFloat29(f1);
  // q[2i] and q[2i+1] are bin i's real and imaginary parts, scaled by their band's gain; q[0] and
  // q[1] stay unused.
  for (uint32_t i = 1; i < n / 2; ++i) {
    uint32_t b = 0;
    while (!(edges_[b] <= i && i < edges_[b + 1])) ++b;
    double g = GainRef(gain_index[b]);
    re[i] = q[2 * i] * g;
    im[i] = q[2 * i + 1] * g;
  }
  std::vector<int32_t> s(n);
  // Direct inverse real DFT: x_j = re0 + (-1)^j re_(n/2) + 2 * sum over k of (re_k cos + im_k
  // sin).
  for (uint32_t j = 0; j < n; ++j) {
    double sum = 0;
    for (uint32_t kk = 1; kk < n / 2; ++kk) {
      uint32_t m = static_cast<uint32_t>((uint64_t(j) * kk) % n);
      sum += re[kk] * cos_[m] + im[kk] * sin_[m];
    }
    double x = re[0] + ((j & 1) ? -re[n / 2] : re[n / 2]) + 2 * sum;
    // std::nearbyint follows the current floating-point rounding mode.
    double v = std::nearbyint(x * scale_);  // the default mode rounds halves to even
    if (v < -32768) v = -32768;
    if (v > 32767) v = 32767;
    s[j] = static_cast<int32_t>(v);
  }
  // Rounds toward minus infinity: -7 / 2 gives -4.
  auto floor_div = [](int64_t a, int64_t d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
  if (first_) {
    first_ = false;
  } else {
    // The first l_ samples blend the previous tail, weight (l-i)/l, with this block, weight i/l,
    // each term floored separately. At l 64 and i 16 that is 48/64 tail plus 16/64 new.
    for (uint32_t i = 0; i < l_; ++i) {
      s[i] = static_cast<int32_t>(floor_div(int64_t(tail_[i]) * (l_ - i), l_) +
                                  floor_div(int64_t(s[i]) * i, l_));
    }
  }
  // The last l_ samples are held back for the next block, so each call emits n - l_ samples.
  for (uint32_t i = 0; i < l_; ++i) tail_[i] = static_cast<int16_t>(s[n - l_ + i]);
  for (uint32_t i = 0; i < n - l_; ++i) out->push_back(static_cast<int16_t>(s[i]));
  return used;
}

TrackRef::TrackRef(uint32_t format) : format_(format) {
  // Transform coding needs format bits 31 and 27; the low 24 bits give the rate and bit 28 gives
  // two channels.
  if ((format >> 31) & 1 && (format >> 27) & 1)
    transform_ = std::make_unique<TransformRef>(format & 0xFFFFFF, (format >> 28) & 1 ? 2 : 1);
}

// Transform output is always 16-bit.
bool TrackRef::sixteen() const { return transform_ || ((format_ >> 29) & 1); }
bool TrackRef::stereo() const { return (format_ >> 28) & 1; }

// The first word is the chunk length, clipped to bytes. With bit 31 clear the body is raw and
// copied after that word. Otherwise the second word gives the expected output bytes n, and the
// rest is delta or transform data.
void TrackRef::Chunk(const uint8_t* chunk, size_t bytes, std::vector<uint8_t>* out) {
  if (bytes < 4) return;
  size_t len = std::min<size_t>(U32(chunk), bytes);
  if (!((format_ >> 31) & 1)) {
    out->insert(out->end(), chunk + 4, chunk + len);
    return;
  }
  if (len < 8) return;
  uint32_t n = U32(chunk + 4);
  const uint8_t* data = chunk + 8;
  size_t data_bytes = len - 8;
  if (transform_) {
    uint64_t produced = 0;
    size_t p = 0;
    // Whole blocks are appended until n bytes are reached or a block fails, so output may exceed
    // n.
    while (produced < n) {
      std::vector<int16_t> samples;
      size_t used = transform_->DecodeBlock(data + p, data_bytes - p, &samples);
      if (used == 0) break;
      for (int16_t v : samples) {
        out->push_back(static_cast<uint16_t>(v) & 255);
        out->push_back(static_cast<uint16_t>(v) >> 8);
      }
      // Two bytes per sample.
      produced += 2 * samples.size();
      p += used;
    }
    return;
  }
  std::vector<uint8_t> samples;
  DeltaDecodeRef(data, data_bytes, n, &samples);
  // Delta output short of n bytes is padded with 0 for 16-bit or 0x80 for 8-bit.
  samples.resize(n, sixteen() ? 0 : 0x80);
  out->insert(out->end(), samples.begin(), samples.end());
}

}  // namespace ref
