/* vexplay-mini: a small but complete player on the installed libvex and SDL2.
 *   vexplay-mini MOVIE
 * Keys: Left/Right seek 5 seconds back/forward, Space pauses, Escape quits.
 * Sound: the movie's first track, pulled on SDL's audio callback; pictures
 * follow the sound's clock (or the system clock for silent movies). */
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include <vex/decoder.h>

/* Shared by the main loop and the audio callback. The decoder, the sound clock and the tick clock
   are read and changed only under lock() once the device runs. */
typedef struct Player {
  vex_decoder* dec;
  vex_info info;
  const vex_track_info* track; /* null: no sound */
  SDL_AudioDeviceID audio;
  /* Shared with the audio callback, under the device lock. */
  int64_t clock_base_us;       /* pts where the sound started after the last seek */
  /* Sample frames the callback has delivered since restart_clocks. now_us divides this by the rate
     to get elapsed time. */
  uint64_t samples_played;     /* since then */
  int sound_ended;
  /* Silent movies: the system clock. */
  uint64_t ticks_base;
  /* Movie time at ticks_base. The tick clock adds elapsed milliseconds to it. */
  int64_t ticks_pts;
  int paused;
  /* Movie time frozen by Space. Resuming and seeking while paused start from it. */
  int64_t paused_at;
} Player;

/* Fills SDL's buffer from the first track. want counts sample frames, not bytes: 4096 bytes of
   stereo 16-bit is 4096 / 4 = 1024 frames. The loop repeats because a read may return fewer frames
   than asked. Any status other than VEX_OK ends the sound for good, and the clock passes to the
   system timer. */
static void SDLCALL pull_sound(void* user, Uint8* stream, int len) {
  Player* p = user;
  int16_t* out = (int16_t*)(void*)stream;
  const size_t channels = (size_t)p->track->channels;
  size_t want = (size_t)len / (2 * channels), done = 0;
  while (done < want && !p->sound_ended) {
    size_t got = 0;
    int st = vex_decoder_read_audio(p->dec, p->track->index, out + done * channels, want - done, &got);
    done += got;
    if (st != VEX_OK) {
      /* From here on the system clock carries on where the sound stopped. */
      p->sound_ended = 1;
      /* For example, clock_base_us 0 and 22050 frames at 22050 Hz hand over at 1,000,000 us,
         exactly where the sound stopped. */
      p->ticks_pts = p->clock_base_us + (int64_t)((p->samples_played + done) * 1000000u / p->track->rate);
      p->ticks_base = SDL_GetTicks64();
    }
  }
  /* Silences the frames that were not filled, plus any trailing bytes too few for a whole frame.
     With stereo and len 4098, that is 2 extra bytes. */
  SDL_memset(out + done * channels, 0, (want - done) * channels * 2 + (size_t)len % (2 * channels));
  /* Added only after the loop, so the hand-over above counts the frames done in this call
     separately. */
  p->samples_played += done;
}

/* These do nothing when no device is open, so a silent movie uses the same calls with no callback
   to exclude. */
static void lock(Player* p) { if (p->audio) SDL_LockAudioDevice(p->audio); }
static void unlock(Player* p) { if (p->audio) SDL_UnlockAudioDevice(p->audio); }

/* Microseconds of the movie that have been played; *sound_over tells whether
 * the track has ended (or there is none). */
static int64_t now_us(Player* p, int* sound_over) {
  int64_t t;
  lock(p);
  /* With no device, or once the track has ended, time comes from SDL's millisecond ticks scaled to
     microseconds. */
  const int over = !p->audio || p->sound_ended;
  if (!over)
    t = p->clock_base_us + (int64_t)(p->samples_played * 1000000u / p->track->rate);
  else
    t = p->ticks_pts + (int64_t)(SDL_GetTicks64() - p->ticks_base) * 1000;
  unlock(p);
  if (sound_over) *sound_over = over;
  return t;
}

/* Called with the device locked (or before the sound starts). */
static void restart_clocks(Player* p, int64_t pts) {
  /* Both clocks restart at the same pts, so now_us continues from it whichever clock it reads.
     This also clears sound_ended. */
  p->clock_base_us = pts;
  p->samples_played = 0;
  p->sound_ended = 0;
  p->ticks_base = SDL_GetTicks64();
  p->ticks_pts = pts;
}

static void seek_to(Player* p, int64_t us) {
  lock(p);
  /* Done under the lock so the callback cannot read sound while the decoder moves. */
  int st = vex_decoder_seek_us(p->dec, us);
  if (st == VEX_OK) {
    /* Start the clocks at the time of the frame the seek chose. */
    int64_t period_us = (int64_t)p->info.period_num * 1000000 / (p->info.period_den ? p->info.period_den : 1);
    int64_t frame = period_us > 0 && us > 0 ? us / period_us : 0;
    /* A target at or past the end lands on the last frame. */
    if (frame >= (int64_t)p->info.frame_count) frame = (int64_t)p->info.frame_count - 1;
    /* Recomputed from num/den instead of period_us to avoid its rounding: 60 * 1,000,000 / 12 =
       5,000,000 exactly. */
    restart_clocks(p, (int64_t)((uint64_t)frame * p->info.period_num * 1000000u / p->info.period_den));
  } else {
    fprintf(stderr, "vexplay-mini: seek: %s\n", vex_strerror(st));
  }
  unlock(p);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: vexplay-mini MOVIE\n");
    return 2;
  }
  Player p;
  /* Zeroing leaves audio 0 and track null, which the rest of the code reads as no sound. */
  SDL_memset(&p, 0, sizeof p);
  char reason[256];
  int st = vex_decoder_open_file(&p.dec, argv[1], NULL, reason, sizeof reason);
  if (st != VEX_OK) {
    fprintf(stderr, "vexplay-mini: %s: %s\n", argv[1], reason);
    return 1;
  }
  st = vex_decoder_info(p.dec, &p.info);
  if (st != VEX_OK) {
    fprintf(stderr, "vexplay-mini: %s: %s\n", argv[1], vex_strerror(st));
    vex_decoder_close(p.dec);
    return 1;
  }
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0) {
    fprintf(stderr, "vexplay-mini: %s\n", SDL_GetError());
    vex_decoder_close(p.dec);
    return 1;
  }
  /* Small movies open at double size. The logical size set below keeps the picture's shape when
     the window is resized. */
  const int scale = p.info.width <= 400 ? 2 : 1;
  SDL_Window* win = SDL_CreateWindow("vexplay-mini", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                     (int)p.info.width * scale, (int)p.info.height * scale, SDL_WINDOW_RESIZABLE);
  SDL_Renderer* ren = win ? SDL_CreateRenderer(win, -1, 0) : NULL;
  SDL_Texture* tex = ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                             (int)p.info.width, (int)p.info.height)
                         : NULL;
  uint8_t* pixels = malloc((size_t)p.info.width * p.info.height * 4);
  if (!tex || !pixels) {
    fprintf(stderr, "vexplay-mini: %s\n", pixels ? SDL_GetError() : "out of memory");
    free(pixels);
    SDL_Quit();
    vex_decoder_close(p.dec);
    return 1;
  }
  SDL_RenderSetLogicalSize(ren, (int)p.info.width, (int)p.info.height);

  if (p.info.track_count > 0) {
    p.track = &p.info.tracks[0];
    SDL_AudioSpec want, have;
    SDL_memset(&want, 0, sizeof want);
    want.freq = (int)p.track->rate;
    want.format = AUDIO_S16SYS;
    want.channels = (Uint8)p.track->channels;
    want.samples = 1024;
    want.callback = pull_sound;
    want.userdata = &p;
    p.audio = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    /* If the device fails to open, the movie still plays, silent, on the system clock. */
    if (!p.audio) fprintf(stderr, "vexplay-mini: no sound: %s\n", SDL_GetError());
  }
  /* Called unlocked because the callback has not started yet. The device stays paused until then. */
  restart_clocks(&p, 0);
  if (p.audio) SDL_PauseAudioDevice(p.audio, 0);

  vex_frame frame;
  int have_frame = 0, running = 1, ended = 0;
  while (running) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_QUIT) running = 0;
      if (e.type != SDL_KEYDOWN) continue;
      switch (e.key.keysym.sym) {
        case SDLK_ESCAPE: running = 0; break;
        case SDLK_SPACE:
          /* The time is captured before the flag flips. Resuming restarts the clocks there, so the
             paused interval does not advance the movie. */
          if (!p.paused) p.paused_at = now_us(&p, NULL);
          p.paused = !p.paused;
          if (p.audio) SDL_PauseAudioDevice(p.audio, p.paused);
          if (!p.paused) {
            lock(&p);
            restart_clocks(&p, p.paused_at);
            unlock(&p);
          }
          break;
        case SDLK_LEFT:
        case SDLK_RIGHT: {
          /* While paused the clock is frozen, so the jump starts from paused_at. The target is
             clamped to [0, duration_us]. */
          int64_t t = p.paused ? p.paused_at : now_us(&p, NULL);
          t += e.key.keysym.sym == SDLK_LEFT ? -5000000 : 5000000;
          if (t > p.info.duration_us) t = p.info.duration_us;
          seek_to(&p, t < 0 ? 0 : t);
          if (p.paused) p.paused_at = t < 0 ? 0 : t;
          /* The held frame belongs to the old position, so it is dropped. */
          have_frame = 0;
          ended = 0;
          break;
        }
        default: break;
      }
    }
    if (!have_frame && !ended) {
      lock(&p);
      /* The decoder is locked because the callback reads sound from the same decoder. */
      st = vex_decoder_next_frame(p.dec, pixels, (ptrdiff_t)p.info.width * 4, VEX_PIXEL_RGBA8888, &frame);
      unlock(&p);
      if (st == VEX_OK || st == VEX_ERR_DAMAGED) { /* a damaged frame shows what it holds */
        have_frame = 1;
      } else {
        ended = 1;
        if (st != VEX_END) fprintf(stderr, "vexplay-mini: %s: %s\n", argv[1], vex_strerror(st));
      }
    }
    int sound_over;
    const int64_t now = now_us(&p, &sound_over);
    /* A decoded frame waits until the clock reaches its pts. While paused, nothing is presented. */
    if (have_frame && !p.paused && frame.pts_us <= now) {
      SDL_UpdateTexture(tex, NULL, pixels, (int)p.info.width * 4);
      SDL_RenderClear(ren);
      SDL_RenderCopy(ren, tex, NULL, NULL);
      SDL_RenderPresent(ren);
      have_frame = 0;
    } else if (ended && !p.paused && (sound_over || now >= p.info.duration_us)) {
      running = 0;
    } else {
      SDL_Delay(2);
    }
  }
  /* The audio device is closed first so the callback stops before the decoder is closed. */
  if (p.audio) SDL_CloseAudioDevice(p.audio);
  free(pixels);
  SDL_DestroyTexture(tex);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();
  vex_decoder_close(p.dec);
  return 0;
}
