// Times our runtime and ONNX Runtime's CPU provider on the twins make_twins.py writes, in
// alternating rounds on the same input, and checks that both give the same output.
// usage: node compare.mjs <folder> <runner>[,<runner>...] <threads> [rounds] [runs per round] [model]
// Several runners (builds before and after a change, say) take their turns in every round, so
// all of them are measured against the same stretch of the other runtime's runs.
// The model is `encoder` (make_twins.py) unless named: `lstm` or `joint` (make_step_twins.py)
// read their input from <model>.input.bin and its shape from <model>.shape.json.
// onnxruntime-node is found through NODE_PATH (see compare.sh).
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ort = require('onnxruntime-node');
const [folder, runnersText, threadsText, roundsText = '3', runsText = '3', model = 'encoder'] = process.argv.slice(2);
const threads = Number(threadsText), rounds = Number(roundsText), runs = Number(runsText);
const runners = runnersText.split(',');

// Default settings except the intra-op thread count, which matches ours.
const session = await ort.InferenceSession.create(path.join(folder, `${model}.onnx`), { intraOpNumThreads: threads });
const inputPath = path.join(folder, model === 'encoder' ? 'input.bin' : `${model}.input.bin`);
const input = fs.readFileSync(inputPath);
const values = new Float32Array(input.buffer, input.byteOffset, input.length / 4);
const shape = model === 'encoder' ? [1, 80, values.length / 80] : JSON.parse(fs.readFileSync(path.join(folder, `${model}.shape.json`), 'utf8'));
const feeds = { [session.inputNames[0]]: new ort.Tensor('float32', values, shape) };
const outputName = session.outputNames[0];
await session.run(feeds);  // first run allocates; ours is warmed the same way below

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const oursAll = runners.map(() => []), theirsAll = [];
const oursOut = (i) => path.join(folder, `ours${i}.bin`);
let output;
for (let r = 0; r < rounds; ++r) {
  runners.forEach((runner, i) => {
    const ours = spawnSync(runner, [path.join(folder, `${model}.mlmodelc`), inputPath,
                                    oursOut(i), String(threads), String(runs + 1)], { encoding: 'utf8' });
    if (ours.status !== 0) throw new Error(`runner ${runner} failed: ${ours.stderr}`);
    const times = ours.stdout.split('\n').filter((l) => l.startsWith('seconds ')).map((l) => Number(l.slice(8)));
    oursAll[i].push(...times.slice(1));  // the first run warms up, as for the other runtime
  });
  for (let i = 0; i < runs; ++i) {
    const t0 = process.hrtime.bigint();
    output = (await session.run(feeds))[outputName].data;
    theirsAll.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
}
const b = median(theirsAll);
runners.forEach((runner, i) => {
  // Small files come in a slice of Node's shared buffer pool: copy out exactly the file's bytes.
  const oursBytes = fs.readFileSync(oursOut(i));
  const ours = new Float32Array(oursBytes.buffer.slice(oursBytes.byteOffset, oursBytes.byteOffset + oursBytes.length));
  if (ours.length !== output.length) throw new Error(`${runner} gave ${ours.length} values, the other runtime ${output.length}`);
  let worst = 0, scale = 0;
  for (let k = 0; k < output.length; ++k) {
    worst = Math.max(worst, Math.abs(ours[k] - output[k]));
    scale = Math.max(scale, Math.abs(output[k]));
  }
  const a = median(oursAll[i]);
  const agree = worst <= 1e-3 * Math.max(1, scale);
  console.log(JSON.stringify({ model, threads, ...(runners.length > 1 ? { runner } : {}), ours_s: a, onnxruntime_s: b,
                               time_ratio: a / b, runs: oursAll[i].length, max_abs_diff: worst, max_abs: scale,
                               outputs_agree: agree }));
  if (!agree) process.exitCode = 1;
});
