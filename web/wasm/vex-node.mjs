#!/usr/bin/env node
// `vex info|framemd5|audio` on WebAssembly: the tool's own command code, run by
// Node on the real file system. The exit status and the output are the native tool's.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
require('./vex-node-core.cjs');
