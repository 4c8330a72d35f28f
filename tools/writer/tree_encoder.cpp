#include "writer/tree_encoder.h"

#include <algorithm>
#include <array>
#include <functional>
#include <queue>
#include <system_error>
#include <thread>
#include <tuple>

namespace vexw {
namespace {

constexpr uint32_t kSlotSymbol = 65536;  // word-tree symbols 65536 + k stand for slot k
constexpr size_t kWordSymbols = 65536 + 3;

// Huffman depths for the used symbols (all counts > 0), by the heap: merge the two
// lightest nodes, the lower node number first among equal weights (symbols are
// numbered in order, merged nodes after them in the order they are made). The
// reference for HuffmanDepths.
std::vector<int> HuffmanDepthsPlain(const std::vector<uint64_t>& weights) {
  const size_t n = weights.size();
  std::vector<int> parent(2 * n, -1);
  using Item = std::tuple<uint64_t, size_t>;  // weight, node; node order breaks ties
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  for (size_t i = 0; i < n; ++i) queue.emplace(weights[i], i);
  size_t next = n;
  while (queue.size() > 1) {
    auto [wa, a] = queue.top();
    queue.pop();
    auto [wb, b] = queue.top();
    queue.pop();
    parent[a] = parent[b] = static_cast<int>(next);
    queue.emplace(wa + wb, next++);
  }
  std::vector<int> depth(next, 0);
  for (size_t i = next - 1; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  depth.resize(n);
  return depth;
}

// The same merges in linear time after a sort: merged nodes are made in order
// of non-decreasing weight, so the lightest node is always at the front of
// either the sorted symbols or the merged nodes. Symbols win ties, as their
// node numbers are below every merged node's, and both queues are in node
// order among equal weights, so every merge pairs the nodes the heap pairs.
std::vector<int> HuffmanDepths(const std::vector<uint64_t>& weights) {
  const size_t n = weights.size();
  // Symbols by weight, in symbol order among equals: a stable radix sort
  // over the bits the heaviest weight has, 11 at a time.
  std::vector<uint32_t> order(n), sorted(n);
  for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
  const uint64_t heaviest = *std::max_element(weights.begin(), weights.end());
  for (int shift = 0; shift < 64 && (heaviest >> shift) != 0; shift += 11) {
    std::array<uint32_t, 2049> start{};
    for (uint32_t i : order) ++start[((weights[i] >> shift) & 2047) + 1];
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (uint32_t i : order) sorted[start[(weights[i] >> shift) & 2047]++] = i;
    order.swap(sorted);
  }
  std::vector<uint64_t> merged;  // weight of node n + i
  merged.reserve(n);
  std::vector<int> parent(2 * n, -1);
  size_t leaf = 0, inner = 0;
  auto take = [&](uint64_t* weight) -> size_t {
    if (leaf < n && (inner == merged.size() || weights[order[leaf]] <= merged[inner])) {
      *weight = weights[order[leaf]];
      return order[leaf++];
    }
    *weight = merged[inner];
    return n + inner++;
  };
  size_t next = n;
  while (next + 1 < 2 * n) {
    uint64_t wa, wb;
    const size_t a = take(&wa), b = take(&wb);
    parent[a] = parent[b] = static_cast<int>(next++);
    merged.push_back(wa + wb);
  }
  std::vector<int> depth(next, 0);
  for (size_t i = next - 1; i-- > 0;) depth[i] = depth[parent[i]] + 1;
  depth.resize(n);
  return depth;
}

std::vector<SymbolLength> Lengths(const std::vector<uint64_t>& counts, int max_length, bool plain) {
  std::vector<uint32_t> symbols;
  std::vector<uint64_t> weights;
  for (size_t s = 0; s < counts.size(); ++s) {
    if (counts[s] == 0) continue;
    symbols.push_back(static_cast<uint32_t>(s));
    weights.push_back(counts[s]);
  }
  std::vector<SymbolLength> out;
  if (symbols.empty()) return out;
  if (symbols.size() == 1) return {{symbols[0], 0}};
  int needed = 0;
  while ((size_t{1} << needed) < symbols.size()) ++needed;
  max_length = std::max(max_length, needed);
  // Flattening the weights until the depth fits costs a little optimality and
  // always terminates: equal weights give a balanced tree.
  for (;;) {
    std::vector<int> depth = plain ? HuffmanDepthsPlain(weights) : HuffmanDepths(weights);
    if (*std::max_element(depth.begin(), depth.end()) <= max_length) {
      out.reserve(symbols.size());
      for (size_t i = 0; i < symbols.size(); ++i) out.push_back({symbols[i], depth[i]});
      return out;
    }
    for (uint64_t& w : weights) w = (w >> 1) | 1;
  }
}

}  // namespace

std::vector<SymbolLength> HuffmanLengths(const std::vector<uint64_t>& counts, int max_length) {
  return Lengths(counts, max_length, false);
}

std::vector<SymbolLength> HuffmanLengthsPlain(const std::vector<uint64_t>& counts, int max_length) {
  return Lengths(counts, max_length, true);
}

// ---------------------------------------------------------------------------
// CodeTree

CodeTree::CodeTree() {
  nodes_.resize(1);
  nodes_[0].leaf = 0;
  leaves_.push_back({0, 0, 0});
}

bool CodeTree::Insert(uint32_t symbol, uint64_t code, int length) {
  int node = 0;
  for (int i = 0; i < length; ++i) {
    if (nodes_[node].leaf >= 0) return false;  // a shorter code is a prefix of this one
    const int bit = static_cast<int>((code >> i) & 1);
    if (nodes_[node].child[bit] < 0) {
      nodes_[node].child[bit] = static_cast<int>(nodes_.size());
      nodes_.emplace_back();
    }
    node = nodes_[node].child[bit];
  }
  if (nodes_[node].leaf >= 0 || nodes_[node].child[0] >= 0 || nodes_[node].child[1] >= 0)
    return false;
  nodes_[node].leaf = static_cast<int>(leaves_.size());
  leaves_.push_back({symbol, code, length});
  return true;
}

bool CodeTree::Finish() {
  // Renumber leaves in pre-order so Leaves() matches the serialised order.
  std::vector<Leaf> ordered;
  std::vector<int> stack{0};
  while (!stack.empty()) {
    Node& n = nodes_[stack.back()];
    stack.pop_back();
    if (n.leaf >= 0) {
      ordered.push_back(leaves_[n.leaf]);
      n.leaf = static_cast<int>(ordered.size() - 1);
    } else {
      if (n.child[0] < 0 || n.child[1] < 0) return false;  // incomplete tree
      stack.push_back(n.child[1]);
      stack.push_back(n.child[0]);
    }
  }
  leaves_ = std::move(ordered);
  return true;
}

bool CodeTree::FromLengths(const std::vector<SymbolLength>& lengths, CodeTree* out) {
  CodeTree t;
  t.nodes_.assign(1, Node{});
  t.leaves_.clear();
  if (lengths.empty()) return false;
  std::vector<SymbolLength> sorted = lengths;
  std::sort(sorted.begin(), sorted.end(), [](const SymbolLength& a, const SymbolLength& b) {
    return std::tie(a.length, a.symbol) < std::tie(b.length, b.symbol);
  });
  if (sorted.back().length > 64 || sorted.front().length < 0) return false;
  if (sorted.size() == 1 && sorted[0].length != 0) return false;
  // Canonical codes, most significant bit first along the path from the root.
  uint64_t code = 0;
  int prev = sorted.front().length;
  for (size_t i = 0; i < sorted.size(); ++i) {
    const int len = sorted[i].length;
    if (i > 0) {
      ++code;
      code <<= (len - prev);
    }
    prev = len;
    if (len < 64 && (code >> len) != 0) return false;  // over-full code space
    uint64_t path = 0;
    for (int b = 0; b < len; ++b) path |= ((code >> (len - 1 - b)) & 1) << b;
    if (!t.Insert(sorted[i].symbol, path, len)) return false;
  }
  if (!t.Finish()) return false;
  *out = std::move(t);
  return true;
}

bool CodeTree::FromCodes(const std::vector<std::pair<uint32_t, std::string>>& leaves,
                         CodeTree* out) {
  CodeTree t;
  t.nodes_.assign(1, Node{});
  t.leaves_.clear();
  if (leaves.empty()) return false;
  for (const auto& [symbol, bits] : leaves) {
    if (bits.size() > 64) return false;
    uint64_t path = 0;
    for (size_t b = 0; b < bits.size(); ++b) {
      if (bits[b] != '0' && bits[b] != '1') return false;
      if (bits[b] == '1') path |= uint64_t{1} << b;
    }
    if (!t.Insert(symbol, path, static_cast<int>(bits.size()))) return false;
  }
  if (!t.Finish()) return false;
  *out = std::move(t);
  return true;
}

// ---------------------------------------------------------------------------
// ByteTreeEncoder

ByteTreeEncoder ByteTreeEncoder::FromCounts(const std::vector<uint64_t>& counts, int max_length, bool plain) {
  ByteTreeEncoder e;
  std::vector<uint64_t> c(256, 0);
  for (size_t i = 0; i < 256 && i < counts.size(); ++i) c[i] = counts[i];
  const std::vector<SymbolLength> lengths = Lengths(c, max_length, plain);
  if (!lengths.empty()) CodeTree::FromLengths(lengths, &e.tree_);
  e.Index();
  return e;
}

bool ByteTreeEncoder::FromTree(const CodeTree& tree, ByteTreeEncoder* out) {
  for (const CodeTree::Leaf& leaf : tree.Leaves())
    if (leaf.symbol > 255) return false;
  out->tree_ = tree;
  out->Index();
  return true;
}

void ByteTreeEncoder::Index() {
  best_.fill(-1);
  const auto& leaves = tree_.Leaves();
  for (size_t i = 0; i < leaves.size(); ++i) {
    int& b = best_[leaves[i].symbol & 255];
    if (b < 0 || leaves[i].length < leaves[b].length) b = static_cast<int>(i);
  }
}

void ByteTreeEncoder::Write(BitWriter& out) const {
  const auto& leaves = tree_.Leaves();
  tree_.WriteShape(out, [&](int leaf) { out.PutBits(leaves[leaf].symbol, 8); });
  out.PutBit(0);
}

bool ByteTreeEncoder::Encode(BitWriter& out, uint8_t value) const {
  if (best_[value] < 0) return false;
  const CodeTree::Leaf& leaf = tree_.Leaves()[best_[value]];
  out.PutBits(leaf.code, leaf.length);
  return true;
}

// ---------------------------------------------------------------------------
// WordTreeEncoder

WordTreeEncoder::WordTreeEncoder() = default;

bool WordTreeEncoder::FromParts(const CodeTree& leaves, std::array<uint16_t, 3> escapes,
                                const std::optional<ByteTreeEncoder>& low,
                                const std::optional<ByteTreeEncoder>& high,
                                WordTreeEncoder* out, std::string* error) {
  WordTreeEncoder e;
  e.present_ = true;
  e.low_ = low;
  e.high_ = high;
  e.escapes_ = escapes;
  e.tree_ = leaves;
  if (!e.Index(error)) return false;
  *out = std::move(e);
  return true;
}

bool WordTreeEncoder::Index(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const auto& leaves = tree_.Leaves();
  info_.assign(leaves.size(), LeafInfo{-1, 0});
  slot_leaf_ = {-1, -1, -1};
  plain_best_.assign(65536, -1);
  for (size_t i = 0; i < leaves.size(); ++i) {
    const uint32_t value = leaves[i].symbol;
    if (value > 0xFFFF) return fail("leaf value above 16 bits");
    const uint8_t lo = value & 255, hi = value >> 8;
    if (low_ ? !low_->Has(lo) : lo != 0) return fail("leaf low byte cannot be coded");
    if (high_ ? !high_->Has(hi) : hi != 0) return fail("leaf high byte cannot be coded");
    int slot = -1;
    for (int k = 0; k < 3 && slot < 0; ++k)
      if (value == escapes_[k]) slot = k;
    if (slot >= 0) {
      // An earlier leaf of the same escape value loses the slot and produces 0.
      if (slot_leaf_[slot] >= 0) info_[slot_leaf_[slot]] = LeafInfo{-1, 0};
      slot_leaf_[slot] = static_cast<int>(i);
      info_[i] = LeafInfo{slot, 0};
    } else {
      info_[i] = LeafInfo{-1, static_cast<uint16_t>(value)};
    }
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    if (info_[i].slot >= 0) continue;
    int32_t& best = plain_best_[info_[i].value];
    if (best < 0 || leaves[i].length < leaves[best].length) best = static_cast<int32_t>(i);
  }
  // Codes packed per value for Encode, when every code is short enough.
  packed_.clear();
  packed_slot_ = {kNoCode, kNoCode, kNoCode};
  const bool short_codes = std::all_of(leaves.begin(), leaves.end(), [](const CodeTree::Leaf& l) {
    return l.length <= kPackedLengthMax;
  });
  if (short_codes) {
    auto pack = [&](int leaf) {
      return leaf < 0 ? kNoCode : static_cast<uint32_t>(leaves[leaf].code) << 5 | static_cast<uint32_t>(leaves[leaf].length);
    };
    packed_.resize(65536);
    for (size_t v = 0; v < 65536; ++v) packed_[v] = pack(plain_best_[v]);
    for (int k = 0; k < 3; ++k) packed_slot_[k] = pack(slot_leaf_[k]);
  }
  slots_ = {0, 0, 0};
  return true;
}

void WordTreeEncoder::Write(BitWriter& out) const {
  if (!present_) {
    out.PutBit(0);
    return;
  }
  out.PutBit(1);
  out.PutBit(low_ ? 1 : 0);
  if (low_) low_->Write(out);
  out.PutBit(high_ ? 1 : 0);
  if (high_) high_->Write(out);
  for (uint16_t esc : escapes_) out.PutBits(esc, 16);
  const auto& leaves = tree_.Leaves();
  tree_.WriteShape(out, [&](int leaf) {
    const uint32_t value = leaves[leaf].symbol;
    if (low_) low_->Encode(out, value & 255);
    if (high_) high_->Encode(out, value >> 8);
  });
  out.PutBit(0);
}

int WordTreeEncoder::Cost(uint16_t value) const {
  const int leaf = BestLeaf(value, slots_);
  return leaf < 0 ? -1 : tree_.Leaves()[leaf].length;
}

void WordTreeEncoder::MarkStoredValues(std::vector<bool>* used) const {
  if (!present_) return;
  used->resize(65536, false);
  for (const LeafInfo& leaf : info_) (*used)[leaf.slot >= 0 ? 0 : leaf.value] = true;
}



namespace {

// One value to code, with the slots that hold it at that moment (bit k = slot k).
struct Occurrence {
  uint16_t value;
  uint8_t slots;
};

// Occurrences of one value with one set of slots, and how many there are.
struct Group {
  uint16_t value;
  uint8_t slots;
  uint64_t count;
};

std::vector<int> LengthTable(const std::vector<uint64_t>& counts, int max_length, bool plain) {
  std::vector<int> len(kWordSymbols, -1);
  for (const SymbolLength& s : Lengths(counts, max_length, plain)) len[s.symbol] = s.length;
  return len;
}

// Cheapest available symbol for an occurrence under the given lengths, and
// its length (-1 when there is none).
uint32_t CheapestSymbol(uint16_t value, uint8_t slots, const std::vector<int>& len, int* length) {
  uint32_t best = value;
  int best_len = len[value];
  for (int k = 0; k < 3; ++k) {
    if (!(slots & (1 << k))) continue;
    const int l = len[kSlotSymbol + k];
    if (l >= 0 && (best_len < 0 || l < best_len)) {
      best = kSlotSymbol + k;
      best_len = l;
    }
  }
  *length = best_len;
  return best;
}

uint32_t CheapestSymbol(const Occurrence& o, const std::vector<int>& len, uint64_t* bits) {
  int length;
  const uint32_t best = CheapestSymbol(o.value, o.slots, len, &length);
  *bits += static_cast<uint64_t>(length);
  return best;
}

// The same over a group: the sums come out as over its occurrences one by one
// (an impossible symbol's -1 included, as unsigned arithmetic adds it).
uint32_t CheapestSymbol(const Group& g, const std::vector<int>& len, uint64_t* bits) {
  int length;
  const uint32_t best = CheapestSymbol(g.value, g.slots, len, &length);
  *bits += g.count * static_cast<uint64_t>(length);
  return best;
}

uint64_t Weight(const Occurrence&) { return 1; }
uint64_t Weight(const Group& g) { return g.count; }

// The occurrences of one frame's values, with the slots a reader holds at each.
template <typename F>
void WalkFrame(const uint16_t* values, size_t count, bool use_recent_values, F f) {
  std::array<uint16_t, 3> slots{0, 0, 0};
  for (size_t i = 0; i < count; ++i) {
    const uint16_t v = values[i];
    uint8_t mask = 0;
    for (int k = 0; k < 3; ++k)
      if (slots[k] == v) mask |= static_cast<uint8_t>(1 << k);
    f(v, use_recent_values ? mask : uint8_t{0});
    if (v != slots[0]) slots = {v, slots[0], slots[1]};
  }
}

// The same over the sequence, frame by frame.
template <typename F>
void WalkOccurrences(const WordSequence& frames, bool use_recent_values, F f) {
  for (const auto& frame : frames) WalkFrame(frame.data(), frame.size(), use_recent_values, f);
}

}  // namespace

// Whether a value goes through a slot changes the code lengths, which change what
// is cheapest: start from two assignments and settle each by a few rounds. `items`
// are single occurrences (the plain way) or groups of equal ones; only the sums
// over them matter, so both give the same tree.
template <typename Item>
WordTreeEncoder WordTreeEncoder::BuildFrom(const std::vector<Item>& items, const WordTreeOptions& options,
                                           bool plain) {
  std::vector<std::vector<uint64_t>> starts;
  {
    std::vector<uint64_t> by_value(kWordSymbols, 0), recent(kWordSymbols, 0);
    for (const Item& o : items) {
      by_value[o.value] += Weight(o);
      if (o.slots)
        recent[kSlotSymbol + (o.slots & 1 ? 0 : o.slots & 2 ? 1 : 2)] += Weight(o);
      else
        recent[o.value] += Weight(o);
    }
    starts.push_back(std::move(by_value));
    if (options.use_recent_values) starts.push_back(std::move(recent));
  }

  // One start settled and built: the tree and its bits (tree included), or
  // nothing when its slots cannot be given escape values.
  struct Built {
    std::optional<WordTreeEncoder> tree;
    uint64_t total = 0;
  };
  auto settle = [&](std::vector<uint64_t>& counts, Built* out) {
    uint64_t bits = 0;
    std::vector<int> len = LengthTable(counts, options.max_code_length, plain);
    for (const Item& o : items) CheapestSymbol(o, len, &bits);
    for (int round = 0; round < 4; ++round) {
      std::vector<uint64_t> next(kWordSymbols, 0);
      uint64_t ignored = 0;
      for (const Item& o : items) next[CheapestSymbol(o, len, &ignored)] += Weight(o);
      std::vector<int> next_len = LengthTable(next, options.max_code_length, plain);
      uint64_t next_bits = 0;
      for (const Item& o : items) CheapestSymbol(o, next_len, &next_bits);
      if (next_bits >= bits) break;
      counts = std::move(next);
      len = std::move(next_len);
      bits = next_bits;
    }

    // Escape values: a used slot needs a leaf whose value no plain leaf has; taking
    // its bytes from values already present keeps the byte trees small. An unused
    // escape must match no leaf at all.
    std::vector<SymbolLength> lengths = Lengths(counts, options.max_code_length, plain);
    std::vector<bool> taken(65536, false);
    std::array<bool, 256> lo_seen{}, hi_seen{};
    std::array<bool, 3> used{};
    for (const SymbolLength& s : lengths) {
      if (s.symbol >= kSlotSymbol) {
        used[s.symbol - kSlotSymbol] = true;
        continue;
      }
      taken[s.symbol] = true;
      lo_seen[s.symbol & 255] = hi_seen[s.symbol >> 8] = true;
    }
    std::array<uint16_t, 3> escapes{};
    bool fits = true;
    for (int pass = 0; pass < 2; ++pass) {
      for (int k = 0; k < 3; ++k) {
        if (used[k] != (pass == 0)) continue;
        int pick = -1, pick_score = 3;
        for (int v = 0; v < 65536 && pick_score > 0; ++v) {
          if (taken[v]) continue;
          const int score = used[k] ? !lo_seen[v & 255] + !hi_seen[v >> 8] : 0;
          if (score < pick_score) pick = v, pick_score = score;
        }
        if (pick < 0) {
          // Every value is a leaf already. Unused escapes then have to land on a
          // leaf (which turns it into a slot; Encode refuses what it loses); a
          // candidate that needs a slot leaf cannot be built at all.
          if (used[k]) fits = false;
          pick = 0;
        }
        escapes[k] = static_cast<uint16_t>(pick);
        if (used[k]) {
          taken[pick] = true;  // unused escapes may share one free value
          lo_seen[pick & 255] = hi_seen[pick >> 8] = true;
        }
      }
    }
    if (!fits) return;
    std::vector<uint64_t> lo_counts(256, 0), hi_counts(256, 0);
    for (SymbolLength& s : lengths) {
      if (s.symbol >= kSlotSymbol) s.symbol = escapes[s.symbol - kSlotSymbol];
      ++lo_counts[s.symbol & 255];
      ++hi_counts[s.symbol >> 8];
    }
    WordTreeEncoder e;
    e.present_ = true;
    e.escapes_ = escapes;
    e.low_ = ByteTreeEncoder::FromCounts(lo_counts, 16, plain);
    e.high_ = ByteTreeEncoder::FromCounts(hi_counts, 16, plain);
    CodeTree::FromLengths(lengths, &e.tree_);
    e.Index(nullptr);
    BitWriter tree_bits;
    e.Write(tree_bits);
    out->total = bits + tree_bits.BitCount();
    out->tree = std::move(e);
  };
  // The starts are independent: the fast way settles the second on a thread
  // of its own. The first start wins a tie either way.
  std::vector<Built> built(starts.size());
  std::thread second;
  if (!plain && starts.size() == 2) {
    try {
      second = std::thread(settle, std::ref(starts[1]), &built[1]);
    } catch (const std::system_error&) {
    }
  }
  settle(starts[0], &built[0]);
  if (second.joinable()) second.join();
  else if (starts.size() == 2) settle(starts[1], &built[1]);
  std::optional<WordTreeEncoder> best;
  uint64_t best_bits = 0;
  for (Built& b : built) {
    if (!b.tree || (best && b.total >= best_bits)) continue;
    best = std::move(b.tree);
    best_bits = b.total;
  }
  return std::move(*best);
}

WordStats::WordStats(const WordTreeOptions& options)
    : use_recent_values_(options.use_recent_values), plain_(options.plain) {}

void WordStats::AddFrame(const uint16_t* values, size_t count) {
  if (plain_) {
    frames_.emplace_back(values, values + count);
    any_ = any_ || count > 0;
    return;
  }
  if (count == 0) return;
  if (count_.empty()) count_.assign(size_t{65536} << 3, 0);
  any_ = true;
  WalkFrame(values, count, use_recent_values_, [&](uint16_t v, uint8_t mask) { ++count_[size_t{v} << 3 | mask]; });
}

void WordStats::AddOccurrences(std::vector<uint64_t>* per_value) const {
  per_value->resize(65536, 0);
  if (plain_) {
    for (const auto& frame : frames_)
      for (uint16_t v : frame) ++(*per_value)[v];
    return;
  }
  for (size_t i = 0; i < count_.size(); ++i) (*per_value)[i >> 3] += count_[i];
}

WordTreeEncoder WordTreeEncoder::Build(const WordSequence& frames, const WordTreeOptions& options) {
  WordStats stats(options);
  for (const auto& frame : frames) stats.AddFrame(frame);
  return FromStats(stats, options);
}

WordTreeEncoder WordTreeEncoder::FromStats(const WordStats& stats, const WordTreeOptions& options) {
  if (stats.plain_) return BuildPlain(stats.frames_, options);
  // Equal occurrences (value and slots) count alike in every round, so each
  // round walks the distinct ones once instead of the whole sequence.
  if (!stats.any_) return Absent();
  std::vector<Group> groups;
  for (size_t i = 0; i < stats.count_.size(); ++i)
    if (stats.count_[i])
      groups.push_back({static_cast<uint16_t>(i >> 3), static_cast<uint8_t>(i & 7), stats.count_[i]});
  return BuildFrom(groups, options, false);
}

WordTreeEncoder WordTreeEncoder::BuildPlain(const WordSequence& frames, const WordTreeOptions& options) {
  std::vector<Occurrence> occ;
  WalkOccurrences(frames, options.use_recent_values, [&](uint16_t v, uint8_t mask) { occ.push_back({v, mask}); });
  if (occ.empty()) return Absent();
  return BuildFrom(occ, options, true);
}

}  // namespace vexw
