// Decodes a raw heatshrink stream with the heatshrink-ts package.
// Usage: node heatshrink_ts_decode.js WINDOW_BITS LOOKAHEAD_BITS IN OUT
const fs = require('fs');
const { HeatshrinkDecoder } = require('heatshrink-ts');

const [window, lookahead, inPath, outPath] = process.argv.slice(2);
const input = fs.readFileSync(inPath);
const decoder = new HeatshrinkDecoder(Number(window), Number(lookahead), 64);
const parts = [];
// Odd-sized pieces, as a device would receive them.
for (let at = 0; at < input.length; at += 997) {
    decoder.process(input.subarray(at, at + 997));
    parts.push(Buffer.from(decoder.getOutput()));
}
fs.writeFileSync(outPath, Buffer.concat(parts));
