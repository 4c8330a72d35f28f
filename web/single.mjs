#!/usr/bin/env node
// Puts the built page into one file that plays with no server and no network:
//   node web/single.mjs BUILD_WEB_DIR DECODER_SINGLE_JS OUT_HTML
// The styles and the page's script go inline; the worker (the decoder, with its
// WebAssembly inside, and worker.js) goes in as base64, from which the page makes
// the worker through a blob: a page opened from a file:// address may not load
// scripts or workers from files beside it. Base64 also keeps the worker's code
// clear of anything the HTML parser would read as the end of its element.
import fs from 'node:fs';
import path from 'node:path';

const [webDir, decoderJs, out] = process.argv.slice(2);
if (!webDir || !decoderJs || !out) {
  console.error('usage: node web/single.mjs BUILD_WEB_DIR DECODER_SINGLE_JS OUT_HTML');
  process.exit(2);
}
const read = (f) => fs.readFileSync(path.join(webDir, f), 'utf8');

const importLine = /^import createVexModule from '\.\/vexdec\.mjs';\n/m;
const workerJs = read('worker.js');
if (!importLine.test(workerJs)) throw new Error('single: worker.js no longer imports the decoder as expected');
// The classic decoder script defines createVexModule for the worker's code after it.
const worker = `${fs.readFileSync(decoderJs, 'utf8')}\n${workerJs.replace(importLine, '')}`;

const css = read('style.css');
const app = read('app.js');
for (const [what, text, end] of [['style.css', css, '</style'], ['app.js', app, '</script']]) {
  if (text.toLowerCase().includes(end) || text.includes('<!--')) throw new Error(`single: ${what} holds ${end} or <!--`);
}

let html = read('index.html');
const swap = (from, to) => {
  if (!html.includes(from)) throw new Error(`single: index.html has no ${from}`);
  html = html.replace(from, () => to);
};
swap('<link rel="stylesheet" href="style.css">', `<style>\n${css}</style>`);
swap('<script type="module" src="app.js"></script>',
  `<script type="application/octet-stream" id="vex-worker">${Buffer.from(worker).toString('base64')}</script>\n` +
  `<script type="module">\n${app}</script>`);
fs.writeFileSync(out, html);
console.log(`${out}: ${(html.length / 1024).toFixed(0)} KB`);
