#include "encoder/encode_movie.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <deque>
#include <memory>

#include "common/fail.h"
#include "encoder/encode_spill.h"
#include "writer/audio_encoder.h"
#include "writer/transform_encoder.h"

namespace vexenc {
namespace {

using vextools::Fail;

// Values each word tree will be asked for, as the writer splits the runs.
struct TreeValues {
  std::unique_ptr<std::bitset<65536>> pattern{new std::bitset<65536>}, colour{new std::bitset<65536>},
      type{new std::bitset<65536>};
  std::vector<uint32_t> full_count = std::vector<uint32_t>(65536, 0);

  void Add(const vexw::FlatRuns& runs) {
    for (const vexw::FlatRun& run : runs.runs) {
      vexw::ForEachRunPiece(run.length, [&](uint32_t len) {
        const uint32_t extra = run.type == vexw::BlockType::kSolid ? run.colour : 0;
        type->set(static_cast<uint32_t>(run.type) | (vexw::RunIndex(len) << 2) | (extra << 8));
      });
    }
    for (const vexw::MonoBlock& m : runs.mono) {
      colour->set(m.colours);
      pattern->set(m.pattern);
    }
    for (uint16_t v : runs.full) ++full_count[v];
  }

  // The same from the trees' own statistics, when they were counted.
  void From(const vexw::VideoTreeCounter& counter) {
    std::vector<uint64_t> types, colours, patterns, full;
    counter.Occurrences(&types, &colours, &patterns, &full);
    for (uint32_t v = 0; v < 65536; ++v) {
      type->set(v, types[v] != 0);
      colour->set(v, colours[v] != 0);
      pattern->set(v, patterns[v] != 0);
      full_count[v] = static_cast<uint32_t>(std::min<uint64_t>(full[v], UINT32_MAX));
    }
  }

  // The reader picks as branch marker the smallest value that no leaf holds;
  // recent-value leaves count as 0, so 0 is never safe to count on. A movie
  // that needs every other value has none.
  bool LeavesAMarker() const {
    for (uint32_t v = 1; v < 65536; ++v)
      if (!(*pattern)[v] && !(*colour)[v] && !(*type)[v] && full_count[v] == 0) return true;
    return false;
  }

  // The rarest FullTree value that no other tree needs, or -1.
  int RarestFullOnly() const {
    int pick = -1;
    for (uint32_t v = 1; v < 65536; ++v) {
      if (!full_count[v] || (*pattern)[v] || (*colour)[v] || (*type)[v]) continue;
      if (pick < 0 || full_count[v] < full_count[pick]) pick = static_cast<int>(v);
    }
    return pick;
  }
};

uint32_t BytesPerSecond(const SoundTrack& t) { return t.rate * (t.stereo ? 2 : 1) * (t.sixteen_bit ? 2 : 1); }

// Frame i's sound reaches the lead plus what is due after i + 1 frame
// periods, in whole units of `unit` bytes (sample frames, or transform
// blocks); the last frame takes the rest. Returns the end of each frame's
// share, in units.
std::vector<uint64_t> FrameEnds(uint64_t total_units, uint32_t unit, uint32_t lead, uint32_t bytes_per_second,
                                uint32_t period, size_t frames) {
  std::vector<uint64_t> ends(frames);
  for (size_t i = 0; i < frames; ++i) {
    const uint64_t due = lead + uint64_t{bytes_per_second} * period * (i + 1) / 100000;
    ends[i] = i + 1 == frames ? total_units : std::min(total_units, (due + unit - 1) / unit);
    if (i > 0) ends[i] = std::max(ends[i], ends[i - 1]);
  }
  return ends;
}

// One track's chunk bodies, made frame by frame as the writer asks for them,
// so that no more of the sound than a frame's share is in memory at once.
class TrackChunker {
 public:
  TrackChunker(const SoundTrack& t, uint32_t period, size_t frames)
      : track_(t), carried_(t, period, frames), frame_bytes_(vexw::SampleFrameBytes(t.stereo, t.sixteen_bit)) {
    const bool packed = t.codec != SoundCodec::kRaw;
    const bool transform = t.codec == SoundCodec::kTransform;
    format_ = vexw::AudioFormatWord(t.rate, t.stereo, t.sixteen_bit, packed, transform);
    const uint32_t bps = BytesPerSecond(t);
    lead_ = TrackLead(t, period);
    if (transform) {
      encoder_.reset(new vexw::TransformEncoder(t.rate, t.stereo ? 2 : 1));
      // Block k starts at sample k x hop and takes what is left, up to N.
      const uint64_t samples = carried_.size() / 2, hop = encoder_->hop();
      ends_ = FrameEnds((samples + hop - 1) / hop, 2 * encoder_->hop(), lead_, bps, period, frames);
    } else {
      ends_ = FrameEnds(carried_.size() / frame_bytes_, frame_bytes_, lead_, bps, period, frames);
    }
  }
  uint32_t format() const { return format_; }
  uint32_t lead() const { return lead_; }

  // Frame i's chunk body (none when the sound already sent reaches past it).
  bool Chunk(size_t i, std::optional<std::vector<uint8_t>>* out, std::string* why) {
    out->reset();
    const uint64_t from = i ? ends_[i - 1] : 0, to = ends_[i];
    if (from == to) return true;
    if (encoder_) {
      const uint64_t samples = carried_.size() / 2, hop = encoder_->hop(), n = encoder_->block_size();
      std::vector<uint8_t> packed, bytes;
      std::vector<int16_t> block;
      for (uint64_t b = from; b < to; ++b) {
        const uint64_t start = b * hop, count = std::min<uint64_t>(samples - start, n);
        bytes.resize(static_cast<size_t>(2 * count));
        if (!carried_.Read(2 * start, bytes.data(), bytes.size(), why)) return false;
        block.resize(static_cast<size_t>(count));
        for (size_t k = 0; k < block.size(); ++k)
          block[k] = static_cast<int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
        const std::vector<uint8_t> coded = encoder_->EncodeBlock(block.data(), block.size());
        packed.insert(packed.end(), coded.begin(), coded.end());
      }
      *out = vexw::PackedAudioBody(static_cast<uint32_t>((to - from) * 2 * hop), packed);
      return true;
    }
    std::vector<uint8_t> piece(static_cast<size_t>((to - from) * frame_bytes_));
    if (!carried_.Read(from * frame_bytes_, piece.data(), piece.size(), why)) return false;
    if (track_.codec == SoundCodec::kRaw) {
      *out = vexw::RawAudioBody(piece);
      return true;
    }
    std::vector<uint8_t> body;
    if (!vexw::DeltaAudioBody(piece, track_.stereo, track_.sixteen_bit, &body))
      return Fail(why, "sound is not a whole number of sample frames");
    *out = std::move(body);
    return true;
  }

 private:
  const SoundTrack& track_;
  CarriedSound carried_;
  uint32_t frame_bytes_;
  uint32_t format_ = 0, lead_ = 0;
  std::unique_ptr<vexw::TransformEncoder> encoder_;
  std::vector<uint64_t> ends_;  // per frame, the end of its share in sample frames or blocks
};

}  // namespace

const char* SoundCodecName(SoundCodec codec) {
  switch (codec) {
    case SoundCodec::kRaw: return "raw";
    case SoundCodec::kDelta: return "delta";
    default: return "transform";
  }
}

bool SoundTrack::Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const {
  if (spool) return spool->Read(at, out, size, why);
  if (at > pcm.size() || size > pcm.size() - at) return Fail(why, "the sound has no such samples");
  std::copy(pcm.begin() + static_cast<ptrdiff_t>(at), pcm.begin() + static_cast<ptrdiff_t>(at + size), out);
  return true;
}

CarriedSound::CarriedSound(const SoundTrack& t, uint32_t period, size_t frames) : track_(t) {
  const int frame_bytes = vexw::SampleFrameBytes(t.stereo, t.sixteen_bit);
  const uint64_t sample_frames = uint64_t{t.rate} * period * frames / 100000;
  // A lead that is not a whole number of sample frames carries the whole ones.
  size_ = sample_frames * frame_bytes + TrackLead(t, period) / frame_bytes * frame_bytes;
  const uint64_t whole = t.bytes() - t.bytes() % frame_bytes;  // a torn last sample frame is dropped
  taken_ = std::min(size_, whole);
}

bool CarriedSound::Read(uint64_t at, uint8_t* out, size_t size, std::string* why) const {
  if (at > size_ || size > size_ - at) return Fail(why, "the sound has no such samples");
  const size_t from_track = at < taken_ ? static_cast<size_t>(std::min<uint64_t>(size, taken_ - at)) : 0;
  if (from_track && !track_.Read(at, out, from_track, why)) return false;
  std::fill(out + from_track, out + size, track_.sixteen_bit ? 0x00 : 0x80);
  return true;
}

const uint8_t* FrameIndices(const IndexedVideo& video, size_t i, std::vector<uint8_t>* buffer, std::string* why) {
  if (!video.load) return video.frames[i].indices.data();
  buffer->resize(size_t{video.width} * video.height);
  return video.load(i, buffer->data(), why) ? buffer->data() : nullptr;
}

uint64_t PictureDigest(const uint8_t* data, size_t size) {
  // Four lanes of 8-byte words, each mixed by multiplication, so the
  // multiplications of neighbouring words overlap; then the tail and the
  // size, and a final mix of the lanes.
  constexpr uint64_t k1 = 0x9E3779B97F4A7C15ull, k2 = 0xC2B2AE3D27D4EB4Full;
  uint64_t lane[4] = {k1, k2, k1 ^ k2, ~k1};
  auto mix = [](uint64_t h, uint64_t v) {
    h ^= v * k2;
    h = (h << 31 | h >> 33) * k1;
    return h;
  };
  size_t at = 0;
  for (; at + 32 <= size; at += 32)
    for (int k = 0; k < 4; ++k) {
      uint64_t v;
      std::memcpy(&v, data + at + 8 * k, 8);
      lane[k] = mix(lane[k], v);
    }
  uint64_t h = mix(lane[0], lane[1] + 1) ^ mix(lane[2], lane[3] + 2);
  for (; at < size; ++at) h = mix(h, data[at]);
  h = mix(h, size);
  h ^= h >> 29;
  h *= k1;
  return h ^ h >> 32;
}

uint32_t FramePeriod(int32_t frame_rate) {
  if (frame_rate > 0) return static_cast<uint32_t>(frame_rate) * 100;
  if (frame_rate < 0) return static_cast<uint32_t>(-static_cast<int64_t>(frame_rate));
  return 0;
}

uint32_t SensibleAudioLead(uint32_t bytes_per_second, uint32_t frame_period) {
  const uint64_t two_frames = uint64_t{bytes_per_second} * frame_period * 2 / 100000;
  const uint64_t lead = std::clamp<uint64_t>(two_frames, bytes_per_second / 4, bytes_per_second / 2);
  return static_cast<uint32_t>(lead & ~uint64_t{3});
}

uint32_t TrackLead(const SoundTrack& track, uint32_t frame_period) {
  return track.lead ? *track.lead : SensibleAudioLead(BytesPerSecond(track), frame_period);
}

ReadAhead PlayerReadAhead(uint32_t busiest_second_bytes, uint64_t total_frame_bytes, uint32_t frame_period) {
  // The player's automatic choice for a file: a ring of the busiest second,
  // but no more than a quarter of the frames and no less than 12288 bytes,
  // in whole 4096-byte pages; a movie that nearly fits is loaded whole.
  uint64_t size = frame_period != 0 ? busiest_second_bytes : 12288u;
  size = std::min<uint64_t>(size, total_frame_bytes / 4);
  size = std::max<uint64_t>(size, 12288u);
  size = (size + 4095) / 4096 * 4096;
  ReadAhead r;
  if (total_frame_bytes * 4 / 5 <= size) {
    r.load_all = true;
    return r;
  }
  r.ring_bytes = static_cast<uint32_t>(size);
  r.fits = busiest_second_bytes <= size;
  return r;
}

struct BlockPass::State {
  // One coder per quality in use, all sharing one record of which blocks
  // stay still, so frames may switch between them freely: a size target's
  // mix of qualities reworks a still background on the same picture as one
  // quality would.
  std::vector<std::unique_ptr<BlockCoder>> coders = std::vector<std::unique_ptr<BlockCoder>>(101);
  std::shared_ptr<BlockCoder::Stillness> stillness = std::make_shared<BlockCoder::Stillness>();
  // The pictures given and not yet coded, the last one given always among
  // them; each with its blocks still since the picture before.
  struct Waiting {
    std::vector<uint8_t> indices, still;
    vexw::Palette palette{};
  };
  std::deque<Waiting> waiting;
  std::vector<uint8_t> ahead;
  std::vector<uint8_t> held, first;
  vexw::FlatRuns frame;  // the latest picture's runs, its room kept
  vexw::Palette first_palette{};
  TreeValues values;
  RunSpill runs;
  std::vector<std::vector<uint8_t>> held_pictures;
  std::vector<uint64_t> held_digest;
  std::unique_ptr<vexw::VideoTreeCounter> counter;
};

BlockPass::BlockPass(const MovieSettings& settings, uint32_t width, uint32_t height, int forbidden)
    : s_(new State), settings_(settings), width_(width), height_(height), forbidden_(forbidden) {
  s_->held.assign(size_t{width} * height, 0);
}

BlockPass::~BlockPass() = default;

bool BlockPass::Open(std::string* why) { return s_->runs.Open(why); }

void BlockPass::CountTrees() { s_->counter.reset(new vexw::VideoTreeCounter(settings_.version)); }

bool BlockPass::Add(const uint8_t* indices, const vexw::Palette& palette, std::string* why) {
  const size_t pixels = size_t{width_} * height_;
  BlockPass::State::Waiting w;
  w.indices.assign(indices, indices + pixels);
  w.palette = palette;
  w.still.assign(pixels / 16, 0);
  if (!s_->waiting.empty()) {
    const auto& last = s_->waiting.back();
    StillBlocks(last.indices.data(), last.palette, indices, palette, width_, height_, w.still.data());
  }
  s_->waiting.push_back(std::move(w));
  ++frames_;
  return s_->waiting.size() <= size_t{BlockCoder::kStillAhead} || Code(false, why);
}

bool BlockPass::Code(bool all, std::string* why) {
  while (!s_->waiting.empty()) {
    if (!all && s_->waiting.size() <= size_t{BlockCoder::kStillAhead}) return true;
    // Per block, the pictures after the oldest that keep it still, in a row.
    const auto& waiting = s_->waiting;
    const size_t blocks = waiting.front().still.size();
    s_->ahead.assign(blocks, 0);
    for (size_t b = 0; b < blocks; ++b) {
      uint8_t n = 0;
      while (n + 1u < waiting.size() && waiting[n + 1].still[b]) ++n;
      s_->ahead[b] = n;
    }
    const uint8_t* indices = waiting.front().indices.data();
    const vexw::Palette& palette = waiting.front().palette;
    const size_t i = coded_;
    const int quality =
        std::clamp<int>(i < settings_.frame_quality.size() ? settings_.frame_quality[i] : settings_.quality, 0, 100);
    auto& coder = s_->coders[quality];
    if (!coder) {
      coder.reset(new BlockCoder(settings_.version, width_, height_, quality));
      coder->SetForbiddenFull(forbidden_);
      coder->ShareStillness(s_->stillness);
    }
    coder->SetThreads(threads_);
    // Frame 0 writes every block: after a rewind the reader still holds the
    // last frame's picture.
    vexw::FlatRuns& runs = s_->frame;
    coder->CodeFrame(indices, palette, &s_->held, i == 0, false, &runs, s_->ahead.data());
    if (!s_->counter) s_->values.Add(runs);  // else taken from its counts at the end
    if (!s_->runs.Append(runs, why) || (s_->counter && !s_->counter->Add(runs, why))) return false;
    if (settings_.keep_held) s_->held_pictures.push_back(s_->held);
    s_->held_digest.push_back(PictureDigest(s_->held.data(), s_->held.size()));
    if (i == 0) {
      s_->first = s_->held;
      s_->first_palette = palette;
    }
    ++coded_;
    s_->waiting.pop_front();
  }
  return true;
}

namespace {

bool CheckInput(const IndexedVideo& video, const std::vector<SoundTrack>& tracks, const MovieSettings& settings,
                std::string* why) {
  if (settings.version != 2 && settings.version != 4) return Fail(why, "version must be 2 or 4");
  if (video.width == 0 || video.height == 0 || video.width % 4 || video.height % 4)
    return Fail(why, "width and height must be non-zero multiples of 4");
  if (video.frames.empty()) return Fail(why, "no pictures");
  if (video.frames.size() >= 0x7FFFFFFF) return Fail(why, "too many pictures");
  const size_t pixels = size_t{video.width} * video.height;
  for (const IndexedFrame& f : video.frames)
    if ((!video.load && f.indices.size() != pixels) || f.palette >= video.palettes.size())
      return Fail(why, "a picture has the wrong size or no palette");
  if (FramePeriod(settings.frame_rate) == 0) return Fail(why, "the frame rate must be set");
  if (settings.row_mode & ~(vexw::kFlagYInterlaced | vexw::kFlagYDoubled) ||
      settings.row_mode == (vexw::kFlagYInterlaced | vexw::kFlagYDoubled))
    return Fail(why, "choose one row mode");
  if (tracks.size() > vexw::kTrackCount) return Fail(why, "at most seven sound tracks");
  uint32_t numbers = 0;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const int number = TrackNumber(tracks, k);
    if (number >= vexw::kTrackCount || numbers & (1u << number))
      return Fail(why, "sound tracks must have distinct numbers from 0 to 6");
    numbers |= 1u << number;
  }
  for (const SoundTrack& t : tracks) {
    if (t.rate == 0 || t.rate > 0xFFFFFF) return Fail(why, "sound sample rate out of range");
    if (t.codec == SoundCodec::kTransform && !t.sixteen_bit)
      return Fail(why, "transform-coded sound must be 16-bit");
  }
  return true;
}

// Gives `pass` every picture of `video`.
bool FeedPass(const IndexedVideo& video, BlockPass* pass, std::string* why, const ProgressFn& progress) {
  std::vector<uint8_t> buffer;
  const size_t n = video.frames.size();
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* indices = FrameIndices(video, i, &buffer, why);
    if (!indices || !pass->Add(indices, video.palettes[video.frames[i].palette], why)) return false;
    if (progress) progress("coding blocks", i + 1, n);
  }
  return true;
}

}  // namespace

bool EncodeMovie(const IndexedVideo& video, const std::vector<SoundTrack>& tracks,
                 const MovieSettings& settings, EncodedMovie* out, std::string* why,
                 const ProgressFn& progress, const MovieWriteAt& write) {
  *out = EncodedMovie{};
  if (!CheckInput(video, tracks, settings, why)) return false;
  BlockPass pass(settings, video.width, video.height);
  if (!pass.Open(why) || !FeedPass(video, &pass, why, progress)) return false;
  return EncodeMovie(video, &pass, tracks, settings, out, why, progress, write);
}

bool EncodeMovie(const IndexedVideo& video, BlockPass* pass, const std::vector<SoundTrack>& tracks,
                 const MovieSettings& settings, EncodedMovie* out, std::string* why,
                 const ProgressFn& progress, const MovieWriteAt& write) {
  *out = EncodedMovie{};
  if (!CheckInput(video, tracks, settings, why)) return false;
  if (pass->frames() != video.frames.size() || pass->width_ != video.width || pass->height_ != video.height)
    return Fail(why, "the block pass was not given every picture");
  const uint32_t period = FramePeriod(settings.frame_rate);
  // The ring frame must bring back frame 0 exactly as it was decoded, index
  // for index, since frame 1 was coded over that picture.
  auto finish = [&](BlockPass* p) {
    if (!p->Code(true, why)) return false;
    BlockPass::State& s = *p->s_;
    if (settings.ring_frame) {
      const int quality = std::clamp(settings.quality, 0, 100);
      auto& coder = s.coders[quality];
      if (!coder) {
        coder.reset(new BlockCoder(settings.version, video.width, video.height, quality));
        coder->SetForbiddenFull(p->forbidden_);
        coder->ShareStillness(s.stillness);
      }
      coder->SetThreads(p->threads_);
      vexw::FlatRuns& runs = s.frame;
      coder->CodeFrame(s.first.data(), s.first_palette, &s.held, false, true, &runs);
      if (!s.counter) s.values.Add(runs);
      if (!s.runs.Append(runs, why) || (s.counter && !s.counter->Add(runs, why))) return false;
    }
    if (s.counter) s.values.From(*s.counter);
    out->blocks = BlockStats{};
    out->adjusted_pixels = 0;
    for (const auto& c : s.coders) {
      if (!c) continue;
      const BlockStats& b = c->stats();
      out->blocks.skip += b.skip;
      out->blocks.solid += b.solid;
      out->blocks.mono += b.mono;
      out->blocks.full += b.full;
      out->blocks.doubled += b.doubled;
      out->blocks.paired += b.paired;
      out->adjusted_pixels += c->adjusted_pixels();
    }
    out->held = std::move(s.held_pictures);
    out->held_digest = std::move(s.held_digest);
    return true;
  };
  if (!finish(pass)) return false;
  std::unique_ptr<BlockPass> again;
  if (!pass->s_->values.LeavesAMarker()) {
    // Rare (heavily dithered pictures): the trees would need all 65536 values
    // and a reader could not tell branches from leaves. Give up the rarest
    // pair of the full blocks.
    const int forbidden = pass->s_->values.RarestFullOnly();
    if (forbidden < 0) return Fail(why, "the pictures need every 16-bit code value; cannot be coded");
    again.reset(new BlockPass(settings, video.width, video.height, forbidden));
    again->SetThreads(pass->threads_);
    if (!again->Open(why) || !FeedPass(video, again.get(), why, progress) || !finish(again.get())) return false;
    if (!again->s_->values.LeavesAMarker())
      return Fail(why, "the pictures need every 16-bit code value; cannot be coded");
    pass = again.get();
  }
  const RunSpill& runs = pass->s_->runs;
  const vexw::VideoTreeCounter* counted = pass->s_->counter.get();

  // Both passes over the runs read them back from the spill file.
  const vexw::FlatFrameSource source = [&](size_t i, vexw::FlatRuns* scratch, const vexw::FlatRuns** r,
                                           std::string* problem) {
    *r = scratch;
    return runs.Read(i, scratch, problem);
  };
  if (progress) progress("building trees", 0, 1);
  vexw::VideoTrees trees;
  if (counted ? !counted->Finish(&trees, why) : !vexw::ChooseVideoTrees(settings.version, runs.frames(), source, &trees, why))
    return false;
  if (progress) progress("building trees", 1, 1);
  for (const vexw::WordTreeEncoder* t : {&trees.pattern, &trees.colour, &trees.full, &trees.type})
    if (t->TreeTableSize() > 0x7FFFFFF0u) return Fail(why, "a Huffman tree is too large");

  vexw::MovieDesc desc;
  desc.SetVersion(settings.version);
  desc.width = video.width;
  desc.height = video.height;
  desc.frame_count = static_cast<uint32_t>(video.frames.size());
  desc.frame_rate = settings.frame_rate;
  desc.header_flags = (settings.ring_frame ? vexw::kFlagRingFrame : 0) | settings.row_mode;

  const size_t n = video.frames.size();
  std::vector<std::unique_ptr<TrackChunker>> chunkers;
  for (size_t k = 0; k < tracks.size(); ++k) {
    chunkers.emplace_back(new TrackChunker(tracks[k], period, n));
    desc.audio_format[TrackNumber(tracks, k)] = chunkers[k]->format();
    desc.audio_lead[TrackNumber(tracks, k)] = chunkers[k]->lead();
  }

  // Without a place to write to, the movie is made in memory.
  const MovieWriteAt to_memory = [out](uint64_t at, const uint8_t* data, size_t size) {
    if (out->bytes.size() < at + size) out->bytes.resize(static_cast<size_t>(at + size));
    std::copy(data, data + size, out->bytes.begin() + static_cast<ptrdiff_t>(at));
    return true;
  };
  vexw::MovieStreamWriter writer(write ? write : to_memory);
  const std::string write_failed = "writing the movie failed";
  if (!writer.Begin(desc, trees.MakeTreeBlock(), runs.frames())) return Fail(why, write_failed);
  vexw::Palette shown{};  // a reader starts every pass from an all-black palette
  const vexw::FrameSink sink = [&](size_t i, std::vector<uint8_t>* video_data, std::string* problem) {
    vexw::FrameParts frame;
    const vexw::Palette& wanted = video.palettes[video.frames[i < n ? i : 0].palette];
    const vexw::Palette next = vexw::QuantizePalette(wanted);
    if (i == 0 || next != shown) {
      frame.palette_chunk = vexw::MakePaletteChunk(vexw::PaletteCodes(shown, wanted));
      if (frame.palette_chunk.empty()) return Fail(problem, "palette chunk does not fit");
      shown = next;
    }
    if (i < n)
      for (size_t k = 0; k < tracks.size(); ++k)
        if (!chunkers[k]->Chunk(i, &frame.audio[TrackNumber(tracks, k)], problem)) return false;
    out->video_bytes += video_data->size();
    if (i < n) out->frame_video_bytes.push_back(static_cast<uint32_t>(video_data->size()));
    frame.video = std::move(*video_data);
    if (!writer.AddFrame(frame)) return Fail(problem, write_failed);
    if (progress) progress("coding frames", i + 1, runs.frames());
    return true;
  };
  if (!vexw::CodeVideoFrames(settings.version, trees, runs.frames(), source, sink, why)) return false;
  if (!writer.Finish()) return Fail(why, write_failed);
  out->size = writer.size();
  return true;
}

}  // namespace vexenc
