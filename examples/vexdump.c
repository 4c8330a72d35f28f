/* vexdump: a movie to pictures and WAV sound tracks, on the installed libvex.
 *   vexdump MOVIE OUTDIR   writes OUTDIR/frame_NNNNNN.png and OUTDIR/track_T.wav
 * The pictures are PNG through libpng; built with VEXDUMP_PPM (where libpng is
 * missing, as on Windows) they are binary PPM (frame_NNNNNN.ppm), which needs
 * no library, with the same pixels. */
#include <stdio.h>
#include <stdlib.h>

#ifndef VEXDUMP_PPM
#include <png.h>
#endif

#include <vex/decoder.h>

#ifdef VEXDUMP_PPM
#define PICTURE_SUFFIX "ppm"

/* The picture's red, green and blue (its alpha is always opaque). */
static int write_picture(const char* path, const uint8_t* rgba, uint32_t w, uint32_t h) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  int ok = fprintf(f, "P6\n%u %u\n255\n", (unsigned)w, (unsigned)h) > 0;
  for (size_t i = 0; ok && i < (size_t)w * h; ++i) ok = fwrite(rgba + i * 4, 1, 3, f) == 3;
  return (fclose(f) == 0) && ok;
}
#else
#define PICTURE_SUFFIX "png"

static int write_picture(const char* path, const uint8_t* rgba, uint32_t w, uint32_t h) {
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(f);
    return 0;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < h; ++y) png_write_row(png, (png_const_bytep)(rgba + (size_t)y * w * 4));
  png_write_end(png, NULL);
  png_destroy_write_struct(&png, &info);
  return fclose(f) == 0;
}
#endif

static void put32(FILE* f, uint32_t v) {
  for (int i = 0; i < 4; ++i) fputc((int)((v >> (8 * i)) & 0xFF), f);
}
static void put16(FILE* f, uint32_t v) {
  fputc((int)(v & 0xFF), f);
  fputc((int)((v >> 8) & 0xFF), f);
}

/* A 16-bit PCM WAV file of the track's whole sound. The length is known
 * before the sound is read, so the header is written once, in order. */
static int write_wav(vex_decoder* dec, const vex_track_info* t, const char* path) {
  const uint32_t align = (uint32_t)t->channels * 2;
  uint64_t frames = 0;
  int st = vex_decoder_sound_total(dec, t->index, &frames);
  if (st == VEX_OK && frames * align > 0xFFFFFFFFu - 36) st = VEX_ERR_FORMAT; /* too long for a WAV file */
  if (st != VEX_OK) {
    fprintf(stderr, "vexdump: %s: %s\n", path, vex_strerror(st));
    return 0;
  }
  const uint32_t bytes = (uint32_t)(frames * align);
  FILE* f = fopen(path, "wb");
  if (!f) return 0;
  fwrite("RIFF", 1, 4, f); put32(f, 36 + bytes); fwrite("WAVEfmt ", 1, 8, f);
  put32(f, 16); put16(f, 1); put16(f, (uint32_t)t->channels);
  put32(f, t->rate); put32(f, t->rate * align); put16(f, align); put16(f, 16);
  fwrite("data", 1, 4, f); put32(f, bytes);
  int16_t buf[4096];
  size_t got = 0;
  while ((st = vex_decoder_read_audio(dec, t->index, buf, 4096 / (size_t)t->channels, &got)) == VEX_OK) {
    for (size_t i = 0; i < got * (size_t)t->channels; ++i) put16(f, (uint16_t)buf[i]);
  }
  if (fclose(f) != 0 || st != VEX_END) {
    fprintf(stderr, "vexdump: %s: %s\n", path, st != VEX_END ? vex_strerror(st) : "write failed");
    return 0;
  }
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: vexdump MOVIE OUTDIR\n");
    return 2;
  }
  vex_decoder* dec = NULL;
  char reason[256];
  int st = vex_decoder_open_file(&dec, argv[1], NULL, reason, sizeof reason);
  if (st != VEX_OK) {
    fprintf(stderr, "vexdump: %s: %s\n", argv[1], reason);
    return 1;
  }
  vex_info info;
  st = vex_decoder_info(dec, &info);
  if (st != VEX_OK) {
    fprintf(stderr, "vexdump: %s: %s\n", argv[1], vex_strerror(st));
    vex_decoder_close(dec);
    return 1;
  }
  uint8_t* rgba = malloc((size_t)info.width * info.height * 4);
  char path[4096];
  int ok = rgba != NULL;
  vex_frame frame;
  /* A damaged frame is still a picture: written, with a warning. */
  while (ok && ((st = vex_decoder_next_frame(dec, rgba, (ptrdiff_t)info.width * 4, VEX_PIXEL_RGBA8888, &frame)) ==
                    VEX_OK ||
                st == VEX_ERR_DAMAGED)) {
    if (st == VEX_ERR_DAMAGED) fprintf(stderr, "vexdump: %s: frame %u is damaged\n", argv[1], frame.number);
    snprintf(path, sizeof path, "%s/frame_%06u." PICTURE_SUFFIX, argv[2], frame.number);
    ok = write_picture(path, rgba, info.width, info.height);
    if (!ok) fprintf(stderr, "vexdump: cannot write %s\n", path);
  }
  if (ok && st != VEX_END) {
    fprintf(stderr, "vexdump: %s: %s\n", argv[1], vex_strerror(st));
    ok = 0;
  }
  for (int i = 0; ok && i < info.track_count; ++i) {
    snprintf(path, sizeof path, "%s/track_%d.wav", argv[2], info.tracks[i].index);
    ok = write_wav(dec, &info.tracks[i], path);
  }
  free(rgba);
  vex_decoder_close(dec);
  return ok ? 0 : 1;
}
