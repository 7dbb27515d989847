// Runs make_twins.py's calibration model (the fp32 twin with the inputs of the layers a W8A8
// bundle quantises as extra outputs) on its own input and writes the [min, max] of each of
// those inputs, in order, to calibrate.json beside it: the static ranges of the W8A8 twin.
// usage: node calibrate.mjs <folder>   (onnxruntime-node through NODE_PATH, see compare.sh)
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ort = require('onnxruntime-node');
const [folder] = process.argv.slice(2);
const about = JSON.parse(fs.readFileSync(path.join(folder, 'encoder-calibrate.json'), 'utf8'));
const session = await ort.InferenceSession.create(path.join(folder, 'encoder-calibrate.onnx'));
const input = fs.readFileSync(path.join(folder, about.input));
const values = new Float32Array(input.buffer.slice(input.byteOffset, input.byteOffset + input.length));
const out = await session.run({ [session.inputNames[0]]: new ort.Tensor('float32', values, about.shape) });
const ranges = session.outputNames.slice(1).map((name) => {
  let lo = Infinity, hi = -Infinity;
  for (const v of out[name].data) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
  return [lo, hi];
});
fs.writeFileSync(path.join(folder, 'calibrate.json'), JSON.stringify(ranges));
console.log(`calibrated ${ranges.length} layer inputs`);
