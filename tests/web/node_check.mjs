// Holds the WebAssembly tool (build/web/vex-node.mjs) against the native `vex` on
// every movie of the set: the same stdout, stderr, exit status and written files,
// for info, info --json, framemd5 over two passes and every track's sound, and for
// damaged movies and bad command lines.
// Usage: node node_check.mjs NATIVE_VEX VEX_NODE_MJS WORKDIR
import { spawnSync } from 'node:child_process';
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
for (const args of [[], ['--help'], ['nosuch'], ['info'], ['info', path.join(work, 'missing.vxl')],
  ['info', work], ['framemd5', any, '--loops', '0'], ['framemd5', any, '--loops'],
  ['audio', any, '--track', '9', '-o', '@OUT@/x.wav'], ['audio', any, '--track', '0'],
  ['audio', any, '--track', '0', '-o', '@OUT@/no/such/dir/x.wav']]) {
  compare(`vex ${args.join(' ')}`, args);
}
console.log(`${checks - failures}/${checks} checks agree between native vex and vex-node.mjs on ${movies.length} movies`);
process.exit(failures ? 1 : 0);
