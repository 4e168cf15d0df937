// One measurement of V8's JSON.parse, the parser the platform's browser client reads its push
// messages with, over the pieces of a burst file that decode_bench wrote ("<length>\n<bytes>"
// per frame). The frames become strings before the clock starts, as a WebSocket hands a text
// message to a page; then each frame is cut at '|' and every piece that is a JSON text (not
// empty, not a length, not the 36-character tracking id) is parsed, the pieces decode_bench's
// simdjson parse reads. Prints "<wall seconds> <cpu seconds> <peak resident KiB> <pieces>",
// the pieces that were JSON.
//
//   node bench/json_parse.js FILE
'use strict';

const fs = require('fs');

const bytes = fs.readFileSync(process.argv[2]);
const frames = [];
for (let pos = 0; pos < bytes.length;) {
  const newline = bytes.indexOf(10, pos);
  const length = Number(bytes.toString('latin1', pos, newline));
  frames.push(bytes.toString('utf8', newline + 1, newline + 1 + length));
  pos = newline + 1 + length;
}

const isDigits = (piece) => {
  for (let i = 0; i < piece.length; ++i) {
    const c = piece.charCodeAt(i);
    if (c < 48 || c > 57) return false;
  }
  return true;
};
const skipped = (piece) => piece.length === 0 || piece.length === 36 || isDigits(piece);

const cpuStart = process.cpuUsage();
const wallStart = process.hrtime.bigint();
let pieces = 0;
// The page keeps what it parsed until the next message replaces it.
let latest = null;
for (const frame of frames) {
  for (const piece of frame.split('|')) {
    if (skipped(piece)) continue;
    try {
      latest = JSON.parse(piece);
      ++pieces;
    } catch (e) {
      // not JSON (a heartbeat): the simdjson parse does not count it either
    }
  }
}
const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
const cpu = process.cpuUsage(cpuStart);
process.stdout.write(
    `${wall.toFixed(6)} ${((cpu.user + cpu.system) / 1e6).toFixed(6)} ${process.resourceUsage().maxRSS} ${pieces}\n`);
