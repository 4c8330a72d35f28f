/*
 * Reads and writes PNG pictures through libpng. ReadPng checks the signature, then ReadRows
 * decodes the rows into one flat buffer, with transformations chosen so that a palettised picture
 * comes back as one byte per index and any other picture as 8-bit RGB or RGBA. ReadPng then
 * composes transparency over black and fills `rgb`. WritePng checks the pixel count, and WriteRows
 * writes 8-bit RGB or palettised rows. A libpng error reaches Error, which keeps the message in
 * the caller's `why` and long-jumps back to the setjmp branch of ReadRows or WriteRows.
 */
#include "encoder/encode_png.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vexenc {
namespace {

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Warnings are dropped: only errors stop a read or a write.
void Warning(png_structp, png_const_charp) {}

// The error pointer is the `why` string given to png_create_*_struct, so libpng's own message
// takes precedence over the generic one set in the setjmp branch; png_longjmp never returns.
void Error(png_structp png, png_const_charp message) {
  auto* why = static_cast<std::string*>(png_get_error_ptr(png));
  if (why) *why = message;
  png_longjmp(png, 1);
}

// The row layout libpng hands back after the transformations chosen below.
struct Layout {
  uint32_t width, height, channels;
  bool indexed;
};

// Everything that libpng may leave with a long jump lives in the caller's
// objects, which stay valid across it.
bool ReadRows(FILE* file, PngPicture* out, std::vector<uint8_t>* pixels, Layout* layout,
              std::vector<uint8_t>* trns, std::string* why, uint64_t max_pixels) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, why, Error, Warning);
  if (!png) {
    *why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // setjmp returns nonzero when Error jumps back here; the branch frees libpng's state and sets a
  // reason only if Error left none.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (why->empty()) *why = "not a readable PNG picture";
    return false;
  }
  png_init_io(png, file);
  // libpng raises an error for a width or height above 1 << 20, before anything is allocated for
  // the rows.
  png_set_user_limits(png, 1u << 20, 1u << 20);
  png_read_info(png, info);
  const uint32_t width = png_get_image_width(png, info);
  const uint32_t height = png_get_image_height(png, info);
  // The product is taken in 64 bits, so even 2^20 x 2^20 is compared exactly against `max_pixels`
  // before the buffer is sized.
  if (uint64_t{width} * height > max_pixels) {
    png_destroy_read_struct(&png, &info, nullptr);
    *why = "picture too large";
    return false;
  }
  const int colour_type = png_get_color_type(png, info);
  const bool indexed = colour_type == PNG_COLOR_TYPE_PALETTE;
  if (indexed) {
    png_colorp palette = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &palette, &count);
    // The clamp keeps the copy inside the 768 bytes of `out->palette`.
    count = std::min(count, 256);
    for (int i = 0; i < count; ++i) {
      out->palette[3 * i] = palette[i].red;
      out->palette[3 * i + 1] = palette[i].green;
      out->palette[3 * i + 2] = palette[i].blue;
    }
    out->palette_size = count;
    png_bytep alpha = nullptr;
    int alpha_count = 0;
    // Palette alpha is kept apart and applied to the palette entries in ReadPng, not to each
    // pixel.
    if (png_get_valid(png, info, PNG_INFO_tRNS) &&
        png_get_tRNS(png, info, &alpha, &alpha_count, nullptr) && alpha)
      trns->assign(alpha, alpha + std::min(alpha_count, 256));
    png_set_packing(png);  // 1, 2 and 4-bit indices to one byte each
  } else {
    // Together these make any non-palette row 8-bit RGB or RGBA, which is the case that ReadPng
    // handles.
    png_set_expand(png);  // low-depth grey to 8 bits, tRNS to an alpha channel
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
  }
  // With interlace handling, png_read_image delivers whole, deinterlaced rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const uint32_t channels = png_get_channels(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // Anything but one byte per channel and the expected channel count is refused, so the copies in
  // ReadPng can index by width alone.
  if (row_bytes != size_t{width} * channels || (indexed && channels != 1) ||
      (!indexed && channels != 3 && channels != 4)) {
    png_destroy_read_struct(&png, &info, nullptr);
    *why = "unsupported PNG layout";
    return false;
  }
  pixels->resize(row_bytes * height);
  rows.resize(height);
  for (uint32_t y = 0; y < height; ++y) rows[y] = pixels->data() + row_bytes * y;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  *layout = Layout{width, height, channels, indexed};
  return true;
}

// Rounds c * alpha / 255 to nearest, e.g. c = 200 and alpha = 128 give 25727 / 255 = 100.
uint8_t OverBlack(uint8_t c, uint8_t alpha) { return static_cast<uint8_t>((c * alpha + 127) / 255); }

}  // namespace

bool ReadPng(const std::string& path, PngPicture* out, std::string* why, uint64_t max_pixels) {
  *out = PngPicture{};
  why->clear();
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t signature[8];
  // Checking the signature first gives a plain reason for a file that is not a PNG. The rewind is
  // needed because libpng is then given the file from its first byte.
  if (std::fread(signature, 1, 8, file.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
    *why = "not a PNG picture";
    return false;
  }
  std::rewind(file.get());
  std::vector<uint8_t> pixels, trns;
  Layout layout{};
  if (!ReadRows(file.get(), out, &pixels, &layout, &trns, why, max_pixels)) return false;
  if (layout.width == 0 || layout.height == 0) {
    *why = "empty picture";
    return false;
  }
  out->width = layout.width;
  out->height = layout.height;
  const size_t count = size_t{layout.width} * layout.height;
  out->rgb.resize(count * 3);
  if (layout.indexed) {
    // Only the first trns.size() entries carry alpha; the rest stay opaque.
    for (size_t i = 0; i < trns.size(); ++i)
      for (int c = 0; c < 3; ++c) out->palette[3 * i + c] = OverBlack(out->palette[3 * i + c], trns[i]);
    out->indexed = true;
    out->indices = std::move(pixels);
    // An index past the palette is black, as the PNG reader's own expansion
    // would leave it; the palette grows to cover it so indices stay valid.
    for (uint8_t v : out->indices) out->palette_size = std::max(out->palette_size, v + 1);
    for (size_t i = 0; i < count; ++i)
      std::memcpy(&out->rgb[3 * i], &out->palette[3 * out->indices[i]], 3);
  } else if (layout.channels == 3) {
    // Rows are packed at width x 3 bytes, as checked in ReadRows, so the buffer is already `rgb`.
    out->rgb = std::move(pixels);
  } else {
    // Each RGBA pixel is composed over black and its alpha is dropped.
    for (size_t i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) out->rgb[3 * i + c] = OverBlack(pixels[4 * i + c], pixels[4 * i + 3]);
  }
  return true;
}

namespace {

bool WriteRows(FILE* file, const PngPicture& picture, std::string* why) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, why, Error, Warning);
  if (!png) {
    *why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows(picture.height);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    if (why->empty()) *why = "cannot write the PNG picture";
    return false;
  }
  png_init_io(png, file);
  const uint8_t* data = picture.indexed ? picture.indices.data() : picture.rgb.data();
  const size_t row_bytes = size_t{picture.width} * (picture.indexed ? 1 : 3);
  png_set_IHDR(png, info, picture.width, picture.height, 8,
               picture.indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[256];
  if (picture.indexed) {
    // A palettised PNG needs at least one palette entry, and it can hold at most 256.
    const int n = std::max(1, std::min(picture.palette_size, 256));
    for (int i = 0; i < n; ++i)
      palette[i] = png_color{picture.palette[3 * i], picture.palette[3 * i + 1], picture.palette[3 * i + 2]};
    png_set_PLTE(png, info, palette, n);
  }
  png_write_info(png, info);
  // png_write_image takes non-const row pointers but only reads through them.
  for (uint32_t y = 0; y < picture.height; ++y) rows[y] = const_cast<png_bytep>(data + row_bytes * y);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WritePng(const std::string& path, const PngPicture& picture, std::string* why) {
  why->clear();
  const size_t count = size_t{picture.width} * picture.height;
  // An RGB picture is counted as rgb.size() / 3 pixels; it must equal width x height.
  if (count == 0 || (picture.indexed ? picture.indices.size() : picture.rgb.size() / 3) != count) {
    *why = "picture has no pixels or the wrong number of them";
    return false;
  }
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) {
    *why = std::strerror(errno);
    return false;
  }
  if (!WriteRows(file.get(), picture, why)) return false;
  // The file is released from its closer so that fclose's result is seen: a failure to flush
  // buffered data shows up only there.
  if (std::fclose(file.release()) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace vexenc
