// Times our runtime and ONNX Runtime's CPU provider on the twins make_twins.py and
// make_step_twins.py write, alternating in one pair of processes, and checks that both give the
// same output.
// usage: node compare.mjs <folder> <runner>[,<runner>...] <threads> [rounds] [runs per round] [model]
// Each runner (builds before and after a change, say) is one long-lived process
// (`speech_runtime_run --serve`); every round goes ours, theirs, theirs, ours (ABBA), with several
// runners in turn on our side, so each is measured against the same stretch of the other
// runtime's runs; each line gives both sides' medians and spreads. The model (default `encoder-fp32`) is <model>.onnx and <model>.mlmodelc beside
// <model>.json (input file, shape, tolerance, label). Where <model>.call.onnx exists (the decoder
// steps), a model that only takes the same input and gives an output of the same size is timed in
// the same rounds, and its median, what a call from Node costs before any work, is taken off
// ONNX Runtime's time for the ratio. Where <model>.json gives the model's multiply-adds
// (`flops`), each side's GFLOP/s is printed with its share of the processors' fused multiply-add
// peak on the same thread count (`speech_runtime_run --peak`, the better of a measure before
// and one after the rounds).
// onnxruntime-node is found through NODE_PATH (see compare.sh).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ort = require('onnxruntime-node');
const [folder, runnersText, threadsText, roundsText = '3', runsText = '3', model = 'encoder-fp32'] = process.argv.slice(2);
const threads = Number(threadsText), rounds = Number(roundsText), runs = Number(runsText);
const runners = runnersText.split(',');
const about = JSON.parse(fs.readFileSync(path.join(folder, `${model}.json`), 'utf8'));
const inputPath = path.join(folder, about.input);

// Default settings except the intra-op thread count, which matches ours.
const open = (file) => ort.InferenceSession.create(path.join(folder, file), { intraOpNumThreads: threads });
const session = await open(`${model}.onnx`);
const callFile = `${model}.call.onnx`;
const call = fs.existsSync(path.join(folder, callFile)) ? await open(callFile) : null;
const input = fs.readFileSync(inputPath);
const values = new Float32Array(input.buffer.slice(input.byteOffset, input.byteOffset + input.length));
const feeds = (s) => ({ [s.inputNames[0]]: new ort.Tensor('float32', values, about.shape) });
const outputName = session.outputNames[0];

// One of our processes: answers "run N" with N times, "write <file>" with the last output.
function serve(runner) {
  const child = spawn(runner, ['--serve', path.join(folder, `${model}.mlmodelc`), inputPath, String(threads)],
                      { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  const got = [];
  lines.on('line', (l) => { got.push(l); while (waiting.length && got.length) waiting.shift()(got.shift()); });
  child.on('exit', (code) => { if (code) { console.error(`${runner} exited with ${code}`); process.exit(1); } });
  const next = () => new Promise((resolve) => (got.length ? resolve(got.shift()) : waiting.push(resolve)));
  return {
    async ready() { if ((await next()) !== 'ready') throw new Error(`${runner} did not start`); },
    async run(n) {
      child.stdin.write(`run ${n}\n`);
      const times = [];
      for (let l = await next(); l !== 'done'; l = await next()) times.push(Number(l.slice(8)));
      return times;
    },
    async write(file) {
      child.stdin.write(`write ${file}\n`);
      while ((await next()) !== 'done');
    },
    close() { child.stdin.end(); },
  };
}

const peak = () => Number(spawnSync(runners[0], ['--peak', String(threads)], { encoding: 'utf8' }).stdout.split(' ')[1]);
const peakBefore = about.flops ? peak() : 0;
const ours = runners.map(serve);
for (const o of ours) await o.ready();
// Warm both sides the same way: one run each that is not counted.
for (const o of ours) await o.run(1);
await session.run(feeds(session));
if (call) await call.run(feeds(call));

const median = (v) => { const s = [...v].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
// The spread of a side's runs: the fastest, the quartiles and the slowest.
const spread = (v) => {
  const s = [...v].sort((a, b) => a - b), at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { min: s[0], q1: at(0.25), q3: at(0.75), max: s[s.length - 1] };
};
const oursAll = runners.map(() => []), theirsAll = [], callAll = [];
let output;
const theirs = async () => {
  for (let i = 0; i < runs; ++i) {
    const f = feeds(session);
    const t0 = process.hrtime.bigint();
    output = (await session.run(f))[outputName].data;
    theirsAll.push(Number(process.hrtime.bigint() - t0) / 1e9);
    if (!call) continue;
    const g = feeds(call);
    const t1 = process.hrtime.bigint();
    await call.run(g);
    callAll.push(Number(process.hrtime.bigint() - t1) / 1e9);
  }
};
for (let r = 0; r < rounds; ++r) {
  for (let i = 0; i < ours.length; ++i) oursAll[i].push(...(await ours[i].run(runs)));
  await theirs();
  await theirs();
  for (let i = ours.length; i-- > 0;) oursAll[i].push(...(await ours[i].run(runs)));
}
const b = median(theirsAll);
const peakGflops = about.flops ? Math.max(peakBefore, peak()) : 0;
const rates = (seconds) => about.flops ? { gflops: about.flops / seconds / 1e9, peak_share: about.flops / seconds / 1e9 / peakGflops } : {};
const perCall = call ? median(callAll) : 0;
for (let i = 0; i < ours.length; ++i) {
  const file = path.join(folder, `ours${i}.bin`);
  await ours[i].write(file);
  ours[i].close();
  // Small files come in a slice of Node's shared buffer pool: copy out exactly the file's bytes.
  const oursBytes = fs.readFileSync(file);
  const mine = new Float32Array(oursBytes.buffer.slice(oursBytes.byteOffset, oursBytes.byteOffset + oursBytes.length));
  if (mine.length !== output.length) throw new Error(`${runners[i]} gave ${mine.length} values, the other runtime ${output.length}`);
  let worst = 0, scale = 0;
  for (let k = 0; k < output.length; ++k) {
    worst = Math.max(worst, Math.abs(mine[k] - output[k]));
    scale = Math.max(scale, Math.abs(output[k]));
  }
  const a = median(oursAll[i]);
  const agree = worst <= about.tolerance * Math.max(1, scale);
  console.log(JSON.stringify({ model, label: about.label, threads, ...(runners.length > 1 ? { runner: runners[i] } : {}), ours_s: a,
                               onnxruntime_s: b, ...(call ? { node_call_s: perCall, onnxruntime_less_call_s: b - perCall } : {}),
                               time_ratio: a / (b - perCall), runs: oursAll[i].length, ours_spread_s: spread(oursAll[i]),
                               onnxruntime_spread_s: spread(theirsAll), max_abs_diff: worst, max_abs: scale,
                               outputs_agree: agree,
                               ...(about.flops ? { peak_gflops: peakGflops, ours: rates(a), onnxruntime: rates(b) } : {}) }));
  if (!agree) process.exitCode = 1;
}
