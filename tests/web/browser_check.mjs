// The page in headless Chromium or Firefox: movies made by `vex encode` play; the canvas shows
// exactly the pictures of `vex framemd5` at the frames checked; sound is produced and
// drives the clock; pause, step, seek, loop and the other keys work; files open by the
// picker and by drag and drop; damaged movies give a clear message. Screenshots go to
// WORKDIR/screenshots for people to look at.
// Usage: node browser_check.mjs NATIVE_VEX BUILD_WEB_DIR WORKDIR [chromium|firefox]
// Chromium is driven over its DevTools protocol, Firefox over WebDriver BiDi;
// CHROMIUM and FIREFOX name other binaries than Debian's.
import { execFileSync, spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { makeBigMovie, makeMovies } from './make_movies.mjs';

const [vex, webDir, work] = process.argv.slice(2, 5).map((p) => p && path.resolve(p));
const browserName = process.argv[5] || 'chromium';
if (!vex || !webDir || !work || !['chromium', 'firefox'].includes(browserName)) {
  console.error('usage: node browser_check.mjs NATIVE_VEX BUILD_WEB_DIR WORKDIR [chromium|firefox]');
  process.exit(2);
}
const firefox = browserName === 'firefox';
const shots = path.join(work, 'screenshots', browserName);
const downloads = path.join(work, 'downloads', browserName);
// Each browser its own copy of the movies, so the two checks can run at once.
const servedDir = `_test_${browserName}`;
const served = path.join(webDir, servedDir);
fs.rmSync(shots, { recursive: true, force: true });
fs.mkdirSync(shots, { recursive: true });
fs.rmSync(served, { recursive: true, force: true });
// A long movie (37.5 s, its sound raw: 6.6 MB) for reading as it plays.
const longMovie = makeMovies(vex, served, [{ name: 'long', w: 96, h: 64, frames: 300, opts: ['--ms-per-frame', '125'],
  sound: [['raw', 44100, 2, 16]] }])[0];
const movies = [...makeMovies(vex, served), makeBigMovie(vex, served, 4), longMovie];
const byName = Object.fromEntries(movies.map((m) => [m.name, m]));

let failures = 0, checks = 0;
function check(ok, what, detail = '') {
  ++checks;
  if (!ok) {
    ++failures;
    console.log(`FAIL ${what}${detail ? `: ${detail}` : ''}`);
  }
  return ok;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// `vex framemd5` digests for the passes a check may play through (a browser can take
// a second to open its sound device): index = sequence number of the frame shown.
const kPasses = 20;
function expectedDigests(file) {
  return execFileSync(vex, ['framemd5', file, '--loops', String(kPasses)], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split(' ')[1]);
}

const server = spawn(process.execPath, [path.join(path.dirname(new URL(import.meta.url).pathname), '../../web/serve.mjs'), webDir, firefox ? '18432' : '18431'],
  { stdio: ['ignore', 'pipe', 'pipe'] });
process.on('exit', () => server.kill());
const base = await new Promise((resolve, reject) => {
  server.stdout.on('data', (d) => {
    const m = /(http:\/\/[0-9.:]+\/)/.exec(String(d));
    if (m) resolve(m[1]);
  });
  server.on('exit', () => reject(new Error('the server did not start')));
});

const profile = fs.mkdtempSync(path.join(os.tmpdir(), `vex-${browserName}-`));
fs.rmSync(downloads, { recursive: true, force: true });
fs.mkdirSync(downloads, { recursive: true });
const browser = await puppeteer.launch(firefox ? {
  browser: 'firefox',
  executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
  headless: true,
  userDataDir: profile,
  extraPrefsFirefox: {
    // Sound may start without a click, as a visitor's first key press allows it.
    'media.autoplay.default': 0,
    'media.autoplay.blocking_policy': 0,
    'media.autoplay.block-webaudio': false,
    // "Save frame as PNG" goes straight into the downloads folder.
    'browser.download.folderList': 2,
    'browser.download.dir': downloads,
    'browser.download.useDownloadDir': true,
    'browser.download.always_ask_before_handling_new_types': false,
    'browser.helperApps.neverAsk.saveToDisk': 'image/png',
  },
} : {
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  headless: true,
  userDataDir: profile,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required', '--mute-audio'],
});

async function newPage(width = 1100, height = 900) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  page.on('pageerror', (e) => check(false, 'no script error on the page', e.message));
  return page;
}
const state = (page) => page.evaluate(() => window.vexPage.state());
async function waitFor(page, what, pred, ms = 10000) {
  const end = Date.now() + ms;
  let s;
  while (Date.now() < end) {
    s = await state(page);
    if (pred(s)) return s;
    await sleep(40);
  }
  check(false, what, `timed out; state ${JSON.stringify({ ...s, info: undefined })}`);
  return s;
}
async function shownDigest(page) {
  const b64 = await page.evaluate(() => window.vexPage.pictureRgb());
  return crypto.createHash('md5').update(Buffer.from(b64, 'base64')).digest('hex');
}
async function pictureIs(page, digests, what) {
  const s = await state(page);
  const got = await shownDigest(page);
  return check(got === digests[s.shownSeq], `${what}: picture of shown frame ${s.shownSeq} (number ${s.shownNumber})`,
    `canvas ${got}, vex framemd5 ${digests[s.shownSeq]}`);
}
const settled = (s) => !s.pending;

// A screenshot as RGBA rows: the PNGs both browsers write (8-bit RGB or RGBA, not interlaced).
function decodePng(buf) {
  const width = buf.readUInt32BE(16), height = buf.readUInt32BE(20), type = buf[25];
  if (buf[24] !== 8 || (type !== 2 && type !== 6) || buf[28] !== 0) throw new Error(`unexpected PNG kind ${buf[24]}/${type}/${buf[28]}`);
  const bpp = type === 6 ? 4 : 3;
  const idat = [];
  for (let o = 8; o < buf.length;) {
    const len = buf.readUInt32BE(o), kind = buf.toString('latin1', o + 4, o + 8);
    if (kind === 'IDAT') idat.push(buf.subarray(o + 8, o + 8 + len));
    o += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp, px = Buffer.alloc(stride * height), rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)], line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0, b = y ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y ? px[(y - 1) * stride + x - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const pred = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][f];
      px[y * stride + x] = (line[x] + pred) & 255;
    }
  }
  for (let i = 0, o = 0; i < width * height; ++i, o += bpp) px.copy(rgba, i * 4, o, o + 3);
  return { width, height, rgba };
}
// The mean brightness (0-255) of each screen line of the element.
async function lineBrightness(page, selector) {
  // Whole pixels inside the element: a clip that starts between pixels is resampled.
  const clip = await page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    const x = Math.ceil(r.left + scrollX), y = Math.ceil(r.top + scrollY);
    return { x, y, width: Math.floor(r.right + scrollX) - x, height: Math.floor(r.bottom + scrollY) - y };
  });
  const { width, height, rgba } = decodePng(Buffer.from(await page.screenshot({ clip })));
  const lines = [];
  for (let y = 0; y < height; ++y) {
    let sum = 0;
    for (let i = 4 * y * width; i < 4 * (y + 1) * width; i += 4) sum += (rgba[i] + rgba[i + 1] + rgba[i + 2]) / 3;
    lines.push(sum / width);
  }
  return lines;
}
// The interlaced look darkens every other line of the screen (or of the movie's
// rows, where a row spans several) and leaves the other lines as they were: the
// picture stays visible whatever the scale.
async function checkInterlacedLook(page, what) {
  if (await page.$eval('#interlace', (el) => el.checked)) await page.click('#interlace');
  const plain = await lineBrightness(page, '#screen');
  await page.click('#interlace');
  await sleep(100);
  const look = await lineBrightness(page, '#screen');
  await page.click('#interlace');
  let kept = 0, darkened = 0, lines = 0;
  for (let y = 0; y < Math.min(plain.length, look.length); ++y) {
    if (plain[y] < 20) continue;  // a black line of the picture says nothing
    ++lines;
    const ratio = look[y] / plain[y];
    if (ratio > 0.9) ++kept;
    else if (ratio < 0.75 && ratio > 0.15) ++darkened;
  }
  check(lines > 0 && kept > 0.3 * lines && darkened > 0.3 * lines && kept + darkened > 0.9 * lines,
    `${what}: the interlaced look darkens alternate lines and keeps the others`,
    `of ${lines} lines ${kept} kept, ${darkened} darkened`);
}

// ---- playing movies --------------------------------------------------------------------------
for (const name of ['silent', 'sound_ring', 'interlaced', 'doubled_tracks', 'version2']) {
  const m = byName[name];
  const digests = expectedDigests(m.file);
  const n = m.frames;
  const page = await newPage();
  await page.goto(`${base}?movie=${servedDir}/${name}.vxl`);
  let s = await waitFor(page, `${name} opens and plays`, (x) => x.open && x.playing && x.shownSeq >= 0 && x.soundsReady);
  if (!check(s.info && s.info.frame_count === n, `${name}: frame count in the page`, `${s.info && s.info.frame_count}`)) continue;
  check(s.soundTracks === m.tracks, `${name}: every track's sound`, `${s.soundTracks} of ${m.tracks}`);
  // A browser may take a moment to open its sound device; then the sound takes over the clock.
  if (m.tracks) s = await waitFor(page, `${name}: the sound starts`, (x) => x.audioClock, 5000);
  const t0 = s.movieTime, a0 = s.audioTime;
  await sleep(700);
  s = await state(page);
  check(s.movieTime > t0 + 0.3, `${name}: the clock advances while playing`, `${t0} -> ${s.movieTime}`);
  if (m.tracks) {
    check(s.audioClock, `${name}: the sound clock drives the pictures`);
    check(s.audioTime > a0 + 0.3, `${name}: the sound clock advances`, `${a0} -> ${s.audioTime}`);
    check(s.soundPeak > 0.05, `${name}: sound is produced`, `peak ${s.soundPeak}`);
    check(s.soundPeak <= 1, `${name}: the tracks' mix does not clip`, `peak ${s.soundPeak}`);
  }
  await page.screenshot({ path: path.join(shots, `${name}-playing.png`) });
  if (m.tracks) {
    // A stall of the page: the frames it missed are skipped, the sound goes on at its pace.
    const before = await state(page);
    const t0 = Date.now();
    await page.evaluate(() => { const end = performance.now() + 600; while (performance.now() < end); });
    await sleep(250);
    const between = (Date.now() - t0) / 1000;  // at least this much passed between the readings
    const after = await state(page);
    check(after.framesSkipped > before.framesSkipped, `${name}: late frames are skipped after a stall`,
      `${before.framesSkipped} -> ${after.framesSkipped}`);
    // Sound held back by the 0.6 s stall would move 0.6 s less than the time that
    // passed (0.85 s or more on a busy machine). The clock's reading trails the
    // sound thread by a block or two (Firefox always, Chromium on a loaded
    // machine: 0.31 s seen), so the line is drawn at three quarters of the stall.
    check(after.audioTime - before.audioTime > between - 0.45, `${name}: the sound is not held back by a stall`,
      `${before.audioTime} -> ${after.audioTime} in more than ${between} s`);
    check(Math.abs(after.shownSeq * (after.info.frame_period / 100000) - after.movieTime) < 0.5,
      `${name}: the pictures catch up with the sound`, `frame ${after.shownSeq} at ${after.movieTime} s`);
    check(!after.behind, `${name}: one stall does not say the machine cannot keep up`);
  }

  // Space pauses: the picture stays and is the frame `vex framemd5` gives for it.
  await page.keyboard.press(' ');
  s = await waitFor(page, `${name}: space pauses`, (x) => !x.playing && settled(x));
  const held = s.shownSeq;
  await pictureIs(page, digests, `${name} paused`);
  await sleep(300);
  s = await state(page);
  check(s.shownSeq === held, `${name}: nothing moves while paused`, `${held} -> ${s.shownSeq}`);

  // Enter shows the next frame.
  if (held < kPasses * n - 1) {
    await page.keyboard.press('Enter');
    s = await waitFor(page, `${name}: Enter steps one frame`, (x) => settled(x) && x.shownSeq === held + 1);
    await pictureIs(page, digests, `${name} after Enter`);
  }

  // Seeks to chosen frames show them as the first pass of playback does.
  for (const f of [0, Math.floor(n / 2), n - 1, 1]) {
    await page.evaluate((frame) => window.vexPage.seek(frame), f);
    s = await waitFor(page, `${name}: seek to ${f}`, (x) => settled(x) && x.shownSeq === f);
    await pictureIs(page, digests, `${name} seek to ${f}`);
  }
  // Right and Left seek five seconds, Home goes to the start.
  const step = Math.ceil(500000 / s.info.frame_period);
  await page.keyboard.press('ArrowRight');
  const right = Math.min(n - 1, 1 + step);
  s = await waitFor(page, `${name}: Right seeks five seconds on`, (x) => settled(x) && x.shownSeq === right);
  await pictureIs(page, digests, `${name} after Right`);
  await page.keyboard.press('ArrowLeft');
  s = await waitFor(page, `${name}: Left seeks five seconds back`, (x) => settled(x) && x.shownSeq === Math.max(0, right - step));
  await pictureIs(page, digests, `${name} after Left`);
  await page.evaluate((frame) => window.vexPage.seek(frame), n - 2);
  await waitFor(page, `${name}: seek to ${n - 2}`, (x) => settled(x) && x.shownSeq === n - 2);
  await page.keyboard.press('Home');
  s = await waitFor(page, `${name}: Home goes to the start`, (x) => settled(x) && x.shownSeq === 0);
  await pictureIs(page, digests, `${name} after Home`);

  // Playing on through the end of the movie loops it (through the ring frame where there is one).
  await page.evaluate((frame) => window.vexPage.seek(frame, true), Math.max(0, n - 3));
  s = await waitFor(page, `${name}: plays into the second pass`, (x) => x.shownSeq >= n + 1, 15000);
  await page.keyboard.press(' ');
  s = await waitFor(page, `${name}: pauses in the second pass`, (x) => !x.playing && settled(x));
  await pictureIs(page, digests, `${name} second pass`);
  if (name === 'sound_ring') {
    // "Save frame as PNG" saves the frame shown, at the movie's own size.
    if (!firefox) {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    }
    await page.click('#export');
    const file = path.join(downloads, `${name}-frame${String(s.shownNumber).padStart(4, '0')}.png`);
    // Firefox creates the file before it writes it: wait until it holds bytes
    // and has stopped growing.
    const size = () => (fs.existsSync(file) ? fs.statSync(file).size : -1);
    const end = Date.now() + 10000;
    let last = -1;
    for (let now = size(); (now <= 0 || now !== last) && Date.now() < end; now = size()) {
      last = now;
      await sleep(100);
    }
    const png = fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0);
    check(png.length > 24 && png.subarray(1, 4).toString() === 'PNG' && png.readUInt32BE(16) === s.info.width &&
      png.readUInt32BE(20) === s.info.height, `${name}: the frame saved as PNG`, `${file} ${png.length} bytes`);
  }
  if (name === 'silent') {
    for (const scale of ['1', '2', 'fit']) {
      await page.select('#scale', scale);
      await checkInterlacedLook(page, `${name} at ${scale}`);
    }
  }
  if (name === 'interlaced') {
    await page.click('#interlace');
    await page.screenshot({ path: path.join(shots, `${name}-fit-interlaced-look.png`) });
  }
  if (name === 'sound_ring') {
    // Seeks that follow each other faster than the pictures come keep the movie playing.
    await page.evaluate((frame) => window.vexPage.seek(frame, true), 0);
    await waitFor(page, `${name}: plays again`, (x) => x.playing && settled(x));
    await page.evaluate(() => {
      for (let i = 0; i < 3; ++i) document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    });
    s = await waitFor(page, `${name}: three quick seeks are answered`, settled);
    await sleep(200);
    s = await state(page);
    check(s.playing, `${name}: quick seeks while playing leave it playing`);
  }

  // Escape closes the movie.
  await page.keyboard.press('Escape');
  await waitFor(page, `${name}: Escape closes`, (x) => !x.open);
  await page.close();
}

// ---- damaged movies and bad addresses give a message, never a blank page -------------------------
for (const [what, url, text] of [
  ['not a movie', `${servedDir}/not_a_movie.vxl`, /Wasn't a Vexilo file/],
  ['cut in the header', `${servedDir}/cut_header.vxl`, /not_a_movie|cut_header\.vxl: /],
  // Frames before the cut play; the message comes where the data ends.
  ['cut in the frames', `${servedDir}/cut_frames.vxl`, /ends early|cut short/],
  ['missing', `${servedDir}/no_such_movie.vxl`, /Cannot load .*404/],
]) {
  // Opened over a movie that plays: a movie that cannot be opened leaves nothing of that one behind.
  const page = await newPage();
  await page.goto(`${base}?movie=${servedDir}/silent.vxl`);
  await waitFor(page, `${what}: the movie before opens`, (x) => x.open && x.shownSeq >= 0);
  await page.evaluate((url) => window.vexPage.openUrl(url), url);
  const s = await waitFor(page, `${what}: a message on the page`, (x) => x.message !== '', 15000);
  check(text.test(s.message), `${what}: the message says why`, s.message);
  if (!s.open) {
    const view = await page.evaluate(() => ({ screen: !document.getElementById('screen').hidden,
      info: !document.getElementById('info').hidden, title: document.title, status: document.getElementById('status').textContent }));
    check(!view.screen && !view.info && !/silent|\.vxl/.test(view.title) && view.status === 'no movie',
      `${what}: nothing of the movie before stays`, JSON.stringify(view));
  }
  const visible = await page.$eval('#message', (el) => el.offsetHeight > 0 && getComputedStyle(el).display !== 'none');
  check(visible, `${what}: the message is visible`);
  await page.screenshot({ path: path.join(shots, `broken-${what.replace(/ /g, '-')}.png`) });
  // The page still answers: another movie opens afterwards.
  await page.evaluate((url) => window.vexPage.openUrl(url), `${servedDir}/silent.vxl`);
  await waitFor(page, `${what}: the page still opens a good movie`, (x) => x.open && x.shownSeq >= 0 && !x.message);
  await page.close();
}

// ---- the file picker, drag and drop, "." for the next movie, a phone-sized screen ---------------
{
  const page = await newPage(375, 740);
  await page.goto(base);
  const input = await page.$('#file');
  await input.uploadFile(byName.silent.file, byName.sound_ring.file);
  let s = await waitFor(page, 'the picker opens the first movie', (x) => x.open && x.info && x.info.width === 64 && x.shownSeq >= 0);
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
  check(overflow <= 0, 'the page fits a phone-sized screen', `${overflow}px too wide`);
  await page.screenshot({ path: path.join(shots, 'phone.png'), fullPage: true });
  await page.keyboard.press('.');
  s = await waitFor(page, '"." goes on to the next movie', (x) => x.open && x.info && x.info.width === 96 && x.shownSeq >= 0);
  await page.keyboard.press('.');
  await waitFor(page, '"." after the last movie closes it', (x) => !x.open);

  await page.evaluate(async (url) => {
    const bytes = await (await fetch(url)).arrayBuffer();
    const dt = new DataTransfer();
    dt.items.add(new File([bytes], 'dropped.vxl'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, `${servedDir}/interlaced.vxl`);
  s = await waitFor(page, 'a dropped movie opens', (x) => x.open && x.info && x.info.row_mode === 'interlaced' && x.shownSeq >= 0);
  await page.close();
}

// ---- a 640x480 movie on a desktop and on a phone: it fits, and Fit stays put -----------------------
for (const [what, width, height] of [['desktop', 1280, 800], ['phone', 390, 844]]) {
  const page = await newPage(width, height);
  await page.goto(`${base}?movie=${servedDir}/big640.vxl`);
  await waitFor(page, `${what}: the 640x480 movie opens`, (x) => x.open && x.shownSeq >= 0);
  await page.keyboard.press(' ');
  await waitFor(page, `${what}: the 640x480 movie pauses`, (x) => !x.playing && settled(x));
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - innerWidth);
  check(overflow <= 0, `${what}: a 640x480 movie fits the page's width`, `${overflow}px too wide`);
  check(await page.$eval('#loading', (el) => el.offsetHeight === 0), `${what}: the loading progress goes once the movie is in`);
  const sizes = await page.evaluate(() => {
    const out = [];
    for (let i = 0; i < 4; ++i) {
      dispatchEvent(new Event('resize'));
      out.push(document.getElementById('picture').getBoundingClientRect().width);
    }
    return out;
  });
  check(sizes.every((w) => w === sizes[0]), `${what}: the picture keeps its size when nothing changes`, sizes.join(' '));
  await page.screenshot({ path: path.join(shots, `${what}-640x480.png`), fullPage: true });
  await checkInterlacedLook(page, `${what}: 640x480 at ${await page.$eval('#scale', (el) => el.value)}`);
  await page.close();
}

// ---- the keyboard: every control is reached with Tab and keeps its own keys -------------------------------
{
  const page = await newPage();
  await page.goto(`${base}?movie=${servedDir}/sound_ring.vxl`);
  await waitFor(page, 'keyboard: the movie plays', (x) => x.open && x.playing);
  await page.keyboard.press('Tab');
  const first = await page.evaluate(() => ({ id: document.activeElement.id, tag: document.activeElement.tagName }));
  check(first.id === 'open' && first.tag === 'BUTTON', '"Open movie" is the first button Tab reaches', JSON.stringify(first));
  await page.focus('#loop');
  await page.keyboard.press(' ');
  let s = await state(page);
  const loop = await page.$eval('#loop', (el) => el.checked);
  check(!loop && s.playing, 'Space on a focused checkbox toggles it and leaves playback alone', `loop ${loop}, playing ${s.playing}`);
  await page.click('#loop');
  await page.keyboard.press('Home');
  s = await waitFor(page, 'keyboard: Home with a checkbox focused', (x) => settled(x) && x.shownSeq < 3);
  const focused = await page.evaluate(() => document.activeElement.id);
  check(focused === 'loop', 'a shortcut leaves the focus where it was', `focus on "${focused}"`);
  await page.close();
}

// ---- sound tracks, volume, time, full screen, the list of keys -----------------------------------------------
{
  const m = byName.doubled_tracks;
  const page = await newPage();
  await page.goto(`${base}?movie=${servedDir}/doubled_tracks.vxl`);
  let s = await waitFor(page, 'tracks: the movie plays with its sound', (x) => x.open && x.playing && x.audioClock);
  const near = (a, b) => Math.abs(a - b) < 1e-3;
  check(s.sourcesPlaying === m.tracks && near(s.gain, 1 / m.tracks), 'every track plays at first, each at 1/n',
    `${s.sourcesPlaying} playing, gain ${s.gain}`);
  for (const track of ['1', '2']) await page.click(`#tracks input[data-track="${track}"]`);
  s = await waitFor(page, 'tracks switched off stop', (x) => x.sourcesPlaying === 1 && x.playing);
  check(near(s.gain, 1), 'one track left plays at full level', `gain ${s.gain}`);
  await page.$eval('#volume', (el) => {
    el.value = '50';
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  s = await state(page);
  check(near(s.gain, 0.5), 'the volume sets the level', `gain ${s.gain}`);
  await page.click('#mute');
  s = await state(page);
  check(s.gain === 0 && s.playing && s.audioClock, 'mute silences the sound and the clock goes on', `gain ${s.gain}`);
  await page.click('#mute');

  // The mute button keeps the focus, and Space on a button is the button's:
  // the focus goes back to the page so that Space pauses the movie, which
  // then stays on the frame sought while its time is read.
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  await page.keyboard.press(' ');
  await waitFor(page, 'Space pauses', (x) => !x.playing);
  await page.evaluate(() => window.vexPage.seek(6));
  s = await waitFor(page, 'time: seek to 6', (x) => settled(x) && x.shownSeq === 6);
  const time = await page.$eval('#time', (el) => el.textContent);
  check(time === '0:00.60 / 0:01.50', 'the elapsed and total time by the seek bar', time);

  await page.keyboard.press('f');
  s = await waitFor(page, '"f" goes full screen', (x) => x.fullscreen, 3000);
  await page.screenshot({ path: path.join(shots, 'fullscreen.png') });
  await page.keyboard.press('f');
  await waitFor(page, '"f" again leaves full screen', (x) => !x.fullscreen, 3000);
  await page.click('#screen', { count: 2 });
  await waitFor(page, 'a double-click on the picture goes full screen', (x) => x.fullscreen, 3000);
  await page.keyboard.press('f');
  await waitFor(page, 'full screen left', (x) => !x.fullscreen, 3000);

  await page.keyboard.press('?');
  await waitFor(page, '"?" shows the keys', (x) => x.help, 3000);
  await page.screenshot({ path: path.join(shots, 'keys.png') });
  await page.keyboard.press('Escape');
  s = await waitFor(page, 'Escape closes the list of keys', (x) => !x.help, 3000);
  check(s.open, 'Escape on the list of keys leaves the movie open');
  await page.close();
}

// ---- the one-file page, opened from a file:// address with no server, plays a movie with sound -------------------
{
  const m = byName.sound_ring;
  const digests = expectedDigests(m.file);
  const page = await newPage();
  await page.goto(`file://${path.join(webDir, 'vexplay.html')}`);
  await (await page.$('#file')).uploadFile(m.file);
  let s = await waitFor(page, 'vexplay.html: the movie opens and plays', (x) => x.open && x.playing && x.shownSeq >= 0);
  s = await waitFor(page, 'vexplay.html: the sound drives the clock', (x) => x.audioClock && x.soundPeak > 0.05, 5000);
  await page.keyboard.press(' ');
  await waitFor(page, 'vexplay.html: space pauses', (x) => !x.playing && settled(x));
  await pictureIs(page, digests, 'vexplay.html paused');
  await page.screenshot({ path: path.join(shots, 'vexplay-file.png') });
  await page.close();
}

// ---- a machine that cannot keep up: frames skipped step after step bring a notice, which goes once it keeps up ---
{
  const page = await newPage();
  await page.goto(`${base}?movie=${servedDir}/silent.vxl`);
  await waitFor(page, 'slow decoding: the movie plays', (x) => x.open && x.playing && x.shownSeq >= 0);
  // 15 frames a second leave 67 ms for each; 200 ms makes every step late.
  await page.evaluate(() => window.vexPage.slowDecoder(200));
  let s = await waitFor(page, 'slow decoding: the page says the machine cannot keep up', (x) => x.behind);
  check(s.playing && s.framesSkipped > 0, 'slow decoding: the movie goes on, skipping frames', JSON.stringify({ playing: s.playing, skipped: s.framesSkipped }));
  check(await page.$eval('#behind', (el) => el.offsetHeight > 0 && /cannot/.test(el.textContent)), 'slow decoding: the notice is visible');
  await page.screenshot({ path: path.join(shots, 'cannot-keep-up.png') });
  await page.evaluate(() => window.vexPage.slowDecoder(0));
  await waitFor(page, 'slow decoding: the notice goes once the pictures keep up', (x) => !x.behind && x.playing);
  await page.evaluate(() => window.vexPage.slowDecoder(200));
  await waitFor(page, 'slow decoding: the notice comes back', (x) => x.behind);
  await page.keyboard.press(' ');
  await waitFor(page, 'slow decoding: pausing takes the notice away', (x) => !x.playing && !x.behind);
  await page.close();
}

// ---- a long movie is read as it plays: from a slow server, the first picture comes long before the last byte
// is sent; a file from disk the same way; closing gives back what the worker held ---
{
  const body = fs.readFileSync(longMovie.file);
  const digests = expectedDigests(longMovie.file);
  const slow = { sent: 0, ranged: 0 };
  // Every answer waits 150 ms; a range is sent whole, a whole body in pieces, 150 ms apart.
  const slowServer = http.createServer((req, res) => {
    const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
    const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': 'range',
      'access-control-expose-headers': 'content-range', 'content-type': 'application/octet-stream' };
    if (req.method === 'OPTIONS') return res.writeHead(204, cors).end();
    setTimeout(() => {
      if (range) {
        const start = Number(range[1]);
        const end = Math.min(body.length - 1, range[2] ? Number(range[2]) : body.length - 1);
        slow.ranged++;
        slow.sent += end + 1 - start;
        res.writeHead(206, { ...cors, 'content-range': `bytes ${start}-${end}/${body.length}`, 'content-length': end + 1 - start });
        res.end(body.subarray(start, end + 1));
        return;
      }
      res.writeHead(200, { ...cors, 'content-length': body.length });
      let at = 0;
      const more = () => {
        if (res.destroyed) return;
        const piece = body.subarray(at, at + (256 << 10));
        at += piece.length;
        slow.sent += piece.length;
        if (at >= body.length) res.end(piece);
        else res.write(piece, () => setTimeout(more, 150));
      };
      more();
    }, 150);
  });
  await new Promise((r) => slowServer.listen(0, '127.0.0.1', r));
  const slowUrl = `http://127.0.0.1:${slowServer.address().port}/long.vxl`;
  const page = await newPage();
  await page.goto(`${base}?movie=${encodeURIComponent(slowUrl)}`);
  let s = await waitFor(page, 'long movie by address: the first picture comes', (x) => x.open && x.shownSeq >= 0);
  check(slow.ranged > 0 && slow.sent < body.length / 2, 'long movie by address: the first picture comes before most of it is sent',
    `${slow.sent} of ${body.length} bytes sent in ${slow.ranged} ranges`);
  check(s.playing, 'long movie by address: it plays before the rest is read');
  s = await waitFor(page, 'long movie by address: its sound comes and drives the clock', (x) => x.soundsReady && x.audioClock, 20000);
  check(s.soundTracks === 1 && s.workerHeld > 0 && s.workerHeld < body.length, 'long movie by address: the worker holds pieces of it, not all',
    `${s.soundTracks} tracks, ${s.workerHeld} of ${body.length} bytes held`);
  await page.keyboard.press(' ');
  await waitFor(page, 'long movie by address: space pauses', (x) => !x.playing && settled(x));
  await pictureIs(page, digests, 'long movie by address, paused');
  await page.evaluate(() => window.vexPage.seek(250));
  await waitFor(page, 'long movie by address: a seek far on', (x) => settled(x) && x.shownSeq === 250);
  await pictureIs(page, digests, 'long movie by address, after a seek');
  await page.click('#close');
  await waitFor(page, 'long movie by address: closing gives back what the worker held', (x) => !x.open && x.workerHeld === 0);
  // From disk: read in slices as well.
  await (await page.$('#file')).uploadFile(longMovie.file);
  s = await waitFor(page, 'long movie from disk: it plays', (x) => x.open && x.playing && x.shownSeq >= 0);
  check(s.workerHeld > 0 && s.workerHeld < body.length, 'long movie from disk: the worker holds pieces of it, not all',
    `${s.workerHeld} of ${body.length} bytes held`);
  await page.keyboard.press('Escape');
  await waitFor(page, 'long movie from disk: closing gives back what the worker held', (x) => !x.open && x.workerHeld === 0);
  await page.close();
  slowServer.close();
}

// ---- downloads: a slow one shows its progress, can be cancelled, and never replaces a movie opened meanwhile ---
{
  // Sends the first half of a movie at once and the rest only when released.
  const body = fs.readFileSync(byName.sound_ring.file);
  const slow = { aborted: 0, release: () => {} };
  const slowServer = http.createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length,
      'access-control-allow-origin': '*' });
    const half = body.length >> 1;
    res.write(body.subarray(0, half));
    const finish = () => { if (!res.writableEnded) res.end(body.subarray(half)); };
    const timer = setTimeout(finish, 20000);
    slow.release = finish;
    res.on('close', () => {
      clearTimeout(timer);
      if (!res.writableFinished) slow.aborted++;
    });
  });
  await new Promise((r) => slowServer.listen(0, '127.0.0.1', r));
  const slowUrl = `http://127.0.0.1:${slowServer.address().port}/slow.vxl`;
  const loading = (page, what) => waitFor(page, `${what}: the download shows its progress`, (x) => x.loading && x.loadedBytes > 0);
  const cancelled = (x) => !x.loading && !x.open;

  for (const [how, act] of [
    ['the cancel button', (page) => page.click('#cancel')],
    ['Escape', (page) => page.keyboard.press('Escape')],
    ['Close', (page) => page.click('#close')],
  ]) {
    const page = await newPage();
    await page.goto(`${base}?movie=${encodeURIComponent(slowUrl)}`);
    await loading(page, how);
    await page.screenshot({ path: path.join(shots, 'loading.png') });
    const before = slow.aborted;
    await act(page);
    const s = await waitFor(page, `${how} cancels a download`, cancelled);
    await sleep(200);
    check(slow.aborted > before && !s.message, `${how}: the download stops, with no error`, `aborted ${slow.aborted - before}, message "${s.message}"`);
    await page.close();
  }
  {
    const page = await newPage();
    await page.goto(`${base}?movie=${encodeURIComponent(slowUrl)}`);
    await loading(page, 'open meanwhile');
    await (await page.$('#file')).uploadFile(byName.silent.file);
    await waitFor(page, 'a movie opened during a download opens', (x) => x.open && x.info.width === 64 && x.shownSeq >= 0);
    slow.release();
    await sleep(500);
    const s = await state(page);
    check(s.open && s.info.width === 64, 'a download that ends later does not replace the movie opened meanwhile',
      `${s.info && s.info.width} wide`);
    await page.close();
  }
  slowServer.close();
}

await browser.close();
server.kill();
fs.rmSync(profile, { recursive: true, force: true });
fs.rmSync(served, { recursive: true, force: true });
console.log(`${checks - failures}/${checks} browser checks passed; screenshots in ${shots}`);
process.exit(failures ? 1 : 0);
