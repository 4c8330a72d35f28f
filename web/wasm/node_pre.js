// The loader would fetch() the .wasm by path, which Node's fetch refuses; the
// bytes are read here and handed over instead.
Module['wasmBinary'] = require('fs').readFileSync(require('path').join(__dirname, 'vex-node-core.wasm'));
// The runtime takes the standard streams for terminals; the tool draws its
// progress line only on a terminal, so they are told apart as Node sees them.
Module['onRuntimeInitialized'] = function () {
  var tty = require('tty');
  for (var fd = 0; fd < 3; ++fd) {
    var stream = FS.getStream(fd);
    if (stream && !tty.isatty(fd)) stream.tty = undefined;
  }
};
