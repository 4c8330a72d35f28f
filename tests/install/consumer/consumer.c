/* An outside program on the installed libvex, written the way an embedder
 * would: it reads a movie into memory, opens it from there, decodes every
 * frame into RGBA at a padded pitch and pulls every present track's sound in
 * uneven chunks. It writes what it got for the install check to compare with
 * the vex tool's own output:
 *   OUTDIR/frame_NNNNN.rgb   each frame's picture as RGB24 bytes, rows top-down
 *   OUTDIR/track_T.s16       track T's sound, interleaved signed 16-bit, little-endian
 * Usage: consumer MOVIE OUTDIR. Exit status 0 on success, 1 with a reason on stderr. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vex/decoder.h>
#include <vex/version.h>

static int fail(const char* what, const char* detail) {
  fprintf(stderr, "consumer: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  return 1;
}

static unsigned char* read_file(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  unsigned char* data = NULL;
  size_t used = 0, room = 0;
  if (!f) return NULL;
  for (;;) {
    size_t got;
    if (used == room) {
      unsigned char* grown;
      room = room ? room * 2 : 65536;
      grown = (unsigned char*)realloc(data, room);
      if (!grown) break;
      data = grown;
    }
    got = fread(data + used, 1, room - used, f);
    used += got;
    if (got == 0) {
      if (ferror(f)) break;
      fclose(f);
      *size = used;
      return data;
    }
  }
  free(data);
  fclose(f);
  return NULL;
}

static int write_file(const char* path, const void* data, size_t size) {
  FILE* f = fopen(path, "wb");
  int ok;
  if (!f) return 0;
  ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

/* Every frame in order; checks what the API promises about numbering and alpha. */
static int dump_frames(vex_decoder* dec, const vex_info* info, const char* outdir) {
  /* A pitch wider than a row, as a caller with an aligned surface would give. */
  const size_t row = (size_t)info->width * 4;
  const size_t pitch = row + 20;
  const size_t rgb_size = (size_t)info->width * info->height * 3;
  unsigned char* pixels = (unsigned char*)malloc(pitch * info->height);
  unsigned char* rgb = (unsigned char*)malloc(rgb_size ? rgb_size : 1);
  uint32_t expected = 0;
  int status = 1;
  if (!pixels || !rgb) {
    fail("out of memory", NULL);
    goto done;
  }
  for (;;) {
    vex_frame frame;
    char path[4096];
    size_t x, y;
    int r;
    r = vex_decoder_next_frame(dec, pixels, (ptrdiff_t)pitch, VEX_PIXEL_RGBA8888, &frame);
    if (r == VEX_END) break;
    if (r != VEX_OK) {
      fail("next_frame", vex_strerror(r));
      goto done;
    }
    if (frame.number != expected) {
      fprintf(stderr, "consumer: frame %u came where %u was due\n", (unsigned)frame.number, (unsigned)expected);
      goto done;
    }
    for (y = 0; y < info->height; ++y) {
      const unsigned char* s = pixels + y * pitch;
      unsigned char* d = rgb + y * info->width * 3;
      for (x = 0; x < info->width; ++x) {
        if (s[4 * x + 3] != 255) {
          fprintf(stderr, "consumer: alpha %u at %u,%u of frame %u\n", s[4 * x + 3], (unsigned)x, (unsigned)y,
                  (unsigned)frame.number);
          goto done;
        }
        memcpy(d + 3 * x, s + 4 * x, 3);
      }
    }
    snprintf(path, sizeof path, "%s/frame_%05u.rgb", outdir, (unsigned)frame.number);
    if (!write_file(path, rgb, rgb_size)) {
      fail("cannot write", path);
      goto done;
    }
    ++expected;
  }
  if (expected != info->frame_count) {
    fprintf(stderr, "consumer: %u frames decoded, the movie has %u\n", (unsigned)expected,
            (unsigned)info->frame_count);
    goto done;
  }
  status = 0;
done:
  free(rgb);
  free(pixels);
  return status;
}

/* One track's whole sound, pulled in chunks of changing size: the samples must
 * not depend on how the caller slices them. */
static int dump_track(vex_decoder* dec, const vex_track_info* track, const char* outdir) {
  static const size_t chunks[] = {1, 1000, 37, 4096, 333};
  const size_t channels = (size_t)track->channels;
  size_t used = 0, room = 1 << 16, k = 0;
  int16_t* samples = (int16_t*)malloc(room * sizeof *samples);
  unsigned char* bytes = NULL;
  char path[4096];
  int status = 1;
  if (!samples) return fail("out of memory", NULL);
  for (;;) {
    size_t want = chunks[k++ % (sizeof chunks / sizeof chunks[0])];
    size_t got = 0;
    int r;
    while (used + want * channels > room) {
      int16_t* grown;
      room *= 2;
      grown = (int16_t*)realloc(samples, room * sizeof *samples);
      if (!grown) {
        fail("out of memory", NULL);
        goto done;
      }
      samples = grown;
    }
    r = vex_decoder_read_audio(dec, track->index, samples + used, want, &got);
    if (r == VEX_END) break;
    if (r != VEX_OK) {
      fail("read_audio", vex_strerror(r));
      goto done;
    }
    if (got > want) {
      fail("read_audio gave more than asked", NULL);
      goto done;
    }
    used += got * channels;
  }
  /* Little-endian whatever the machine, as the reference conversion writes it. */
  bytes = (unsigned char*)malloc(used * 2 + 1);
  if (!bytes) {
    fail("out of memory", NULL);
    goto done;
  }
  for (k = 0; k < used; ++k) {
    uint16_t v = (uint16_t)samples[k];
    bytes[2 * k] = (unsigned char)(v & 0xFF);
    bytes[2 * k + 1] = (unsigned char)(v >> 8);
  }
  snprintf(path, sizeof path, "%s/track_%d.s16", outdir, track->index);
  if (!write_file(path, bytes, used * 2)) {
    fail("cannot write", path);
    goto done;
  }
  status = 0;
done:
  free(bytes);
  free(samples);
  return status;
}

int main(int argc, char** argv) {
  vex_decoder* dec = NULL;
  vex_open_options opts = vex_open_options_default();
  vex_info info;
  char reason[256];
  unsigned char* movie;
  size_t size = 0;
  int r, t, status;
  if (argc != 3) {
    fprintf(stderr, "usage: consumer MOVIE OUTDIR\n");
    return 2;
  }
  if (vex_version() != VEX_VERSION) return fail("the library is not the version of its headers", vex_version_string());
  movie = read_file(argv[1], &size);
  if (!movie) return fail("cannot read", argv[1]);
  r = vex_decoder_open_memory(&dec, movie, size, &opts, reason, sizeof reason);
  if (r != VEX_OK) {
    free(movie);
    return fail(vex_strerror(r), reason);
  }
  r = vex_decoder_info(dec, &info);
  status = r != VEX_OK ? fail("info", vex_strerror(r)) : dump_frames(dec, &info, argv[2]);
  for (t = 0; status == 0 && t < info.track_count; ++t) status = dump_track(dec, &info.tracks[t], argv[2]);
  vex_decoder_close(dec);
  free(movie);
  return status;
}
