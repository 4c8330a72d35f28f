/* libvex decoder API: open a movie, pull its pictures in the pixel format you
 * want, pull each sound track as 16-bit PCM, and seek to any frame exactly.
 *
 * C99 and C++. All functions return a vex_status (VEX_OK = 0, VEX_END = 1,
 * errors negative) unless stated otherwise.
 *
 * Threads: a vex_decoder is not shared state of the process. Separate handles
 * may be used on separate threads at the same time with no locking by the
 * caller. One handle must not be used by two threads at once; it may move
 * between threads (for example, pictures on one thread and vex_decoder_read_audio
 * on an audio callback) only when the caller serialises the calls with its own
 * lock. vex_strerror and vex_pixel_format_bytes may be called from any thread.
 *
 * The decoder never opens a sound device, never writes to stdout or stderr,
 * never reads any per-user settings or environment, never exits or aborts,
 * and leaves the process-wide settings of the lower-level API (vex.h: frame
 * rate override, read speed, sound driver) untouched and unused.
 *
 * Memory: the handle owns everything it allocates and frees it in
 * vex_decoder_close. Buffers passed in (a memory image, pixel buffers, sample
 * buffers, the vex_io structure's user pointer) stay the caller's; see each
 * function for how long they must live.
 *
 * Growing structures: vex_info, vex_frame and vex_track_info end with
 * reserved space that later versions fill with new fields; the library always
 * writes the whole structure, reserved fields as zero, so a caller needs no
 * set-up for them. vex_open_options carries struct_size after its first
 * fields: vex_open_options_default() sets it to sizeof the structure as the
 * caller's header knows it, and the library then reads exactly that much
 * (zero in fields it does not know is accepted, anything else is refused
 * with VEX_ERR_ARGUMENT rather than silently ignored; so are a size over
 * 4096 and a reserved field set). A struct_size of 0, as in options cleared
 * or written out field by field ({1} loops), means the first two fields
 * alone.
 *
 * A whole program (error handling cut short):
 *
 *   #include <vex/decoder.h>
 *   #include <stdio.h>
 *   #include <stdlib.h>
 *
 *   int main(int argc, char** argv) {
 *     vex_open_options opts = vex_open_options_default();
 *     vex_decoder* dec;
 *     vex_info info;
 *     vex_frame frame;
 *     char reason[128];
 *     int st;
 *     if (argc < 2) return 2;
 *     st = vex_decoder_open_file(&dec, argv[1], &opts, reason, sizeof reason);
 *     if (st != VEX_OK) { fprintf(stderr, "%s: %s\n", argv[1], reason); return 1; }
 *     st = vex_decoder_info(dec, &info);
 *     if (st == VEX_OK) {
 *       unsigned char* rgba = malloc((size_t)info.width * info.height * 4);
 *       while (rgba && (st = vex_decoder_next_frame(dec, rgba, (ptrdiff_t)info.width * 4,
 *                                                   VEX_PIXEL_RGBA8888, &frame)) >= VEX_OK) {
 *         if (st == VEX_END) break;
 *         printf("frame %u at %lld us\n", frame.number, (long long)frame.pts_us);
 *       }
 *       free(rgba);
 *     }
 *     vex_decoder_close(dec);
 *     return st == VEX_END ? 0 : 1;
 *   }
 */
#ifndef VEX_DECODER_H
#define VEX_DECODER_H

#include <stddef.h>
#include <stdint.h>

#if defined(__has_include)
#if __has_include("vex/export.h")
#include "vex/export.h"
#endif
#endif
#ifndef VEX_API
#define VEX_API
#endif
#include <string.h>

/* On the calls whose status must be looked at: ignoring it is a compiler
 * warning where the compiler can say so. */
#if defined(__GNUC__) || defined(__clang__)
#define VEX_WARN_UNUSED __attribute__((warn_unused_result))
#else
#define VEX_WARN_UNUSED
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vex_decoder vex_decoder; /* opaque */

typedef enum vex_status {
  VEX_OK = 0,
  VEX_END = 1,               /* no further frame / no further sound: not an error */
  VEX_ERR_ARGUMENT = -1,     /* null handle or pointer, bad pixel format, bad track number, frame out of range */
  VEX_ERR_OPEN = -2,         /* the file cannot be opened (missing, a directory, no permission) */
  VEX_ERR_FORMAT = -3,       /* not a movie, or a header/table that cannot be played */
  VEX_ERR_TRUNCATED = -4,    /* the movie ends early */
  VEX_ERR_MEMORY = -5,       /* an allocation failed */
  VEX_ERR_IO = -6,           /* a read or seek callback failed */
  VEX_ERR_BUFFER = -7,       /* the caller's buffer or pitch cannot hold the picture */
  VEX_ERR_NO_TRACK = -8,     /* the track is not present in this movie */
  VEX_ERR_NOT_SEEKABLE = -9, /* seeking backwards needs a seekable source (not returned by this version:
                                a stream without a seek callback is read whole at open) */
  VEX_ERR_DAMAGED = -10      /* frame data damaged (the frame was still returned where possible) */
} vex_status;

/* A short English text for a status (or for any other number). Static text,
 * never null. */
VEX_API const char* vex_strerror(int status);

/* Read callbacks for a movie held somewhere else (an archive, a network
 * cache). The structure is copied at open; `user` must stay valid until
 * vex_decoder_close. The callbacks are only ever called from inside calls on
 * the handle that was opened with them. */
typedef struct vex_io {
  void* user;
  /* Reads up to size bytes into buf; returns bytes read, 0 at the end,
   * negative on error (the call that needed the bytes then gives VEX_ERR_IO). */
  int64_t (*read)(void* user, void* buf, size_t size);
  /* Moves to an absolute byte offset (offset 0 = where the stream stood at
   * open); 0 on success, negative on failure. May be null: the movie is then
   * read once, whole, into memory owned by the handle, at open: its header
   * and tables, then the bytes they say the movie holds, and nothing after
   * them (whatever follows the movie in the stream is left unread). */
  int (*seek)(void* user, int64_t offset);
  /* Total size in bytes, or negative when unknown. May be null. */
  int64_t (*size)(void* user);
} vex_io;

typedef struct vex_open_options {
  int loop;                   /* nonzero: next_frame continues through the ring frame (or from frame 0) */
  uint64_t checkpoint_budget; /* bytes kept for seek checkpoints; 0 = default (64 MiB) */
  size_t struct_size;         /* sizeof(vex_open_options) as vex_open_options_default sets it; 0: the two above alone */
  uint64_t reserved[6];       /* zero (nonzero gives VEX_ERR_ARGUMENT) */
} vex_open_options;

/* The default options: every field zero but struct_size. Defined here, so the
 * size is always that of the header the program was built with. */
static inline vex_open_options vex_open_options_default(void) {
  vex_open_options opts;
  memset(&opts, 0, sizeof opts);
  opts.struct_size = sizeof opts;
  return opts;
}

/* Opening. Each open returns a status; on success *out is a new handle, on
 * failure *out is null and, when reason is not null and reason_size > 0, the
 * reason the player would give (for example "Wasn't a Vexilo file") is copied
 * there, NUL-terminated and cut to reason_size. opts may be null (defaults).
 *
 * The same bytes open the same way through all three calls:
 * - Largest picture: a movie whose picture (vex_info's width x height, the
 *   displayed height) is over 67108864 pixels (64 Mi) is refused with
 *   VEX_ERR_FORMAT and the reason "picture too large". This is the one limit
 *   of the library, the player and the vex tool alike. Opening allocates
 *   nothing for pictures: the picture (width x stored height bytes) is made
 *   by the first vex_decoder_next_frame or seek.
 * - A movie cut short: when its data end inside a frame, the frames before
 *   that one play and the cut frame gives VEX_ERR_TRUNCATED. A movie whose
 *   first frame is not whole is refused at open with VEX_ERR_TRUNCATED.
 *
 * vex_decoder_open_file: path is used exactly as given (no case folding, no
 * separator rewriting). A regular file is read where needed; a pipe is read
 * whole at open (the movie, as for vex_decoder_open_io without seek);
 * directories and character devices are refused. Errors: VEX_ERR_ARGUMENT (null out or path),
 * VEX_ERR_OPEN, VEX_ERR_FORMAT, VEX_ERR_TRUNCATED, VEX_ERR_MEMORY.
 *
 * vex_decoder_open_memory: the movie is the `size` bytes at `data`, which the
 * caller keeps unchanged and alive until vex_decoder_close; nothing outside
 * them is ever read. Errors as above, without VEX_ERR_OPEN.
 *
 * vex_decoder_open_io: reads through the callbacks, starting at the stream's
 * current position. Errors as above, plus VEX_ERR_IO. */
VEX_API VEX_WARN_UNUSED int vex_decoder_open_file(vex_decoder** out, const char* path,
                                                  const vex_open_options* opts, char* reason, size_t reason_size);
VEX_API VEX_WARN_UNUSED int vex_decoder_open_memory(vex_decoder** out, const void* data, size_t size,
                                                    const vex_open_options* opts, char* reason, size_t reason_size);
VEX_API VEX_WARN_UNUSED int vex_decoder_open_io(vex_decoder** out, const vex_io* io, const vex_open_options* opts,
                                                char* reason, size_t reason_size);

/* Frees the handle and everything it owns. Null is fine. */
VEX_API void vex_decoder_close(vex_decoder* dec);

typedef enum vex_row_mode {
  VEX_ROWS_PLAIN = 0,
  VEX_ROWS_INTERLACED = 1, /* stored rows fill the even displayed rows; odd rows stay colour index 0 */
  VEX_ROWS_DOUBLED = 2     /* every stored row is shown twice */
} vex_row_mode;
typedef enum vex_codec { VEX_CODEC_RAW = 0, VEX_CODEC_DELTA = 1, VEX_CODEC_TRANSFORM = 2 } vex_codec;

typedef struct vex_track_info {
  int index;     /* 0..6, the track number in the file */
  uint32_t rate; /* samples per second per channel */
  int channels;  /* 1 or 2 */
  int bits;      /* 8 or 16 as stored/exported by `vex audio`; read_audio always gives int16 */
  vex_codec codec;
  uint32_t reserved[4]; /* zero */
} vex_track_info;

typedef struct vex_info {
  uint32_t width;
  uint32_t height; /* displayed height (after the row mode) */
  vex_row_mode row_mode;
  uint32_t frame_count; /* ring frame not counted */
  int has_ring_frame;
  uint32_t period_num; /* frame period in seconds = period_num / period_den (exact, reduced); 0/1 when untimed */
  uint32_t period_den;
  int64_t duration_us; /* frame_count * period, in microseconds (exact: periods are whole 10 us steps) */
  int track_count;     /* present tracks, listed in tracks[0..track_count-1] in file order */
  vex_track_info tracks[7];
  uint64_t reserved[8]; /* zero */
} vex_info;

/* Fills *info. Errors: VEX_ERR_ARGUMENT (null pointer). */
VEX_API VEX_WARN_UNUSED int vex_decoder_info(const vex_decoder* dec, vex_info* info);

typedef enum vex_pixel_format {
  VEX_PIXEL_RGBA8888 = 0, /* bytes R,G,B,A (A = 255) */
  VEX_PIXEL_BGRA8888 = 1, /* bytes B,G,R,A */
  VEX_PIXEL_RGB24 = 2,    /* bytes R,G,B */
  VEX_PIXEL_INDEX8 = 3,   /* palette indices; the palette is in vex_frame.palette */
  VEX_PIXEL_RGB565 = 4    /* native-endian 16-bit words: (R >> 3) << 11 | (G >> 2) << 5 | (B >> 3) */
} vex_pixel_format;

/* Bytes per pixel of a format (4, 4, 3, 1, 2), or 0 for an unknown value. */
VEX_API int vex_pixel_format_bytes(int format);

typedef struct vex_frame {
  uint32_t number; /* frame number in the movie (0..frame_count-1; frame_count for the ring frame) */
  uint32_t pass;   /* 0 for the first pass, 1.. for loop passes */
  int64_t pts_us;  /* presentation time in microseconds from the start, continuing over loops */
  uint32_t changed_x, changed_y, changed_w, changed_h; /* displayed pixels that changed (a bounding
                                                          rectangle, possibly empty); the whole picture
                                                          after an open, a seek, a palette change or a
                                                          change of pixel format */
  int palette_changed; /* nonzero when `palette` differs from the palette of the previous frame this
                          handle gave (also across loops, rewinds and seeks); nonzero for the first frame */
  uint8_t palette[768]; /* the palette in effect, R,G,B per entry, 8 bits per component */
  uint32_t damage;      /* VEX_FRAME_DAMAGE_* bits of what was wrong with this frame's data; 0 when nothing */
  uint32_t reserved[8]; /* zero */
} vex_frame;

/* vex_frame.damage bits. A damaged frame is still given, shown as far as its
 * data goes (the picture `vex framemd5` shows for it), with VEX_ERR_DAMAGED. */
enum {
  VEX_FRAME_DAMAGE_CHUNKS = 1u << 0,  /* a chunk runs past the end of its frame: the picture data after it is
                                         missing, so the picture is the previous one */
  VEX_FRAME_DAMAGE_PICTURE = 1u << 1  /* the picture data ended or broke before every block was written: the
                                         blocks after that point keep the previous picture */
};

/* Decodes the next frame into pixels: the whole displayed picture, width x
 * height of vex_info, rows top-down: `pixels` is the top row's first pixel and
 * `pitch` the bytes from one row's start to the next, at least width x
 * vex_pixel_format_bytes(format) in size (negative for a buffer stored bottom
 * row first). The caller's buffer holds no state: any buffer may be passed on
 * every call. frame may be null.
 *
 * The pictures are exactly those of `vex framemd5` (its RGB24 picture is what
 * VEX_PIXEL_RGB24 gives; the other formats are the same colours converted).
 * Returns VEX_OK, VEX_END at the end of the movie (without loop; further calls
 * keep giving VEX_END until a seek), VEX_ERR_DAMAGED when the frame was given
 * but its data was damaged (frame->damage says how; the next call goes on with
 * the next frame), or an error that gives no frame: VEX_ERR_ARGUMENT (null
 * pointer, unknown format), VEX_ERR_BUFFER (pitch too small), VEX_ERR_TRUNCATED
 * (the movie's data ends before this frame), VEX_ERR_IO, VEX_ERR_MEMORY (the
 * first call cannot allocate the picture). After an error the
 * handle is still usable: vex_decoder_seek to an earlier frame works. */
VEX_API VEX_WARN_UNUSED int vex_decoder_next_frame(vex_decoder* dec, void* pixels, ptrdiff_t pitch,
                                                   vex_pixel_format format, vex_frame* frame);

/* Pulls up to max_frames sample frames (channels int16 each, interleaved) of
 * track `track` (file track number 0..6) at the track's own rate into out;
 * *got receives the count. Independent of picture stepping: every track has
 * its own read position. The samples are exactly those `vex audio` exports for
 * frames 0..frame_count-1 (8-bit tracks widened as (x - 128) << 8); sound does
 * not loop. Returns VEX_OK (with *got > 0 unless max_frames is 0), VEX_END when
 * the track has no more sound (*got = 0), or an error: VEX_ERR_ARGUMENT (null
 * pointer, track outside 0..6), VEX_ERR_NO_TRACK, VEX_ERR_TRUNCATED,
 * VEX_ERR_IO, VEX_ERR_MEMORY. */
VEX_API VEX_WARN_UNUSED int vex_decoder_read_audio(vex_decoder* dec, int track, int16_t* out, size_t max_frames,
                                                   size_t* got);

/* The length of track `track` in sample frames: everything read_audio gives
 * from the start (what `vex audio` exports; transform tracks count their last
 * block whole). The first call for a track reads its sound through once, as
 * the first seek does; later calls are immediate. Errors as read_audio. */
VEX_API VEX_WARN_UNUSED int vex_decoder_sound_total(vex_decoder* dec, int track, uint64_t* frames);

/* The read position of track `track` in sample frames: the index of the next
 * sample frame read_audio gives, counted from the track's start. After
 * vex_decoder_seek to frame F it is floor(F * period * rate), or the track's
 * total when that lies past its end (finding which may read the track through
 * once, as the total does); at the end it equals the total. Errors as
 * read_audio. */
VEX_API VEX_WARN_UNUSED int vex_decoder_sound_tell(vex_decoder* dec, int track, uint64_t* frames);

/* Exact seek: the next next_frame gives frame `frame` (of the first pass, with
 * pts frame x period) exactly as plain playback shows it, and every track's
 * sound continues from sample floor(frame * period * rate), exactly as plain
 * playback produces it (VEX_END at once when that lies past the track's end).
 * Uses checkpoints kept while decoding, built on demand with a decode-only
 * pass, within the checkpoint budget. Errors: VEX_ERR_ARGUMENT (frame >=
 * frame_count), VEX_ERR_TRUNCATED (the movie's data ends before `frame`),
 * VEX_ERR_IO, VEX_ERR_MEMORY. */
VEX_API VEX_WARN_UNUSED int vex_decoder_seek(vex_decoder* dec, uint32_t frame);

/* Seeks to the frame shown at time_us (floor(time_us / period); frame 0 for an
 * untimed movie or a negative time; the last frame for times past the end),
 * as vex_decoder_seek. */
VEX_API VEX_WARN_UNUSED int vex_decoder_seek_us(vex_decoder* dec, int64_t time_us);

/* Runs the decode-only pass over the whole movie now, so that every later
 * seek is fast; otherwise it happens piece by piece on demand. Errors as
 * vex_decoder_seek. */
VEX_API VEX_WARN_UNUSED int vex_decoder_prepare_seek(vex_decoder* dec);

/* Bytes the checkpoints take now and how many exist (either pointer may be
 * null). */
VEX_API int vex_decoder_checkpoint_memory(const vex_decoder* dec, uint64_t* bytes, uint32_t* count);

/* Kinds of 4x4 block a frame's picture data is made of (vex_frame_stats.blocks). */
enum {
  VEX_BLOCK_MONO = 0,  /* two colours and a pattern */
  VEX_BLOCK_FULL = 1,  /* every pixel given */
  VEX_BLOCK_SKIP = 2,  /* kept from the previous picture */
  VEX_BLOCK_SOLID = 3  /* one colour */
};

/* What one frame costs in the file and what its picture data is made of:
 * for finding the frames that make playback read or decode too much. */
typedef struct vex_frame_stats {
  size_t struct_size;       /* sizeof(vex_frame_stats) as vex_frame_stats_default sets it */
  uint32_t number;          /* the frame (0..frame_count-1) */
  uint32_t bytes;           /* the frame's bytes in the file, every chunk included */
  uint32_t palette_bytes;   /* bytes of its palette change; 0 when the frame keeps the palette */
  uint32_t sound_bytes[7];  /* bytes of each track's sound chunk (its length word included); 0 when none */
  uint32_t video_bytes;     /* bytes of picture data */
  uint32_t blocks[4];       /* blocks of each VEX_BLOCK_* kind the picture data codes */
  uint32_t damage;          /* VEX_FRAME_DAMAGE_* bits, as next_frame gives them for this frame */
  uint32_t reserved[8];     /* zero */
} vex_frame_stats;

/* Options for vex_decoder_frame_stats: everything zero but struct_size. */
static inline vex_frame_stats vex_frame_stats_default(void) {
  vex_frame_stats stats;
  memset(&stats, 0, sizeof stats);
  stats.struct_size = sizeof stats;
  return stats;
}

/* Fills *stats for frame `frame` (below frame_count) from the file's tables
 * and the frame's data, without decoding pictures and without moving the
 * picture or sound positions; stepping through the frames in order reads
 * each frame once. stats->struct_size must be set (vex_frame_stats_default):
 * the library writes exactly that many bytes, zero past the fields it knows.
 * When the picture data ends or breaks early, the blocks before that point
 * are counted and damage says so; the blocks of a frame sum to
 * (width / 4) x (stored height / 4) otherwise. Returns VEX_OK,
 * VEX_ERR_DAMAGED (stats filled, damage set), or VEX_ERR_ARGUMENT (null
 * pointer, frame out of range, struct_size below this structure's first
 * version or over 4096), VEX_ERR_TRUNCATED (the movie's data ends before
 * this frame is whole), VEX_ERR_IO, VEX_ERR_MEMORY. */
VEX_API VEX_WARN_UNUSED int vex_decoder_frame_stats(vex_decoder* dec, uint32_t frame, vex_frame_stats* stats);

#ifdef __cplusplus
}
#endif
#endif
