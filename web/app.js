// The page: opens movies, drives the decoding worker by the sound clock, draws the
// pictures on a canvas and plays every track's sound with Web Audio.
const $ = (id) => document.getElementById(id);
const canvas = $('picture');
const ctx2d = canvas.getContext('2d', { willReadFrequently: true });

// The one-file page carries the worker's source (decoder included) in the page;
// from a file:// address a worker can only be made from a blob of it.
const inlineWorker = document.getElementById('vex-worker');
const worker = inlineWorker
  ? new Worker(URL.createObjectURL(new Blob([Uint8Array.from(atob(inlineWorker.textContent.trim()), (c) => c.charCodeAt(0))],
    { type: 'text/javascript' })))
  : new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });

const S = {
  gen: 0,             // bumped on every open and seek; older answers are dropped
  pending: false,     // a step or seek is in flight
  name: '',
  info: null,
  period: 1 / 15,     // seconds per frame
  playing: false,
  shownSeq: -1,       // sequence index of the picture shown (frames since frame 0 over loop passes)
  shownNumber: -1,    // its frame number (frame_count for the ring frame)
  framesShown: 0,
  framesSkipped: 0,
  lateSteps: [],      // {at, skipped} for each step asked for while playing, over the last few seconds
  behind: false,      // the notice that this machine cannot keep up is shown
  anchorMovie: 0,     // movie time (s) at anchorNow
  anchorNow: 0,
  audioClock: false,  // the clock is the sound device's
  sounds: [],         // {track, buffer}
  sources: [],
  soundPeak: 0,
  playlist: [],
  current: -1,
  error: '',
  load: null,         // {controller, token, loaded, total} while a movie is being fetched or read
  loadToken: 0,       // bumped whenever a load starts or is given up; a load that finds it changed stops
  resumeAfterSeek: false,
  streamed: 0,        // the load token of a movie the worker reads where it lies
  workerHeld: 0,      // bytes of the movie the worker holds (a whole movie, or the pieces read of one)
  workerHeap: 0,
  trackOff: new Set(),  // tracks the listener switched off (every track plays unless switched off)
};

// ---- sound -------------------------------------------------------------------
let audio = null;
let mix = null;
let analyser = null;
function audioContext() {
  if (!audio) {
    audio = new AudioContext();
    mix = audio.createGain();
    analyser = audio.createAnalyser();
    analyser.fftSize = 2048;
    mix.connect(analyser);
    analyser.connect(audio.destination);
  }
  if (audio.state === 'suspended') {
    audio.resume().then(() => {
      // Sound could not start before the first gesture; from now on it drives the pictures.
      if (S.playing && !S.audioClock && S.sounds.length) {
        pause();
        play();
      }
    }, () => {});
  }
  return audio;
}
// Browsers allow sound only after a gesture; any gesture unlocks it.
for (const ev of ['pointerdown', 'keydown']) addEventListener(ev, () => audioContext(), { capture: true });

const passSeconds = () => S.info.frame_count * S.period;

function makeBuffer(rate, channels, samples) {
  const ac = audioContext();
  const frames = samples.length / channels;
  // A looping pass lasts exactly as long as its pictures, so the buffer is padded with silence to that.
  const length = Math.max(1, frames, Math.round(passSeconds() * rate));
  const buffer = ac.createBuffer(channels, length, rate);
  for (let c = 0; c < channels; ++c) {
    const out = buffer.getChannelData(c);
    for (let i = 0; i < frames; ++i) out[i] = samples[i * channels + c] / 32768;
  }
  return buffer;
}

// The tracks that play: all of them unless switched off, as the player plays all seven.
const activeSounds = () => S.sounds.filter((t) => !S.trackOff.has(t.track));

// Each track may reach full scale, so the mix of n tracks is scaled by 1/n: the
// sum can then never clip, and each track keeps its own shape (a limiter would
// pump the level up and down with the loudest track).
function setGain() {
  if (!mix) return;
  const volume = $('mute').checked ? 0 : Number($('volume').value) / 100;
  mix.gain.value = volume / Math.max(1, activeSounds().length);
}

function stopSound() {
  for (const s of S.sources) {
    try { s.stop(); } catch { /* already ended */ }
    s.disconnect();
  }
  S.sources = [];
}

// Starts every track at movie time t; all tracks meet in one gain node, as the
// player's streams meet at the device.
function startSound(t) {
  stopSound();
  const loop = $('loop').checked;
  const pass = passSeconds();
  const offset = loop ? t % pass : t;
  setGain();
  for (const { buffer } of activeSounds()) {
    if (!loop && offset >= buffer.duration) continue;
    const src = audio.createBufferSource();
    src.buffer = buffer;
    if (loop) {
      src.loop = true;
      src.loopStart = 0;
      src.loopEnd = pass;
    }
    src.connect(mix);
    src.start(audio.currentTime, offset);
    S.sources.push(src);
  }
}

// ---- the movie clock ------------------------------------------------------------
function now() {
  return S.audioClock ? audio.currentTime : performance.now() / 1000;
}
function movieTime() {
  return S.playing ? S.anchorMovie + Math.max(0, now() - S.anchorNow) : S.anchorMovie;
}

function play() {
  if (!S.info || S.playing) return;
  if (S.seeking) {
    // Starts from the picture the seek brings.
    S.resumeAfterSeek = true;
    updateControls();
    return;
  }
  const n = S.info.frame_count;
  if (!$('loop').checked && S.shownSeq >= n - 1) {
    seek(0, true);
    return;
  }
  S.playing = true;
  S.anchorMovie = Math.max(0, S.shownSeq) * S.period;
  S.audioClock = activeSounds().length > 0 && audio && audio.state === 'running';
  if (S.audioClock) startSound(S.anchorMovie);
  S.anchorNow = now();
  updateControls();
}

// Whether the movie plays or is about to (a seek made while playing resumes when its picture comes).
const wantsPlay = () => S.playing || S.resumeAfterSeek;
const togglePlay = () => (wantsPlay() ? pause() : play());

function pause() {
  S.resumeAfterSeek = false;
  S.lateSteps = [];
  if (S.behind) setBehind(false);
  if (!S.playing) return;
  S.anchorMovie = Math.max(0, S.shownSeq) * S.period;
  S.playing = false;
  stopSound();
  updateControls();
}

// ---- talking to the worker --------------------------------------------------------
function send(msg, transfer = []) {
  worker.postMessage({ ...msg, id: S.gen }, transfer);
}

function requestStep(skip) {
  S.pending = true;
  send({ type: 'step', skip });
}

function seek(frame, thenPlay = false) {
  if (!S.info) return;
  frame = Math.max(0, Math.min(S.info.frame_count - 1, frame));
  // A seek made before the picture of the one before it came keeps that one's wish to play.
  const wasPlaying = wantsPlay() || thenPlay;
  pause();
  S.gen++;
  S.pending = true;
  S.resumeAfterSeek = wasPlaying;
  S.seeking = true;
  send({ type: 'seek', frame });
  updateControls();
}

function stepOnce() {
  if (!S.info || S.pending) return;
  pause();
  if (!$('loop').checked && S.shownSeq >= S.info.frame_count - 1) return;
  requestStep(0);
}

worker.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'held') {
    S.workerHeld = m.bytes;
    S.workerHeap = m.heap;
    return;
  }
  if (m.id !== S.gen) return;
  if (m.type === 'opened') {
    S.info = m.info;
    S.period = m.info.frame_period ? m.info.frame_period / 100000 : 1 / 15;
    canvas.width = m.info.width;
    canvas.height = m.info.height;
    $('screen').hidden = false;
    $('hint').hidden = true;
    $('drop').classList.remove('empty');
    document.title = `${S.name} – Vexilo movie player`;
    showInfo();
    showTracks();
    // 2x where it fits, else the stage's width (a large movie on a phone).
    if ($('scale').value === '2' && 2 * m.info.width / devicePixelRatio > $('stage').clientWidth) $('scale').value = 'fit';
    applyScale();
    requestStep(0);
  } else if (m.type === 'no-ranges') {
    // The address serves the movie only whole: it is downloaded first.
    const entry = S.playlist[S.current];
    if (entry && entry.url && S.streamed === S.loadToken) {
      entry.whole = true;
      openEntry(S.current);
    }
  } else if (m.type === 'sound') {
    S.sounds.push({ track: m.track, buffer: makeBuffer(m.rate, m.channels, m.samples) });
  } else if (m.type === 'sounds-done') {
    S.soundsReady = true;
    // The pictures may have started before the sound was in: the sound takes over the clock.
    if (S.playing) pause();
    play();
  } else if (m.type === 'picture') {
    S.pending = false;
    S.seeking = false;
    const first = S.framesShown === 0;
    draw(m);
    // A long movie's sound takes a while to read; its pictures start meanwhile.
    if (first && !S.soundsReady) play();
    if (S.resumeAfterSeek) {
      S.resumeAfterSeek = false;
      play();
    }
  } else if (m.type === 'error') {
    S.pending = false;
    S.seeking = false;
    pause();
    // A movie that could not be opened leaves nothing of the one before on the page.
    if (!S.info) closeMovie();
    showError(m.message);
  }
};
worker.onerror = (e) => showError(`The decoder could not start: ${e.message || 'unknown error'}`);

function draw(m) {
  ctx2d.putImageData(new ImageData(new Uint8ClampedArray(m.rgba), S.info.width, S.info.height), 0, 0);
  S.shownSeq = m.seq;
  S.shownNumber = m.number;
  S.framesShown++;
  if (!S.playing) S.anchorMovie = m.seq * S.period;
  updateStatus();
}

// Each animation frame: the frame due by the clock is asked for; frames that are
// already late are decoded but not drawn, the sound is never held back.
function tick() {
  requestAnimationFrame(tick);
  if (analyser && S.sources.length) {
    const data = new Float32Array(analyser.fftSize);
    analyser.getFloatTimeDomainData(data);
    for (const v of data) S.soundPeak = Math.max(S.soundPeak, Math.abs(v));
  }
  if (!S.playing || S.pending || !S.info) return;
  const n = S.info.frame_count;
  let due = Math.floor(movieTime() / S.period + 1e-9);
  if (!$('loop').checked && due >= n - 1) {
    due = n - 1;
    if (S.shownSeq >= n - 1) {
      pause();
      return;
    }
  }
  if (due > S.shownSeq) {
    const skip = due - S.shownSeq - 1;
    S.framesSkipped += skip;
    noteStep(skip);
    requestStep(skip);
  }
}

// Whether the machine keeps up: one stall (a busy page, a tab switched back to)
// skips frames once and is not worth a word; frames skipped on most steps for
// a couple of seconds are, until the pictures have kept up as long again.
const kLateWindow = 2;  // seconds
function noteStep(skipped) {
  const at = performance.now() / 1000;
  S.lateSteps.push({ at, skipped });
  while (S.lateSteps.length && S.lateSteps[0].at < at - kLateWindow) S.lateSteps.shift();
  const late = S.lateSteps.filter((s) => s.skipped > 0).length;
  const spread = S.lateSteps.length && at - S.lateSteps[0].at >= kLateWindow * 0.75;
  if (!S.behind && spread && late >= 4 && late * 2 >= S.lateSteps.length) setBehind(true);
  else if (S.behind && spread && late === 0) setBehind(false);
}
function setBehind(on) {
  S.behind = on;
  $('behind').hidden = !on;
}
requestAnimationFrame(tick);

// ---- opening and closing -------------------------------------------------------------
function resetMovie() {
  pause();
  stopSound();
  S.gen++;
  S.info = null;
  S.sounds = [];
  S.soundsReady = false;
  S.shownSeq = -1;
  S.shownNumber = -1;
  S.framesShown = 0;
  S.framesSkipped = 0;
  S.pending = false;
  S.soundPeak = 0;
  S.resumeAfterSeek = false;
  S.seeking = false;
  S.trackOff.clear();
  hideError();
}

function openBytes(bytes, name) {
  resetMovie();
  S.name = name;
  $('status').textContent = `opening ${name}…`;
  send({ type: 'open', bytes, name }, [bytes]);
}

// ---- loading, with its progress; a newer load or a cancel stops it ----------------------
function showLoading() {
  const l = S.load;
  $('loading').hidden = !l;
  if (!l) return;
  const kb = (n) => `${Math.round(n / 1024).toLocaleString()} KB`;
  $('progress').max = l.total || 1;
  if (l.total) $('progress').value = l.loaded;
  else $('progress').removeAttribute('value');
  $('loadtext').textContent = `loading ${l.name}: ${kb(l.loaded)}${l.total ? ` of ${kb(l.total)}` : ''}`;
}

function cancelLoad() {
  S.loadToken++;
  if (!S.load) return;
  S.load.controller.abort();
  S.load = null;
  showLoading();
}

// Reads a body chunk by chunk into one buffer, reporting progress as it goes.
async function readAll(stream, total, load) {
  const reader = stream.getReader();
  const parts = [];
  let size = 0;
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (load.token !== S.loadToken) throw new DOMException('superseded', 'AbortError');
    parts.push(value);
    size += value.length;
    load.loaded = size;
    if (load.total < size) load.total = 0;
    showLoading();
  }
  const bytes = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    bytes.set(p, at);
    at += p.length;
  }
  return bytes.buffer;
}

async function openEntry(index) {
  closeMovie();
  S.current = index;
  const entry = S.playlist[index];
  const name = entry.file ? entry.file.name : decodeURIComponent(entry.url.split('/').pop() || entry.url);
  const token = ++S.loadToken;
  // A file, or an address that serves byte ranges, is read by the worker as the
  // decoder needs it: the movie starts at once, however long it is.
  if (entry.file || !entry.whole) {
    S.name = name;
    S.streamed = token;
    $('status').textContent = `opening ${name}…`;
    if (entry.file) send({ type: 'open', file: entry.file, name });
    else send({ type: 'open', url: new URL(entry.url, location.href).href, name });
    return;
  }
  const load = { controller: new AbortController(), token, loaded: 0, total: 0, name };
  S.load = load;
  showLoading();
  $('status').textContent = `loading ${name}…`;
  updateControls();
  let bytes;
  try {
    const res = await fetch(entry.url, { signal: load.controller.signal });
    if (!res.ok) throw new Error(`${res.status} ${res.statusText}`);
    load.total = Number(res.headers.get('content-length')) || 0;
    bytes = await readAll(res.body, load.total, load);
  } catch (err) {
    if (load.token !== S.loadToken) return;  // given up or replaced: nothing to say
    S.load = null;
    showLoading();
    closeMovie();
    showError(`Cannot load ${entry.url}: ${err.message}`);
    return;
  }
  if (load.token !== S.loadToken) return;
  S.load = null;
  showLoading();
  openBytes(bytes, name);
}

function openFiles(files) {
  if (!files.length) return;
  S.playlist = [...files].map((file) => ({ file }));
  openEntry(0);
}

// Closes the movie (or gives up its loading) and clears everything shown of it.
function closeMovie() {
  cancelLoad();
  resetMovie();
  send({ type: 'close' });
  $('screen').hidden = true;
  $('hint').hidden = false;
  $('drop').classList.add('empty');
  $('info').hidden = true;
  $('sound').hidden = true;
  $('status').textContent = 'no movie';
  $('time').textContent = `${fmtTime(0)} / ${fmtTime(0)}`;
  document.title = 'Vexilo movie player';
  updateControls();
}

function nextMovie() {
  if (S.current + 1 < S.playlist.length) openEntry(S.current + 1);
  else closeMovie();
}

// ---- what the page shows -----------------------------------------------------------
function showError(text) {
  S.error = text;
  if (!S.info) $('status').textContent = 'no movie';
  $('message').textContent = text;
  $('message').hidden = false;
  updateControls();
}
function hideError() {
  S.error = '';
  $('message').hidden = true;
}

function fmtTime(s) {
  const m = Math.floor(s / 60);
  return `${m}:${(s - m * 60).toFixed(2).padStart(5, '0')}`;
}

function updateStatus() {
  if (!S.info) return;
  const n = S.info.frame_count;
  const label = S.shownNumber === n ? 'ring frame' : `frame ${S.shownNumber + 1} / ${n}`;
  $('status').textContent = label;
  $('time').textContent = `${fmtTime((S.shownSeq % n) * S.period)} / ${fmtTime(n * S.period)}`;
  const seekBar = $('seek');
  seekBar.max = String(n - 1);
  if (document.activeElement !== seekBar) seekBar.value = String(S.shownNumber % n);
}

function updateControls() {
  const open = !!S.info;
  for (const id of ['play', 'step', 'seek', 'export', 'fullscreen']) $(id).disabled = !open;
  $('close').disabled = !open && !S.load;
  $('play').textContent = wantsPlay() ? 'Pause' : 'Play';
}

function showInfo() {
  const i = S.info;
  const rate = i.frame_period ? `${(100000 / i.frame_period).toFixed(3)} frames/s (${(i.frame_period / 100).toFixed(2)} ms per frame)` : 'untimed (shown at 15 frames/s)';
  const tracks = i.tracks.length
    ? i.tracks.map((t) => `track ${t.index}: ${t.rate} Hz, ${t.channels === 2 ? 'stereo' : 'mono'}, ${t.bits}-bit, ${t.codec}`).join('\n')
    : 'none';
  const facts = [
    ['File', `${S.name} (${i.size.toLocaleString()} bytes, ${i.magic})`],
    ['Picture', `${i.width} × ${i.height}${i.row_mode === 'plain' ? '' : ` (${i.row_mode} rows)`}`],
    ['Frames', `${i.frame_count}${i.ring_frame ? ' + ring frame' : ''}, ${fmtTime(i.frame_count * S.period)}`],
    ['Rate', rate],
    ['Sound', tracks],
    ['Busiest second', `${i.busiest_second_bytes.toLocaleString()} bytes from frame ${i.busiest_second_frame}`],
    ['Largest frame', `${i.largest_frame_bytes.toLocaleString()} bytes (average ${i.average_frame_bytes.toLocaleString()})`],
  ];
  const dl = $('facts');
  dl.replaceChildren();
  for (const [k, v] of facts) {
    const dt = document.createElement('dt');
    dt.textContent = k;
    const dd = document.createElement('dd');
    dd.textContent = v;
    dd.style.whiteSpace = 'pre-line';
    dl.append(dt, dd);
  }
  $('info').hidden = false;
  updateControls();
}

// One box per track, all on: the movie sounds as in the player until the listener chooses.
function showTracks() {
  const box = $('tracks');
  box.replaceChildren();
  for (const t of S.info.tracks) {
    const label = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'checkbox';
    input.checked = !S.trackOff.has(t.index);
    input.dataset.track = String(t.index);
    input.addEventListener('change', () => {
      if (input.checked) S.trackOff.delete(t.index);
      else S.trackOff.add(t.index);
      restartSound();
    });
    label.append(input, ` Track ${t.index}`);
    box.append(label);
  }
  $('sound').hidden = S.info.tracks.length === 0;
}

// The sound starts again from the picture shown, with the tracks and gain chosen now.
function restartSound() {
  setGain();
  if (S.playing) {
    pause();
    play();
  }
}

function applyScale() {
  if (!S.info) return;
  const choice = $('scale').value;
  const w = S.info.width, h = S.info.height;
  const full = document.fullscreenElement === $('stage');
  const dpr = devicePixelRatio;
  let k;
  if (choice === 'fit' || full) {
    // The stage's inner width, which the picture never widens (the page's one column
    // does not grow with its content); full screen takes the whole screen.
    const box = $('drop').clientWidth;
    const tall = full ? innerHeight : Math.max(160, innerHeight - 220);
    k = Math.min(box / w, tall / h);
    if (k >= 1) k = Math.floor(k * dpr) / dpr;  // whole device pixels where it fits
  } else {
    k = Number(choice) / dpr;
  }
  canvas.style.width = `${w * k}px`;
  canvas.style.height = `${h * k}px`;
  drawScanlines(h * k);
}

// The interlaced look darkens every other line: every other screen line where a
// movie row takes less than two whole device pixels, else the lower half of each
// row. The lines are whole device pixels, so they never blur into a uniform
// grey or, at a pixel or less, into black.
function drawScanlines(height) {
  const lines = $('scanlines');
  lines.hidden = !$('interlace').checked;
  if (lines.hidden || !S.info) return;
  const dpr = devicePixelRatio;
  const row = (height / S.info.height) * dpr;
  const period = row >= 2 && Math.abs(row - Math.round(row)) < 1e-3 ? Math.round(row) : 2;
  const lit = (period - Math.floor(period / 2)) / dpr;
  lines.style.background = `repeating-linear-gradient(to bottom, transparent 0 ${lit}px, rgba(0, 0, 0, .55) ${lit}px ${period / dpr}px)`;
}

function toggleFullscreen() {
  if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
  else if (S.info) $('stage').requestFullscreen().catch((err) => showError(`Full screen is not available: ${err.message}`));
}

function toggleHelp() {
  const help = $('help');
  if (help.open) help.close();
  else help.showModal();
}

function exportPng() {
  if (!S.info) return;
  const base = S.name.replace(/\.[^.]*$/, '') || 'movie';
  canvas.toBlob((blob) => {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(blob);
    a.download = `${base}-frame${String(S.shownNumber).padStart(4, '0')}.png`;
    a.click();
    setTimeout(() => URL.revokeObjectURL(a.href), 5000);
  }, 'image/png');
}

// ---- input ---------------------------------------------------------------------------
$('open').addEventListener('click', () => $('file').click());
$('file').addEventListener('change', (e) => {
  openFiles(e.target.files);
  e.target.value = '';  // the same file chosen again opens again
});
$('help-button').addEventListener('click', toggleHelp);
$('play').addEventListener('click', togglePlay);
$('step').addEventListener('click', stepOnce);
$('close').addEventListener('click', () => closeMovie());
$('cancel').addEventListener('click', () => closeMovie());
$('fullscreen').addEventListener('click', toggleFullscreen);
$('screen').addEventListener('dblclick', toggleFullscreen);
$('export').addEventListener('click', exportPng);
$('seek').addEventListener('input', (e) => seek(Number(e.target.value), wantsPlay()));
$('scale').addEventListener('change', applyScale);
$('interlace').addEventListener('change', applyScale);
$('volume').addEventListener('input', setGain);
$('mute').addEventListener('change', setGain);
$('loop').addEventListener('change', restartSound);
addEventListener('resize', applyScale);
document.addEventListener('fullscreenchange', applyScale);

const drop = $('drop');
addEventListener('dragover', (e) => {
  e.preventDefault();
  drop.classList.add('over');
});
addEventListener('dragleave', () => drop.classList.remove('over'));
addEventListener('drop', (e) => {
  e.preventDefault();
  drop.classList.remove('over');
  openFiles(e.dataTransfer.files);
});

// Left and Right move five seconds, as in the player; the ring frame stands for frame 0.
const seekStep = () => (S.info.frame_period ? Math.ceil(500000 / S.info.frame_period) : 0);
const shownFrame = () => (S.shownNumber >= S.info.frame_count ? 0 : Math.max(0, S.shownNumber));

// Keys a focused control answers itself are left to it (Space and Enter on a button,
// a box or a list; the arrows and Home on a slider or a list); every other shortcut
// acts without moving the focus.
function ownKey(t, key) {
  if (t instanceof HTMLSelectElement) return key !== 'Escape';  // letters choose an option there
  if (t instanceof HTMLTextAreaElement) return true;
  if (t instanceof HTMLInputElement) {
    if (t.type === 'range') return key !== ' ' && key !== 'Enter' && key !== 'Escape' && key !== '.';
    if (t.type === 'checkbox') return key === ' ';
    return true;
  }
  if (t instanceof HTMLButtonElement || t instanceof HTMLAnchorElement || t.tagName === 'SUMMARY') return key === ' ' || key === 'Enter';
  return false;
}

addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey) return;
  if ($('help').open) return;  // the list of keys closes with Escape, as any dialog does
  if (e.key === 'Escape' && document.fullscreenElement) return;  // the browser leaves full screen
  const t = e.target;
  if (ownKey(t, e.key)) return;
  const actions = {
    Escape: () => closeMovie(),
    ' ': togglePlay,
    Enter: stepOnce,
    '.': nextMovie,
    ArrowLeft: () => seek(shownFrame() - seekStep(), wantsPlay()),
    ArrowRight: () => seek(shownFrame() + seekStep(), wantsPlay()),
    Home: () => seek(0, wantsPlay()),
    f: toggleFullscreen,
    F: toggleFullscreen,
    '?': toggleHelp,
  };
  const act = actions[e.key];
  if (!act) return;
  const always = e.key === '.' || e.key === '?' || (e.key === 'Escape' && S.load);
  if (!S.info && !always) return;
  e.preventDefault();
  act();
});

// ---- start ------------------------------------------------------------------------------
const fromUrl = new URLSearchParams(location.search).get('movie');
if (fromUrl) {
  S.playlist = [{ url: fromUrl }];
  openEntry(0);
}

// For checks and for curious people at the console.
window.vexPage = {
  state: () => ({
    open: !!S.info, info: S.info, playing: S.playing, shownSeq: S.shownSeq, shownNumber: S.shownNumber,
    framesShown: S.framesShown, framesSkipped: S.framesSkipped, pending: S.pending, error: S.error,
    message: $('message').hidden ? '' : $('message').textContent, movieTime: movieTime(),
    audioClock: S.audioClock, audioState: audio ? audio.state : 'none', audioTime: audio ? audio.currentTime : 0,
    soundTracks: S.sounds.length, soundsReady: !!S.soundsReady, sourcesPlaying: S.sources.length, soundPeak: S.soundPeak,
    gain: mix ? mix.gain.value : 1, loading: !!S.load, loadedBytes: S.load ? S.load.loaded : 0,
    fullscreen: !!document.fullscreenElement, help: $('help').open, behind: !$('behind').hidden,
    workerHeld: S.workerHeld, workerHeap: S.workerHeap,
  }),
  // Makes each decoding step take at least `ms` longer, as a slow machine would.
  slowDecoder: (ms) => worker.postMessage({ type: 'slow', ms }),
  // The shown picture at 1x as RGB24, rows top-down, base64 (what `vex framemd5` hashes).
  pictureRgb: () => {
    const d = ctx2d.getImageData(0, 0, canvas.width, canvas.height).data;
    const rgb = new Uint8Array((d.length / 4) * 3);
    for (let i = 0, o = 0; i < d.length; i += 4) {
      rgb[o++] = d[i];
      rgb[o++] = d[i + 1];
      rgb[o++] = d[i + 2];
    }
    let s = '';
    for (let i = 0; i < rgb.length; i += 0x8000) s += String.fromCharCode(...rgb.subarray(i, i + 0x8000));
    return btoa(s);
  },
  seek,
  openUrl: (url) => {
    S.playlist = [{ url }];
    return openEntry(0);
  },
};
updateControls();
