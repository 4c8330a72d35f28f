// The decoding side of the page: owns the WebAssembly decoder and one movie, and
// answers the page's requests with pictures (RGBA, transferred) and sound.
import createVexModule from './vexdec.mjs';

let vex = null;      // the WebAssembly module
let movie = 0;       // WebMovie* of the open movie, 0 when none
let info = null;
let pixelBytes = 0;
let next = 0;        // sequence index (frames since frame 0, over loop passes) of the next step

const load = () => createVexModule().then((m) => { vex = m; });
let ready = load();

function fail(id, message) {
  postMessage({ id, type: 'error', message });
}

function closeMovie() {
  if (movie) vex._vexweb_close(movie);
  movie = 0;
  info = null;
}

// Decodes `skip` frames without showing them (late frames), then one that is
// shown, and posts its picture.
function step(id, skip) {
  for (let i = 0; i < skip; ++i) {
    if (vex._vexweb_step(movie, 0) < 0) return cutShort(id);
    ++next;
  }
  const number = vex._vexweb_step(movie, 1);
  if (number < 0) return cutShort(id);
  const seq = next++;
  const ptr = vex._vexweb_rgba(movie);
  const rgba = vex.HEAPU8.slice(ptr, ptr + pixelBytes).buffer;
  postMessage({ id, type: 'picture', seq, number, rgba }, [rgba]);
}

function cutShort(id) {
  const why = vex.UTF8ToString(vex._vexweb_last_error());
  fail(id, `Frame ${next % info.frame_count} cannot be shown: ${why}.`);
}

async function open(id, bytes, name) {
  await ready;
  closeMovie();
  const data = new Uint8Array(bytes);
  const ptr = vex._malloc(Math.max(1, data.length));
  if (!ptr) return fail(id, `${name}: not enough memory for a movie of ${data.length} bytes`);
  vex.HEAPU8.set(data, ptr);
  movie = vex._vexweb_open(ptr, data.length);  // takes the bytes whatever happens
  if (!movie) return fail(id, `${name}: ${vex.UTF8ToString(vex._vexweb_last_error())}`);
  info = JSON.parse(vex.UTF8ToString(vex._vexweb_info_json(movie)));
  if (info.frame_count === 0) {
    closeMovie();
    return fail(id, `${name}: the movie has no frames`);
  }
  pixelBytes = info.width * info.height * 4;
  next = 0;
  postMessage({ id, type: 'opened', info });
  // Each track's whole sound, as `vex audio` exports it, for the page to play.
  for (const track of info.tracks) {
    const frames = vex._vexweb_track_sound(movie, track.index);
    if (frames < 0) continue;
    const channels = vex._vexweb_sound_channels(movie);
    const at = vex._vexweb_sound_data(movie) >> 1;
    const samples = vex.HEAP16.slice(at, at + frames * channels);
    vex._vexweb_free_sound(movie);
    postMessage({ id, type: 'sound', track: track.index, rate: vex._vexweb_sound_rate(movie), channels, samples },
      [samples.buffer]);
  }
  postMessage({ id, type: 'sounds-done' });
}

onmessage = async (e) => {
  const msg = e.data;
  try {
    if (msg.type === 'open') return await open(msg.id, msg.bytes, msg.name);
    await ready;
    if (msg.type === 'close') return closeMovie();
    if (!movie) return fail(msg.id, 'no movie is open');
    if (msg.type === 'step') return step(msg.id, msg.skip || 0);
    if (msg.type === 'seek') {
      // To frame `frame` of the first pass; the next step shows it.
      if (vex._vexweb_seek(movie, msg.frame) < 0) return cutShort(msg.id);
      next = msg.frame;
      return step(msg.id, 0);
    }
  } catch (err) {
    // A fault inside the decoder must not leave the page waiting for an answer,
    // and the next movie gets a fresh module rather than one in an unknown state.
    movie = 0;
    info = null;
    vex = null;
    ready = load();
    fail(msg.id, `The decoder stopped: ${err && err.message ? err.message : err}`);
  }
};
