// Times our runtime and ONNX Runtime's CPU provider on the twins make_twins.py writes, in
// alternating rounds on the same input, and checks that both give the same output.
// usage: node compare.mjs <folder> <runner> <threads> [rounds] [runs per round]
// onnxruntime-node is found through NODE_PATH (see compare.sh).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ort = require('onnxruntime-node');
const [folder, runner, threadsText, roundsText = '3', runsText = '3'] = process.argv.slice(2);
const threads = Number(threadsText), rounds = Number(roundsText), runs = Number(runsText);

// Default settings except the intra-op thread count, which matches ours.
const session = await ort.InferenceSession.create(path.join(folder, 'encoder.onnx'), { intraOpNumThreads: threads });
const input = fs.readFileSync(path.join(folder, 'input.bin'));
const audio = new Float32Array(input.buffer, input.byteOffset, input.length / 4);
const feeds = { audio: new ort.Tensor('float32', audio, [1, 80, audio.length / 80]) };
await session.run(feeds);  // first run allocates; ours is warmed the same way below

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const oursAll = [], theirsAll = [];
let output;
for (let r = 0; r < rounds; ++r) {
  const ours = spawnSync(runner, [path.join(folder, 'encoder.mlmodelc'), path.join(folder, 'input.bin'),
                                  path.join(folder, 'ours.bin'), String(threads), String(runs + 1)], { encoding: 'utf8' });
  if (ours.status !== 0) throw new Error(`runner failed: ${ours.stderr}`);
  const times = ours.stdout.split('\n').filter((l) => l.startsWith('seconds ')).map((l) => Number(l.slice(8)));
  oursAll.push(...times.slice(1));  // the first run warms up, as for the other runtime
  for (let i = 0; i < runs; ++i) {
    const t0 = process.hrtime.bigint();
    output = (await session.run(feeds)).encoder.data;
    theirsAll.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
}
const ours = new Float32Array(fs.readFileSync(path.join(folder, 'ours.bin')).buffer.slice(0));
let worst = 0, scale = 0;
for (let i = 0; i < output.length; ++i) {
  worst = Math.max(worst, Math.abs(ours[i] - output[i]));
  scale = Math.max(scale, Math.abs(output[i]));
}
const a = median(oursAll), b = median(theirsAll);
console.log(JSON.stringify({ threads, ours_s: a, onnxruntime_s: b, time_ratio: a / b, runs: oursAll.length,
                             max_abs_diff: worst, max_abs: scale, outputs_agree: worst <= 1e-3 * Math.max(1, scale) }));
if (worst > 1e-3 * Math.max(1, scale)) process.exitCode = 1;
