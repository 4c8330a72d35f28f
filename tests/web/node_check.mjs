// Holds the WebAssembly tool (build/web/vex-node.mjs) against the native `vex` on
// every movie of the set: the same stdout, stderr, exit status and written files,
// for info, info --json, framemd5 over two passes and every track's sound, and for
// damaged movies and bad command lines.
// Usage: node node_check.mjs NATIVE_VEX VEX_NODE_MJS WORKDIR
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { makeMovies } from './make_movies.mjs';

const [vex, vexNode, work] = process.argv.slice(2);
if (!vex || !vexNode || !work) {
  console.error('usage: node node_check.mjs NATIVE_VEX VEX_NODE_MJS WORKDIR');
  process.exit(2);
}
fs.rmSync(work, { recursive: true, force: true });
const movies = makeMovies(vex, path.join(work, 'movies'));
const outNative = path.join(work, 'native');
const outWasm = path.join(work, 'wasm');
fs.mkdirSync(outNative, { recursive: true });
fs.mkdirSync(outWasm, { recursive: true });

function run(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'latin1', maxBuffer: 1 << 28 });
  if (r.error) throw r.error;
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

let failures = 0, checks = 0;
function same(what, a, b) {
  ++checks;
  for (const key of ['status', 'stdout', 'stderr']) {
    if (a[key] !== b[key]) {
      ++failures;
      console.log(`FAIL ${what}: ${key} differs\n  native: ${JSON.stringify(a[key]).slice(0, 400)}\n  wasm:   ${JSON.stringify(b[key]).slice(0, 400)}`);
      return false;
    }
  }
  return true;
}
function compare(what, args, files = []) {
  const subst = (dir) => args.map((a) => a.replace('@OUT@', dir));
  const a = run(vex, subst(outNative));
  const b = run('node', [vexNode, ...subst(outWasm)]);
  // The output path is the one argument that differs; name it alike in messages.
  b.stderr = b.stderr.split(outWasm).join(outNative);
  if (!same(what, a, b)) return;
  for (const f of files) {
    const pa = path.join(outNative, f), pb = path.join(outWasm, f);
    const ea = fs.existsSync(pa), eb = fs.existsSync(pb);
    ++checks;
    if (ea !== eb || (ea && !fs.readFileSync(pa).equals(fs.readFileSync(pb)))) {
      ++failures;
      console.log(`FAIL ${what}: ${f} differs (native ${ea ? fs.statSync(pa).size : 'absent'}, wasm ${eb ? fs.statSync(pb).size : 'absent'})`);
    }
  }
}

for (const m of movies) {
  compare(`${m.name} info`, ['info', m.file]);
  compare(`${m.name} info --json`, ['info', m.file, '--json']);
  compare(`${m.name} framemd5 --loops 2`, ['framemd5', m.file, '--loops', '2']);
  for (let t = 0; t < 7; ++t) {
    const out = `${m.name}.t${t}.wav`;
    compare(`${m.name} audio --track ${t}`, ['audio', m.file, '--track', String(t), '-o', `@OUT@/${out}`], [out]);
  }
}
const any = movies[0].file;
for (const args of [[], ['--help'], ['-V'], ['--version'], ['help'], ['help', 'audio'], ['help', 'nosuch'],
  ['framemd5', '--help'], ['info', '--bogus'], ['nosuch'], ['info'], ['info', path.join(work, 'missing.vxl')],
  ['info', work], ['framemd5', any, '--loops', '0'], ['framemd5', any, '--loops'],
  ['audio', any, '--track', '9', '-o', '@OUT@/x.wav'], ['audio', any, '--track', '0'],
  ['audio', any, '--track', '0', '-o', '@OUT@/no/such/dir/x.wav']]) {
  compare(`vex ${args.join(' ')}`, args);
}
// The commands whose libraries the WebAssembly build lacks are still listed and say so.
for (const name of ['frames', 'selfplay', 'encode', 'export']) {
  const r = run('node', [vexNode, name, any]);
  ++checks;
  if (r.status !== 2 || r.stdout !== '' || !r.stderr.startsWith(`vex: '${name}' is not part of this build`)) {
    ++failures;
    console.log(`FAIL vex ${name} in the WebAssembly build: status ${r.status}, ${JSON.stringify(r.stderr)}`);
  }
}
// The page's decoder module (the worker's glue) on the same movies, handed over
// whole and read through a source: pictures over two passes, every frame reached
// by seeking, every track's sound.
const webDir = path.dirname(path.resolve(vexNode));
const { default: createVexModule } = await import(path.join(webDir, 'vexdec.mjs'));
const dec = await createVexModule({ wasmBinary: fs.readFileSync(path.join(webDir, 'vexdec.wasm')) });
// The movie handed over whole, or read where it lies through the worker's
// source callback (here a Buffer; a File's slices or byte ranges on the page).
let sourceData = null;
dec.vexRead = (id, offset, buf, size) => {
  if (id !== 7 || !sourceData) return -1;
  const piece = sourceData.subarray(offset, offset + size);
  dec.HEAPU8.set(piece, buf);
  return piece.length;
};
function glueOpen(file, how) {
  const data = fs.readFileSync(file);
  if (how === 'source') {
    sourceData = data;
    return dec._vexweb_open_source(7, data.length);
  }
  const ptr = dec._malloc(Math.max(1, data.length));
  dec.HEAPU8.set(data, ptr);
  return dec._vexweb_open(ptr, data.length);
}
// Every track's whole sound, read a piece of each in turn as the worker reads
// them: track index -> samples, -1 for a track that gave nothing; `absent` is
// asked for too.
function glueSounds(movie, tracks, absent) {
  const out = new Map();
  if (dec._vexweb_sound_begin(movie) < 0) return out;
  const left = new Map([...tracks.map((t) => [t.index, t.channels]), [absent, 1]]);
  while (left.size) {
    for (const [track, channels] of [...left]) {
      const more = dec._vexweb_sound_more(movie, track, 1000);
      if (more > 0) continue;
      left.delete(track);
      const at = dec._vexweb_sound_data(movie, track) >> 1;
      out.set(track, more < 0 ? -1 : dec.HEAP16.slice(at, at + dec._vexweb_sound_frames(movie, track) * channels));
    }
  }
  dec._vexweb_sound_end(movie);
  return out;
}
function glueDigest(movie, width, height) {
  const at = dec._vexweb_rgba(movie);
  const rgba = dec.HEAPU8.subarray(at, at + width * height * 4);
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4) {
    rgb[o++] = rgba[i];
    rgb[o++] = rgba[i + 1];
    rgb[o++] = rgba[i + 2];
  }
  return crypto.createHash('md5').update(rgb).digest('hex');
}
function glueCheckAll(what, ok, detail = '') {
  ++checks;
  if (!ok) {
    ++failures;
    console.log(`FAIL page decoder ${what}${detail ? `: ${detail}` : ''}`);
  }
  return ok;
}
for (const [how, m] of ['memory', 'source'].flatMap((h) => movies.map((x) => [h, x]))) {
  const movie = glueOpen(m.file, how);
  const glueCheck = (what, ok, detail) => glueCheckAll(`(${how}) ${what}`, ok, detail);
  if (m.broken) {
    const native = run(vex, ['info', m.file]);
    if (!movie) {
      // A memory image may be refused at once where a file opens and fails later; either way it says why.
      const reason = dec.UTF8ToString(dec._vexweb_last_error());
      glueCheck(`${m.name}: the reason of a refused movie`, native.status === 0 ? /cut short/.test(reason)
        : native.stderr === `vex: ${m.file}: ${reason}\n`, reason);
      continue;
    }
    let n = 0;
    while (dec._vexweb_step(movie, 1) >= 0 && n < 1000) ++n;
    glueCheck(`${m.name}: a movie cut short stops with an error`, n < 1000 && n >= 1, `${n} frames`);
    dec._vexweb_close(movie);
    continue;
  }
  if (!glueCheck(`${m.name}: opens`, movie !== 0, dec.UTF8ToString(dec._vexweb_last_error()))) continue;
  const info = JSON.parse(dec.UTF8ToString(dec._vexweb_info_json(movie)));
  const nativeInfo = JSON.parse(run(vex, ['info', m.file, '--json']).stdout);
  for (const key of Object.keys(nativeInfo)) {
    glueCheck(`${m.name}: info ${key}`, JSON.stringify(info[key]) === JSON.stringify(nativeInfo[key]),
      `${JSON.stringify(info[key])} vs ${JSON.stringify(nativeInfo[key])}`);
  }
  const lines = execFileSync(vex, ['framemd5', m.file, '--loops', '2'], { encoding: 'utf8' }).trim().split('\n');
  const shown = [];
  for (let i = 0; i < lines.length; ++i) {
    const number = dec._vexweb_step(movie, 1);
    shown.push(`${number} ${glueDigest(movie, info.width, info.height)}`);
  }
  glueCheck(`${m.name}: two passes of pictures`, shown.join('\n') === lines.join('\n'),
    `first difference at ${shown.findIndex((l, i) => l !== lines[i])}`);
  // Late frames are decoded without being converted; the frames shown after them are still exact.
  dec._vexweb_seek(movie, 0);
  let skipped = true;
  for (let i = 0; i < lines.length; ++i) {
    const show = i % 3 === 2;
    const number = dec._vexweb_step(movie, show ? 1 : 0);
    if (show && `${number} ${glueDigest(movie, info.width, info.height)}` !== lines[i]) skipped = false;
  }
  glueCheck(`${m.name}: pictures after skipped frames`, skipped);
  // Seeking backwards and forwards in a scrambled order reaches every frame exactly.
  const order = [...Array(info.frame_count).keys()].sort((a, b) => ((a * 7919) % 13) - ((b * 7919) % 13));
  for (const f of order) {
    const ok = dec._vexweb_seek(movie, f) === 0 && dec._vexweb_step(movie, 1) === f;
    glueCheck(`${m.name}: seek to ${f}`, ok && `${f} ${glueDigest(movie, info.width, info.height)}` === lines[f]);
  }
  glueCheck(`${m.name}: a seek past the end is refused`, dec._vexweb_seek(movie, info.frame_count) < 0);
  const absent = [0, 1, 2, 3, 4, 5, 6].find((i) => !info.tracks.some((t) => t.index === i));
  const sounds = glueSounds(movie, info.tracks, absent);
  for (const t of info.tracks) {
    const got = sounds.get(t.index);
    const out = path.join(outNative, `${m.name}.t${t.index}.wav`);
    const wav = fs.readFileSync(out);
    const data = wav.subarray(44, 44 + wav.readUInt32LE(40));
    const want = t.bits === 16 ? new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length))
      : Int16Array.from(data, (b) => (b - 128) * 256);
    glueCheck(`${m.name}: sound of track ${t.index}`, got !== -1 && got.length === want.length && got.every((v, i) => v === want[i]),
      `${got.length} vs ${want.length} samples`);
  }
  glueCheck(`${m.name}: an absent track gives no sound`, sounds.get(absent) === -1);
  dec._vexweb_close(movie);
}

console.log(`${checks - failures}/${checks} checks agree between native vex, vex-node.mjs and the page's decoder on ${movies.length} movies`);
process.exit(failures ? 1 : 0);
