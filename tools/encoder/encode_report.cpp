/*
 * Turns an EncodeReport into either readable lines or one JSON object on the given stream. Both
 * printers share small helpers: block kinds as percentages of all blocks, bits per coded pixel,
 * and JsonString for quoting text. The text form prints only what applies (a target, comparisons
 * with the input, each sound track, the like reference), while the JSON form writes the same keys
 * every time, null where a value is absent, except the like object, which appears only when there
 * is one.
 */
#include "encoder/encode_report.h"

#include <cinttypes>

namespace vexenc {
namespace {

// Percentage of part in all, e.g. 30 of 120 gives 25; 0 when all is 0, so a movie with no blocks
// prints 0.0% instead of dividing by zero.
double Share(uint64_t part, uint64_t all) { return all ? 100.0 * double(part) / double(all) : 0; }

// The sum of the six block kinds is the denominator of every Share, so the six printed shares add
// up to 100 whenever any block exists.
uint64_t AllBlocks(const BlockStats& b) { return b.skip + b.solid + b.mono + b.full + b.doubled + b.paired; }

// Eight bits per byte over the coded pixels, e.g. 1000 bytes over 16000 pixels gives 0.5; 0 when
// there are no pixels.
double Bpp(uint64_t bytes, uint64_t pixels) { return pixels ? 8.0 * double(bytes) / double(pixels) : 0; }

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Taken as unsigned so that bytes from 0x80 up are not negative and do not fall into the c <
  // 0x20 branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      // Room for the six characters of the escape and the terminator.
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

void PrintReportText(std::FILE* out, const EncodeReport& r) {
  // The row mode, when set, follows the size after a space; track loses its plural s only for
  // exactly one track.
  std::fprintf(out, "%s: VXL%d %ux%u%s%s, %" PRIu64 " frames at %.4g frames per second (%.3f s)%s, %zu sound track%s\n",
               r.output.c_str(), r.version, r.width, r.height, r.row_mode.empty() ? "" : " ", r.row_mode.c_str(),
               r.frames, r.fps, r.seconds, r.ring_frame ? " with a ring frame" : "", r.tracks.size(),
               r.tracks.size() == 1 ? "" : "s");
  if (r.source != "pictures") std::fprintf(out, "from: %s\n", r.source.c_str());
  std::fprintf(out, "size: %" PRIu64 " bytes, %.4f bits per pixel (video %.4f)\n", r.bytes,
               Bpp(r.bytes, r.coded_pixels), Bpp(r.video_bytes, r.coded_pixels));
  // The signed percentage is how far the size landed from the target, e.g. 980 bytes against 1000
  // prints -2.00%.
  if (r.target_bytes)
    std::fprintf(out, "target: %" PRIu64 " bytes, %s (%+.2f%%) in %d encodings%s\n", r.target_bytes,
                 r.target_reached ? "reached" : "NOT reached",
                 100.0 * (double(r.bytes) - double(r.target_bytes)) / double(r.target_bytes), r.passes,
                 r.capped_seconds ? ", busy seconds lowered for the read-ahead" : "");
  // Stays "exact" for lossless blocks; otherwise the PSNR against the quantised pictures replaces
  // it.
  char against[32] = "exact";
  if (!r.lossless_blocks) std::snprintf(against, sizeof against, "%.2f dB", r.psnr_quantised);
  if (r.have_input)
    std::fprintf(out, "PSNR: %.2f dB against the input pictures; %s against the quantised pictures\nSSIM: %.4f\n",
                 r.psnr_input, against, r.ssim_input);
  else
    std::fprintf(out, "PSNR: %s against the quantised pictures\n", against);
  // A negative quality means the frames differ, so the per-frame range is printed instead.
  if (r.quality >= 0)
    std::fprintf(out, "palettes: %zu; quality %d\n", r.palettes, r.quality);
  else
    std::fprintf(out, "palettes: %zu; quality %d to %d per frame\n", r.palettes, r.quality_min, r.quality_max);
  const BlockStats& b = r.blocks;
  const uint64_t all = AllBlocks(b);
  std::fprintf(out, "blocks: %.1f%% skip, %.1f%% solid, %.1f%% mono, %.1f%% full, %.1f%% doubled, %.1f%% paired rows\n",
               Share(b.skip, all), Share(b.solid, all), Share(b.mono, all), Share(b.full, all), Share(b.doubled, all),
               Share(b.paired, all));
  if (r.adjusted_pixels)
    std::fprintf(out, "adjusted: %" PRIu64 " pixels moved to a neighbouring colour so the trees leave a code free\n",
                 r.adjusted_pixels);
  // With the whole movie loaded there is no ring to measure the busiest second against.
  if (r.read_ahead.load_all)
    std::fprintf(out, "busiest second: %u bytes from frame %u; the player loads the whole movie\n",
                 r.busiest_second_bytes, r.busiest_second_frame);
  else
    std::fprintf(out, "busiest second: %u bytes from frame %u against a read-ahead of %u bytes: %s\n",
                 r.busiest_second_bytes, r.busiest_second_frame, r.read_ahead.ring_bytes,
                 r.read_ahead.fits ? "fits"
                 : r.short_movie   ? "larger, as in any movie under four seconds (the ring is a quarter of it)"
                                   : "DOES NOT FIT (may stall on slow media)");
  for (size_t k = 0; k < r.tracks.size(); ++k) {
    const auto& t = r.tracks[k];
    std::fprintf(out, "track %d: %u Hz %d-bit %s, %s", t.number, t.rate, t.bits, t.stereo ? "stereo" : "mono",
                 t.codec.c_str());
    if (!t.exact) std::fprintf(out, ", SNR %.2f dB", t.snr);
    std::fprintf(out, "\n");
  }
  if (r.has_like) {
    const EncodeReport::Like& l = r.like;
    std::fprintf(out, "like %s: taken ", l.reference.c_str());
    // Items are separated by "; ", and "nothing" is written when the list is empty.
    for (size_t k = 0; k < l.taken.size(); ++k) std::fprintf(out, "%s%s", k ? "; " : "", l.taken[k].c_str());
    std::fprintf(out, "%s\n", l.taken.empty() ? "nothing" : "");
    if (l.budget) {
      std::fprintf(out, "like: busiest second %u bytes against the reference's %u: %s", r.busiest_second_bytes,
                   l.budget, l.budget_held ? "held" : "NOT held");
      if (l.lowered_seconds)
        std::fprintf(out, " (quality lowered %d time%s in the busiest seconds)", l.lowered_seconds,
                     l.lowered_seconds == 1 ? "" : "s");
      std::fprintf(out, "\n");
    }
    for (const std::string& u : l.unmatched) std::fprintf(out, "like: not matched: %s\n", u.c_str());
  }
}

void PrintReportJson(std::FILE* out, const EncodeReport& r) {
  const BlockStats& b = r.blocks;
  const uint64_t all = AllBlocks(b);
  std::fprintf(out, "{\n  \"output\": %s,\n  \"source\": %s,\n", JsonString(r.output).c_str(),
               JsonString(r.source).c_str());
  std::fprintf(out, "  \"version\": %d,\n  \"width\": %u,\n  \"height\": %u,\n  \"row_mode\": %s,\n", r.version,
               r.width, r.height, JsonString(r.row_mode.empty() ? "plain" : r.row_mode).c_str());
  std::fprintf(out, "  \"frames\": %" PRIu64 ",\n  \"fps\": %.6f,\n  \"seconds\": %.6f,\n  \"ring_frame\": %s,\n",
               r.frames, r.fps, r.seconds, r.ring_frame ? "true" : "false");
  std::fprintf(out, "  \"bytes\": %" PRIu64 ",\n  \"video_bytes\": %" PRIu64 ",\n", r.bytes, r.video_bytes);
  std::fprintf(out, "  \"bits_per_pixel\": %.6f,\n  \"video_bits_per_pixel\": %.6f,\n", Bpp(r.bytes, r.coded_pixels),
               Bpp(r.video_bytes, r.coded_pixels));
  if (r.have_input)
    std::fprintf(out, "  \"psnr\": %.4f,\n  \"ssim\": %.6f,\n", r.psnr_input, r.ssim_input);
  else
    std::fprintf(out, "  \"psnr\": null,\n  \"ssim\": null,\n");
  // With lossless blocks the quantised PSNR is written as 100 rather than the computed value.
  std::fprintf(out, "  \"psnr_quantised\": %.4f,\n  \"lossless_blocks\": %s,\n",
               r.lossless_blocks ? 100.0 : r.psnr_quantised, r.lossless_blocks ? "true" : "false");
  std::fprintf(out, "  \"palettes\": %zu,\n  \"quality\": ", r.palettes);
  if (r.quality >= 0)
    std::fprintf(out, "%d,\n", r.quality);
  else
    std::fprintf(out, "null,\n");
  // Written even when a single quality applies, so the keys do not depend on it.
  std::fprintf(out, "  \"quality_min\": %d,\n  \"quality_max\": %d,\n", r.quality_min, r.quality_max);
  std::fprintf(out,
               "  \"blocks\": {\"skip\": %.4f, \"solid\": %.4f, \"mono\": %.4f, \"full\": %.4f, \"doubled\": %.4f, "
               "\"paired\": %.4f},\n",
               Share(b.skip, all), Share(b.solid, all), Share(b.mono, all), Share(b.full, all), Share(b.doubled, all),
               Share(b.paired, all));
  std::fprintf(out, "  \"adjusted_pixels\": %" PRIu64 ",\n", r.adjusted_pixels);
  std::fprintf(out,
               "  \"busiest_second\": {\"bytes\": %u, \"frame\": %u, \"read_ahead_bytes\": %u, \"load_all\": %s, "
               "\"fits\": %s, \"short_movie\": %s},\n",
               r.busiest_second_bytes, r.busiest_second_frame, r.read_ahead.ring_bytes,
               r.read_ahead.load_all ? "true" : "false", r.read_ahead.fits ? "true" : "false",
               r.short_movie ? "true" : "false");
  if (r.target_bytes)
    std::fprintf(
        out, "  \"target\": {\"bytes\": %" PRIu64 ", \"reached\": %s, \"encodings\": %d, \"capped_seconds\": %d},\n",
        r.target_bytes, r.target_reached ? "true" : "false", r.passes, r.capped_seconds);
  else
    std::fprintf(out, "  \"target\": null,\n");
  std::fprintf(out, "  \"tracks\": [");
  for (size_t k = 0; k < r.tracks.size(); ++k) {
    const auto& t = r.tracks[k];
    // Each track after the first opens with a comma, so the array stays valid JSON with no
    // trailing comma.
    std::fprintf(
        out,
        "%s\n    {\"number\": %d, \"rate\": %u, \"bits\": %d, \"channels\": %d, \"codec\": %s, \"exact\": %s, "
        "\"snr\": %.4f}",
        k ? "," : "", t.number, t.rate, t.bits, t.stereo ? 2 : 1, JsonString(t.codec).c_str(), t.exact ? "true" : "false",
        t.snr);
  }
  // The closing bracket goes on its own indented line only after at least one track; with none the
  // output is [].
  std::fprintf(out, "%s]", r.tracks.empty() ? "" : "\n  ");
  // The like object is joined by a leading comma because the tracks array is written without one
  // after it.
  if (r.has_like) {
    const EncodeReport::Like& l = r.like;
    auto list = [out](const std::vector<std::string>& items) {
      std::fprintf(out, "[");
      for (size_t k = 0; k < items.size(); ++k) std::fprintf(out, "%s%s", k ? ", " : "", JsonString(items[k]).c_str());
      std::fprintf(out, "]");
    };
    std::fprintf(out, ",\n  \"like\": {\"reference\": %s, \"taken\": ", JsonString(l.reference).c_str());
    list(l.taken);
    std::fprintf(out, ", \"unmatched\": ");
    list(l.unmatched);
    // A zero budget means none was set: its three keys become null, null and 0 so the object keeps
    // the same shape.
    if (l.budget)
      std::fprintf(out, ", \"busiest_second_budget\": %u, \"budget_held\": %s, \"lowered_seconds\": %d}", l.budget,
                   l.budget_held ? "true" : "false", l.lowered_seconds);
    else
      std::fprintf(out, ", \"busiest_second_budget\": null, \"budget_held\": null, \"lowered_seconds\": 0}");
  }
  // Closes the object; the last key before it carries no comma.
  std::fprintf(out, "\n}\n");
}

}  // namespace vexenc
