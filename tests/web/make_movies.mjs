// Makes the web checks' movies with the native `vex encode`: pictures and sound
// are drawn here (PNG and WAV written with Node's own zlib), so nothing is copied
// in from elsewhere. Usage: node make_movies.mjs VEX OUTDIR
// Prints the movie set as JSON: [{name, file, tracks, broken}].
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const crcTable = new Uint32Array(256).map((_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
export function png(width, height, rgb) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; ++y) rgb.copy(raw, y * (width * 3 + 1) + 1, y * width * 3, (y + 1) * width * 3);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

export function wav(rate, channels, bits, frames, sample) {
  const bytes = bits / 8;
  const data = Buffer.alloc(frames * channels * bytes);
  for (let i = 0, o = 0; i < frames; ++i) {
    for (let c = 0; c < channels; ++c, o += bytes) {
      const v = Math.max(-1, Math.min(1, sample(i / rate, c)));
      if (bits === 16) data.writeInt16LE(Math.round(v * 32000), o);
      else data[o] = Math.round(128 + v * 120);
    }
  }
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * channels * bytes, 28);
  h.writeUInt16LE(channels * bytes, 32);
  h.writeUInt16LE(bits, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(data.length, 40);
  return Buffer.concat([h, data]);
}

// Moving bands and a bouncing box over a gradient: every frame differs, some
// blocks stay, colours change from frame to frame.
function picture(width, height, n, seed) {
  const rgb = Buffer.alloc(width * height * 3);
  const bx = Math.abs(((n * 5 + seed * 7) % (2 * (width - 16))) - (width - 16));
  const by = Math.abs(((n * 3 + seed) % (2 * (height - 12))) - (height - 12));
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const o = 3 * (y * width + x);
      let r = (x * 255 / width) & 0xf0, g = (y * 255 / height) & 0xf0, b = ((x + y + n * 4) & 0x3f) << 2;
      if (((x >> 3) + n) % 6 === 0) [r, g, b] = [240, 200 - 8 * (n % 10), 40];
      if (x >= bx && x < bx + 16 && y >= by && y < by + 12) [r, g, b] = [(n * 37) & 255, 30, 200];
      rgb[o] = r;
      rgb[o + 1] = g;
      rgb[o + 2] = b;
    }
  }
  return rgb;
}

// name, size, frames, encode options, sound tracks [codec, rate, channels, bits]
const kSet = [
  { name: 'silent', w: 64, h: 48, frames: 12, opts: ['--fps', '15'], sound: [] },
  { name: 'sound_ring', w: 96, h: 64, frames: 20, opts: ['--fps', '12', '--ring'],
    sound: [['delta', 22050, 2, 16]] },
  { name: 'interlaced', w: 80, h: 32, frames: 16, opts: ['--fps', '15', '--interlace'],
    sound: [['transform', 22050, 1, 16]] },
  { name: 'doubled_tracks', w: 64, h: 32, frames: 15, opts: ['--fps', '10', '--double', '--ring'],
    sound: [['raw', 11025, 1, 8], ['delta', 22050, 1, 16], ['transform', 22050, 2, 16]] },
  { name: 'version2', w: 48, h: 48, frames: 8, opts: ['--version', '2', '--ms-per-frame', '80'],
    sound: [['delta', 11025, 1, 8]] },
];

export function makeMovies(vex, dir, set = kSet) {
  fs.mkdirSync(dir, { recursive: true });
  const made = [];
  for (const m of set) {
    const src = path.join(dir, `${m.name}.src`);
    fs.mkdirSync(src, { recursive: true });
    const pics = [];
    const h = m.opts.includes('--interlace') || m.opts.includes('--double') ? m.h / 2 : m.h;
    for (let n = 0; n < m.frames; ++n) {
      const file = path.join(src, `f${String(n).padStart(4, '0')}.png`);
      fs.writeFileSync(file, png(m.w, h, picture(m.w, h, n, m.name.length)));
      pics.push(file);
    }
    const args = ['encode', '--force', '-o', path.join(dir, `${m.name}.vxl`), ...m.opts, ...pics];
    const fps = m.opts.includes('--fps') ? Number(m.opts[m.opts.indexOf('--fps') + 1])
      : 1000 / Number(m.opts[m.opts.indexOf('--ms-per-frame') + 1]);
    const seconds = m.frames / fps;
    m.sound.forEach(([codec, rate, channels, bits], t) => {
      const file = path.join(src, `t${t}.wav`);
      fs.writeFileSync(file, wav(rate, channels, bits, Math.round(seconds * rate),
        (s, c) => 0.6 * Math.sin(2 * Math.PI * (220 * (t + 1) + 110 * c) * s) * (1 - 0.3 * Math.sin(9 * s))));
      args.push('--audio-codec', codec, '--audio', file);
    });
    execFileSync(vex, args, { stdio: ['ignore', 'ignore', 'inherit'] });
    fs.rmSync(src, { recursive: true });
    made.push({ name: m.name, file: path.join(dir, `${m.name}.vxl`), tracks: m.sound.length, frames: m.frames });
  }
  if (set !== kSet) return made;
  // Damaged movies: cut short in the frames, cut inside the header, and no movie at all.
  const whole = fs.readFileSync(made[1].file);
  const broken = [
    ['cut_frames', whole.subarray(0, Math.floor(whole.length * 0.6))],
    ['cut_header', whole.subarray(0, 60)],
    ['not_a_movie', Buffer.from('This is a text file, not a movie.\n'.repeat(8))],
  ];
  for (const [name, bytes] of broken) {
    const file = path.join(dir, `${name}.vxl`);
    fs.writeFileSync(file, bytes);
    made.push({ name, file, tracks: name === 'cut_frames' ? 1 : 0, broken: true });
  }
  return made;
}

// A 640x480 movie for the speed check.
export function makeBigMovie(vex, dir, frames = 60) {
  return makeMovies(vex, dir, [{ name: 'big640', w: 640, h: 480, frames, opts: ['--fps', '15'],
    sound: [['delta', 22050, 2, 16]] }])[0];
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [vex, dir] = process.argv.slice(2);
  console.log(JSON.stringify(makeMovies(vex, dir), null, 1));
}
