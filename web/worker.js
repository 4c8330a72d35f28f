// The decoding side of the page: owns the WebAssembly decoder and one movie, and
// answers the page's requests with pictures (RGBA, transferred) and sound.
// A movie from disk or from an address that serves byte ranges is read where
// it lies, a piece at a time as the decoder asks, so a long movie starts at
// once and never sits whole in memory.
import createVexModule from './vexdec.mjs';

let vex = null;      // the WebAssembly module
let movie = 0;       // WebMovie* of the open movie, 0 when none
let info = null;
let pixelBytes = 0;
let next = 0;        // sequence index (frames since frame 0, over loop passes) of the next step
let slowMs = 0;      // the checks' stand-in for a slow machine: extra time per step
let imageBytes = 0;  // a movie handed over whole: its size in the module's memory
let source = null;   // a movie read where it lies: {read(offset, length) -> Uint8Array, blocks}
let sourceId = 0;
let openTicket = 0;  // bumped by every open and close: an open that waited finds it changed and gives up

// The module's memory only grows; after a large movie a fresh module gives it back.
const kKeepHeap = 64 << 20;

function load() {
  return createVexModule().then((m) => {
    vex = m;
    // The decoder's reads of a source: `size` bytes at `offset` into the module's memory at `buf`.
    m.vexRead = (id, offset, buf, size) => {
      if (!source || id !== source.id) return -1;
      try {
        let done = 0;
        while (done < size) {
          const piece = source.read(offset + done, size - done);
          if (!piece.length) break;
          vex.HEAPU8.set(piece, buf + done);
          done += piece.length;
        }
        return done;
      } catch {
        return -1;
      }
    };
  });
}
let ready = load();

function fail(id, message) {
  postMessage({ id, type: 'error', message });
}

// What the worker holds for the movie, for the page (and the checks) to see
// that closing gives it back.
function held() {
  const cached = source ? source.blocks.reduce((n, b) => n + b.data.length, 0) : 0;
  postMessage({ type: 'held', bytes: imageBytes + cached, heap: vex ? vex.HEAPU8.length : 0 });
}

function closeMovie() {
  if (movie) vex._vexweb_close(movie);
  movie = 0;
  info = null;
  source = null;
  imageBytes = 0;
  if (vex && vex.HEAPU8.length > kKeepHeap) {
    vex = null;
    ready = load();
  }
}

// Reads in blocks, the last few kept: the pictures and each track's sound read
// at their own places, mostly forwards.
function blockSource(size, fetchBlock, blockSize) {
  const kKeep = 4;
  const s = { id: ++sourceId, size, blocks: [] };
  s.read = (offset, length) => {
    const start = Math.floor(offset / blockSize) * blockSize;
    let block = s.blocks.find((b) => b.start === start);
    if (!block) {
      block = { start, data: fetchBlock(start, Math.min(size, start + blockSize)) };
      s.blocks.push(block);
      if (s.blocks.length > kKeep) s.blocks.shift();
    }
    const from = offset - start;
    return block.data.subarray(from, Math.min(block.data.length, from + length));
  };
  return s;
}

function fileSource(file) {
  const reader = new FileReaderSync();
  return blockSource(file.size, (a, b) => new Uint8Array(reader.readAsArrayBuffer(file.slice(a, b))), 512 << 10);
}

function rangeSource(url, size) {
  return blockSource(size, (a, b) => {
    const x = new XMLHttpRequest();
    x.open('GET', url, false);
    x.responseType = 'arraybuffer';
    x.setRequestHeader('Range', `bytes=${a}-${b - 1}`);
    x.send();
    if (x.status !== 206 || x.response.byteLength !== b - a) throw new Error(`range ${a}-${b - 1}: ${x.status}`);
    return new Uint8Array(x.response);
  }, 512 << 10);
}

// The movie's size when the address serves byte ranges, else null (the page then downloads it whole).
async function rangedSize(url) {
  const controller = new AbortController();
  try {
    const res = await fetch(url, { headers: { Range: 'bytes=0-0' }, signal: controller.signal, cache: 'no-store' });
    const m = /\/(\d+)\s*$/.exec(res.headers.get('content-range') || '');
    controller.abort();
    return res.status === 206 && m ? Number(m[1]) : null;
  } catch {
    controller.abort();
    return null;
  }
}

// Decodes `skip` frames without showing them (late frames), then one that is
// shown, and posts its picture.
function step(id, skip) {
  if (slowMs) for (const end = performance.now() + slowMs; performance.now() < end;);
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

// msg.bytes (the whole movie), msg.file (a File) or msg.url (an address).
async function open(msg) {
  const { id, name } = msg;
  const ticket = ++openTicket;
  closeMovie();
  await ready;  // closing a large movie may have started a fresh module
  if (ticket !== openTicket) return;
  let opened;
  if (msg.bytes) {
    const data = new Uint8Array(msg.bytes);
    const ptr = vex._malloc(Math.max(1, data.length));
    if (!ptr) return fail(id, `${name}: not enough memory for a movie of ${data.length} bytes`);
    vex.HEAPU8.set(data, ptr);
    imageBytes = data.length;
    opened = vex._vexweb_open(ptr, data.length);  // takes the bytes whatever happens
  } else {
    if (msg.file) {
      source = fileSource(msg.file);
    } else {
      const size = await rangedSize(msg.url);
      if (ticket !== openTicket) return;
      if (size === null) return postMessage({ id, type: 'no-ranges' });
      source = rangeSource(msg.url, size);
    }
    opened = vex._vexweb_open_source(source.id, source.size);
  }
  if (!opened) {
    const why = vex.UTF8ToString(vex._vexweb_last_error());
    closeMovie();
    held();
    return fail(id, `${name}: ${why}`);
  }
  movie = opened;
  info = JSON.parse(vex.UTF8ToString(vex._vexweb_info_json(movie)));
  if (info.frame_count === 0) {
    closeMovie();
    held();
    return fail(id, `${name}: the movie has no frames`);
  }
  pixelBytes = info.width * info.height * 4;
  next = 0;
  postMessage({ id, type: 'opened', info });
  held();
  // Each track's whole sound, as `vex audio` exports it, for the page to play;
  // a second or so of every track at a time, answering for pictures in between.
  const mine = movie;
  if (info.tracks.length && vex._vexweb_sound_begin(mine) === 0) {
    const left = new Set(info.tracks.map((t) => t.index));
    while (left.size) {
      for (const t of info.tracks) {
        if (!left.has(t.index)) continue;
        const more = vex._vexweb_sound_more(mine, t.index, t.rate);
        if (more > 0) continue;
        left.delete(t.index);
        if (more < 0) continue;
        const at = vex._vexweb_sound_data(mine, t.index) >> 1;
        const samples = vex.HEAP16.slice(at, at + vex._vexweb_sound_frames(mine, t.index) * t.channels);
        vex._vexweb_free_sound(mine, t.index);
        postMessage({ id, type: 'sound', track: t.index, rate: t.rate, channels: t.channels, samples }, [samples.buffer]);
      }
      await new Promise((r) => setTimeout(r, 0));
      if (movie !== mine) return;  // closed, or another movie opened, meanwhile
    }
    vex._vexweb_sound_end(mine);
  }
  postMessage({ id, type: 'sounds-done' });
  held();
}

onmessage = async (e) => {
  const msg = e.data;
  try {
    if (msg.type === 'slow') {
      slowMs = Math.max(0, Number(msg.ms) || 0);
      return;
    }
    if (msg.type === 'open') return await open(msg);
    // Before waiting: an open sent after this close must not be given up by it.
    if (msg.type === 'close') ++openTicket;
    await ready;
    if (msg.type === 'close') {
      closeMovie();
      return held();
    }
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
    source = null;
    imageBytes = 0;
    vex = null;
    ready = load();
    fail(msg.id, `The decoder stopped: ${err && err.message ? err.message : err}`);
  }
};
