// WebAssembly decode speed against the native tool on a 640x480 movie at 15 frames
// per second: both run `vex bench` (the same code), Node on the WebAssembly build.
// Usage: node bench.mjs NATIVE_VEX BUILD_WEB_DIR WORKDIR [PASSES]
// Exits 1 when WebAssembly decodes less than 20 times faster than real time.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { makeBigMovie } from './make_movies.mjs';

const [vex, webDir, work, passesArg] = process.argv.slice(2);
const passes = passesArg || '10';
const movie = makeBigMovie(vex, work, 90).file;
const fps = (out) => Number(/([0-9.]+) frames\/s/.exec(out)[1]);
const native = execFileSync(vex, ['bench', movie, passes], { encoding: 'utf8' }).trim();
const wasm = execFileSync('node', [path.join(webDir, 'vex-node.mjs'), 'bench', movie, passes], { encoding: 'utf8' }).trim();
const realTime = fps(wasm) / 15;
console.log(`native:      ${native}`);
console.log(`WebAssembly: ${wasm}`);
console.log(`WebAssembly decodes ${realTime.toFixed(1)}x faster than real time at 15 fps, ` +
  `${(fps(wasm) / fps(native) * 100).toFixed(0)}% of the native speed`);
process.exit(realTime >= 20 ? 0 : 1);
