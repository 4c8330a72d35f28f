// The check after encoding: the written bytes are opened and decoded with
// libvex exactly as a player would, and every frame is compared with what the
// encoder meant the reader to hold, and with the pictures it was given.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <vex/chunk_sound.h>
#include <vex/vex.h>

#include "encoder/encode_movie.h"
#include "common/fail.h"
#include "common/pipe_worker.h"

namespace vexenc {
namespace {

using vextools::Fail;

// Sound of one track as the frames hand it to the decoders, with the bounds
// playback puts on each chunk: a chunk the player would refuse fails the check.
class TrackDecoder {
 public:
  TrackDecoder(const Vex* vex, int track) : sound_(VexChunkSoundOpen(vex, track)) {}
  ~TrackDecoder() { VexChunkSoundClose(sound_); }
  TrackDecoder(const TrackDecoder&) = delete;
  TrackDecoder& operator=(const TrackDecoder&) = delete;

  bool Decode(const uint8_t* chunk, uint32_t bytes) {
    if (!chunk) return true;
    if (!sound_) return false;
    const uint8_t* pcm = nullptr;
    size_t pcm_bytes = 0;
    if (VexChunkSoundDecode(sound_, chunk, bytes, &pcm, &pcm_bytes) != 0) return false;
    if (pcm_bytes) out.insert(out.end(), pcm, pcm + pcm_bytes);
    return true;
  }

  std::vector<uint8_t> out;

 private:
  VexChunkSound* sound_;
};

// Compares a track's decoded sound with what the movie carries as it comes,
// a frame's chunk at a time: neither is ever held whole.
class SoundComparer {
 public:
  SoundComparer(const SoundTrack& track, uint32_t period, size_t frames)
      : carried_(track, period, frames), sixteen_(track.sixteen_bit) {}

  // Compares and drops the whole samples at the front of `got`.
  bool Take(std::vector<uint8_t>* got, std::string* why) {
    const size_t unit = sixteen_ ? 2 : 1;
    const size_t usable = got->size() - got->size() % unit;
    const uint64_t left = carried_.size() - std::min(carried_.size(), at_);
    const size_t common = static_cast<size_t>(std::min<uint64_t>(usable, left - left % unit));
    want_.resize(common);
    if (!carried_.Read(at_, want_.data(), common, why)) return false;
    Add(want_.data(), got->data(), common);
    at_ += usable;
    got->erase(got->begin(), got->begin() + static_cast<ptrdiff_t>(usable));
    return true;
  }

  // After the last chunk: what never came counts as silence against the carried samples.
  bool Finish(std::string* why) {
    std::vector<uint8_t> rest, zero;
    for (uint64_t at = at_; at < carried_.size();) {
      const size_t size = static_cast<size_t>(std::min<uint64_t>(carried_.size() - at, 65536));
      rest.resize(size);
      if (!carried_.Read(at, rest.data(), size, why)) return false;
      zero.assign(size, sixteen_ ? 0 : 0x80);
      Add(rest.data(), zero.data(), size - size % (sixteen_ ? 2 : 1));
      exact_ = false;
      at += size;
    }
    return true;
  }

  // Exact when every carried byte came back and, unless `longer_ok`, nothing more.
  bool exact(bool longer_ok) const { return exact_ && at_ >= carried_.size() && (longer_ok || at_ == carried_.size()); }
  double snr() const {
    if (noise_ == 0) return 100;
    if (signal_ == 0) return 0;
    return 10 * std::log10(signal_ / noise_);
  }

 private:
  void Add(const uint8_t* want, const uint8_t* got, size_t bytes) {
    // Either side may be an empty buffer without storage, which memcmp may not be given.
    if (bytes == 0) return;
    if (std::memcmp(want, got, bytes) != 0) exact_ = false;
    if (sixteen_) {
      for (size_t i = 0; i + 1 < bytes; i += 2) {
        const double w = static_cast<int16_t>(want[i] | want[i + 1] << 8);
        const double g = static_cast<int16_t>(got[i] | got[i + 1] << 8);
        signal_ += w * w;
        noise_ += (w - g) * (w - g);
      }
    } else {
      for (size_t i = 0; i < bytes; ++i) {
        const double w = want[i] - 128.0, g = got[i] - 128.0;
        signal_ += w * w;
        noise_ += (w - g) * (w - g);
      }
    }
  }

  CarriedSound carried_;
  bool sixteen_;
  uint64_t at_ = 0;  // decoded bytes so far
  bool exact_ = true;
  double signal_ = 0, noise_ = 0;
  std::vector<uint8_t> want_;
};

}  // namespace

double Psnr(double sum_squared_error, uint64_t samples) {
  if (samples == 0 || sum_squared_error <= 0) return 100;
  return std::min(100.0, 10 * std::log10(255.0 * 255.0 * samples / sum_squared_error));
}

namespace {

// One window's term from its sums over n pixels.
double SsimTerm(double sa, double sb, double saa, double sbb, double sab, double n) {
  const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  const double ma = sa / n, mb = sb / n;
  const double var_a = std::max(0.0, saa / n - ma * ma), var_b = std::max(0.0, sbb / n - mb * mb);
  const double cov = sab / n - ma * mb;
  return (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (var_a + var_b + c2));
}

}  // namespace

double SsimPlain(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride, uint32_t width,
                 uint32_t height) {
  if (width == 0 || height == 0) return 1;
  auto luma = [](const uint8_t* p, size_t stride, uint32_t w, uint32_t h) {
    std::vector<double> y(size_t{w} * h);
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* q = p + r * stride + size_t{x} * 3;
        y[size_t{r} * w + x] = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
      }
    return y;
  };
  const std::vector<double> ya = luma(a, a_stride, width, height), yb = luma(b, b_stride, width, height);
  const uint32_t ww = std::min(width, 8u), wh = std::min(height, 8u);
  double total = 0;
  uint64_t windows = 0;
  for (uint32_t y0 = 0; y0 + wh <= height; y0 += 4) {
    for (uint32_t x0 = 0; x0 + ww <= width; x0 += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (uint32_t y = y0; y < y0 + wh; ++y)
        for (uint32_t x = x0; x < x0 + ww; ++x) {
          const double va = ya[size_t{y} * width + x], vb = yb[size_t{y} * width + x];
          sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
        }
      total += SsimTerm(sa, sb, saa, sbb, sab, double(ww) * wh);
      ++windows;
    }
  }
  return windows ? total / windows : 1;
}

double Ssim(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride, uint32_t width,
            uint32_t height) {
  if (width < 8 || height < 8) return SsimPlain(a, a_stride, b, b_stride, width, height);
  // The windows, 8x8 every 4 pixels, are each four 4x4 cells: the cells'
  // sums are taken once, where the plain way visits every pixel four times.
  struct Sums {
    double a = 0, b = 0, aa = 0, bb = 0, ab = 0;
  };
  const uint32_t cw = width / 4, ch = height / 4;
  std::vector<Sums> cells(size_t{cw} * ch);
  for (uint32_t y = 0; y < 4 * ch; ++y) {
    const uint8_t* p = a + y * a_stride;
    const uint8_t* q = b + y * b_stride;
    Sums* row = &cells[size_t{y / 4} * cw];
    for (uint32_t x = 0; x < 4 * cw; ++x, p += 3, q += 3) {
      const double va = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      const double vb = 0.299 * q[0] + 0.587 * q[1] + 0.114 * q[2];
      Sums& c = row[x / 4];
      c.a += va, c.b += vb, c.aa += va * va, c.bb += vb * vb, c.ab += va * vb;
    }
  }
  double total = 0;
  uint64_t windows = 0;
  for (uint32_t cy = 0; cy + 1 < ch; ++cy) {
    for (uint32_t cx = 0; cx + 1 < cw; ++cx) {
      const Sums* c[4] = {&cells[size_t{cy} * cw + cx], &cells[size_t{cy} * cw + cx + 1],
                          &cells[size_t{cy + 1} * cw + cx], &cells[size_t{cy + 1} * cw + cx + 1]};
      Sums w;
      for (const Sums* k : c) w.a += k->a, w.b += k->b, w.aa += k->aa, w.bb += k->bb, w.ab += k->ab;
      total += SsimTerm(w.a, w.b, w.aa, w.bb, w.ab, 64);
      ++windows;
    }
  }
  return total / double(windows);
}

namespace {

// The measures of each decoded frame against the indexed picture and the
// input, taken by two threads (or, without them, in line). A frame's data
// is copied in, so the caller's buffers are free again at once.
class FrameMeasures {
 public:
  struct Result {
    uint64_t sq = 0, si = 0;  // summed squared errors against the indexed picture and the input
    double ssim = 0;
    bool with_input = false;
  };

  FrameMeasures(size_t frames, uint32_t width, uint32_t vw, uint32_t vh, uint32_t step)
      : results_(frames),
        width_(width),
        vw_(vw),
        vh_(vh),
        step_(step),
        // Enough to keep both threads busy; each waiting frame holds a copy.
        worker_(2, [this](Job* job, std::string*) { return Measure(job); }, 2) {}

  // Frame i: the decoded picture (width x stored rows, `step` apart), the
  // palette it is shown with, the palette and indices meant, and the input
  // (vw x vh RGB) or null.
  void Add(size_t i, const uint8_t* picture, const uint8_t* shown_palette, const uint8_t* meant_palette,
           const uint8_t* indices, const uint8_t* rgb) {
    worker_.Push(
        [&](Job* job) {
          job->frame = i;
          // Only what is measured: the visible part of each stored row.
          job->picture.resize(size_t{vw_} * vh_);
          job->indices.resize(size_t{vw_} * vh_);
          for (uint32_t y = 0; y < vh_; ++y) {
            std::memcpy(&job->picture[size_t{y} * vw_], picture + size_t{y * step_} * width_, vw_);
            std::memcpy(&job->indices[size_t{y} * vw_], indices + size_t{y} * width_, vw_);
          }
          std::memcpy(job->shown.data(), shown_palette, 768);
          std::memcpy(job->meant.data(), meant_palette, 768);
          job->with_input = rgb != nullptr;
          if (rgb) job->rgb.assign(rgb, rgb + size_t{vw_} * vh_ * 3);
        },
        nullptr);
  }

  // Waits for every frame added.
  void Finish() { worker_.Finish(nullptr); }

  const std::vector<Result>& results() const { return results_; }

 private:
  struct Job {
    size_t frame = 0;
    std::vector<uint8_t> picture, indices, rgb;
    std::array<uint8_t, 768> shown{}, meant{};
    bool with_input = false;
  };

  // Each result has a slot of its own; no two threads measure one frame.
  bool Measure(Job* job) {
    Result& r = results_[job->frame];
    const uint8_t* pal = job->shown.data();
    uint64_t sq = 0, si = 0;
    for (uint32_t y = 0; y < vh_; ++y) {
      const uint8_t* row = &job->picture[size_t{y} * vw_];
      const uint8_t* want = &job->indices[size_t{y} * vw_];
      const uint8_t* in = job->with_input ? &job->rgb[size_t{y} * vw_ * 3] : nullptr;
      for (uint32_t x = 0; x < vw_; ++x) {
        const uint8_t* got = pal + 3 * row[x];
        const uint8_t* q = job->meant.data() + 3 * want[x];
        for (int c = 0; c < 3; ++c) {
          const int dq = got[c] - q[c];
          sq += uint32_t(dq * dq);
          if (in) {
            const int di = got[c] - in[3 * x + c];
            si += uint32_t(di * di);
          }
        }
      }
    }
    r.sq = sq;
    r.si = si;
    r.with_input = job->with_input;
    if (job->with_input) {
      // The decoded picture in RGB goes over the indices, no longer needed.
      std::vector<uint8_t>& shown_rgb = job->indices;
      shown_rgb.resize(size_t{vw_} * vh_ * 3);
      for (size_t k = size_t{vw_} * vh_; k-- > 0;) std::memcpy(&shown_rgb[3 * k], pal + 3 * job->picture[k], 3);
      r.ssim = Ssim(shown_rgb.data(), size_t{vw_} * 3, job->rgb.data(), size_t{vw_} * 3, vw_, vh_);
    }
    return true;
  }

  std::vector<Result> results_;
  uint32_t width_, vw_, vh_, step_;
  vextools::PipeWorker<Job> worker_;  // last: its threads stop before the rest goes
};

}  // namespace

bool CheckMovie(const EncodedMovie& movie, const IndexedVideo& video,
                const std::vector<SoundTrack>& tracks, const MovieSettings& settings,
                const std::function<const uint8_t*(size_t)>& input_rgb, uint32_t visible_width,
                uint32_t visible_height, MovieCheck* out, std::string* why, int fd) {
  *out = MovieCheck{};
  // A movie in a file is read as the player reads one, through its read-ahead.
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) return Fail(why, std::string("the written movie cannot be read back: ") + std::strerror(errno));
  Vex* vex = fd >= 0 ? VexOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(fd)), OPEN_NO_LATE_SKIP | OPEN_OS_HANDLE, -1)
                     : VexOpenMemory(movie.bytes.data(), movie.bytes.size(), OPEN_NO_LATE_SKIP, -1);
  if (!vex) {
    const char* reason = VexLastError();
    return Fail(why, std::string("the written movie does not open: ") + (reason && *reason ? reason : "unknown reason"));
  }
  struct Closer {
    Vex* v;
    ~Closer() { VexClose(v); }
  } closer{vex};

  const size_t n = video.frames.size();
  const uint32_t width = video.width, stored = video.height;
  const uint32_t shown = vex->Height;
  const uint32_t step = settings.row_mode ? 2 : 1;
  if (vex->Width != width || shown != stored * step || vex->FrameCount != n)
    return Fail(why, "the written movie's header does not match the pictures");
  std::vector<uint8_t> picture(size_t{width} * shown, 0);
  VexSetDecodeTarget(vex, 0, 0, static_cast<int32_t>(width), static_cast<int32_t>(shown), picture.data(), TARGET_8BIT);

  std::vector<std::unique_ptr<TrackDecoder>> decoders;
  std::vector<std::unique_ptr<SoundComparer>> comparers;
  const uint32_t period = FramePeriod(settings.frame_rate);
  for (size_t k = 0; k < tracks.size(); ++k) {
    decoders.emplace_back(new TrackDecoder(vex, TrackNumber(tracks, k)));
    comparers.emplace_back(new SoundComparer(tracks[k], period, n));
  }

  // Whether the decoded picture is `held` (stored rows at their place for the
  // row mode; the lines an interlaced movie leaves alone stay 0).
  // Only the pictures' digests are kept (a long movie's pictures would not
  // fit in memory), so the stored rows are gathered and digested.
  std::vector<uint8_t> rows(size_t{width} * stored);
  auto matches = [&](uint64_t held_digest) {
    for (uint32_t y = 0; y < stored; ++y) {
      const uint8_t* got = picture.data() + size_t{y * step} * width;
      std::memcpy(rows.data() + size_t{y} * width, got, width);
      if (settings.row_mode == vexw::kFlagYDoubled && std::memcmp(picture.data() + size_t{y * 2 + 1} * width, got, width) != 0)
        return false;
    }
    return PictureDigest(rows.data(), rows.size()) == held_digest;
  };
  if (movie.held_digest.size() != n) return Fail(why, "the encoded pictures' digests are missing");

  out->busiest_second_bytes = vex->BusiestSecondBytes;
  out->busiest_second_frame = vex->BusiestSecondFrame;
  out->total_frame_bytes = vex->TotalFrameBytes;
  const uint32_t vw = std::min(visible_width, width), vh = std::min(visible_height, stored);
  // Decoding goes frame after frame, but each frame's measures are its own:
  // they are taken on other threads while the next frames decode, and
  // summed in frame order afterwards, as one thread would.
  FrameMeasures measures(n, width, vw, vh, step);
  out->pictures_match = true;
  std::vector<uint8_t> indices_buffer;
  for (size_t i = 0; i < n; ++i) {
    if (vex->ReadFailed) return Fail(why, "the written movie is cut short");
    for (size_t k = 0; k < tracks.size(); ++k) {
      const int number = TrackNumber(tracks, k);
      if (!decoders[k]->Decode(vex->AudioChunk[number], vex->AudioChunkBytes[number]))
        return Fail(why, "a sound chunk of the written movie does not decode");
      if (!comparers[k]->Take(&decoders[k]->out, why)) return false;
    }
    VexDecodeFrame(vex);
    while (VexNextChangedRect(vex, 1)) {
    }
    if (out->pictures_match && !matches(movie.held_digest[i])) {
      out->pictures_match = false;
      out->first_mismatch = static_cast<uint32_t>(i);
    }
    const uint8_t* indexed = FrameIndices(video, i, &indices_buffer, why);
    if (!indexed) return false;
    measures.Add(i, picture.data(), vex->Palette, video.palettes[video.frames[i].palette].data(), indexed,
                 input_rgb ? input_rgb(i) : nullptr);
    VexAdvanceFrame(vex);
  }
  measures.Finish();
  double psnr_input = 0, psnr_quantised = 0, ssim_input = 0;
  uint32_t frames_with_input = 0;
  out->lossless_blocks = true;
  for (const FrameMeasures::Result& m : measures.results()) {
    if (m.sq != 0) out->lossless_blocks = false;
    psnr_quantised += Psnr(double(m.sq), uint64_t{vw} * vh * 3);
    if (m.with_input) {
      ssim_input += m.ssim;
      psnr_input += Psnr(double(m.si), uint64_t{vw} * vh * 3);
      ++frames_with_input;
    }
  }
  if (settings.ring_frame && out->pictures_match) {
    // Through the ring frame and on to frame 1, as a looping player goes.
    VexDecodeFrame(vex);
    if (!matches(movie.held_digest[0])) {
      out->pictures_match = false;
      out->first_mismatch = static_cast<uint32_t>(n);
    } else if (n > 1) {
      VexAdvanceFrame(vex);
      VexDecodeFrame(vex);
      if (!matches(movie.held_digest[1])) {
        out->pictures_match = false;
        out->first_mismatch = 1;
      }
    }
  }
  out->psnr_quantised = psnr_quantised / n;
  out->psnr_input = frames_with_input ? psnr_input / frames_with_input : 0;
  out->ssim_input = frames_with_input ? ssim_input / frames_with_input : 0;
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (!comparers[k]->Finish(why)) return false;
    // Transform blocks may decode to a little more than the track: the last is whole.
    out->sound_exact.push_back(comparers[k]->exact(tracks[k].codec == SoundCodec::kTransform));
    out->sound_snr.push_back(comparers[k]->snr());
  }
  return true;
}

}  // namespace vexenc
