#!/bin/sh
# Our runtime against ONNX Runtime (CPU provider, default settings, intra-op threads = ours),
# alternating ours, theirs, theirs, ours in one pair of processes on the same input; prints one
# line per model and thread count with both medians and their ratio (< 1: ours is faster),
# outputs checked. The models, chosen with MODELS="...":
#   encoder-fp32  a converter-shaped FastConformer encoder on 10 s of audio, fp32 on both sides
#                 (the default);
#   encoder-int8  the same with int8 weights against ONNX Runtime's dynamic int8 model of them;
#   encoder-fp16  fp16 weights on our side, their fp32 values on the other: not like for like;
#   encoder-w8a8  the int8 weights with each linear layer's input quantised in the bundle by a
#                 quantize/dequantize pair with static ranges (calibrated on another input with
#                 the fp32 twin), against the same dynamic int8 model as encoder-int8;
#   lstm, joint   the fp32 decoder steps; Node's cost per call is timed alongside and taken off;
#   joint-converter  the joint with the encoder's and the prediction's projections inside it.
# Needs: Debian python3-onnx and python3-numpy, node, and onnxruntime-node from npm:
#   npm install --prefix "$ORT_DIR" --ignore-scripts onnxruntime-node
# usage: compare.sh <build folder>[,<build folder>...] [layers] [thread counts...]
# Several build folders (before and after a change) take turns in each round: one line each.
# TASKSET=0-7 keeps both sides on those processors. The encoder lines give each side's GFLOP/s
# and its share of the processors' fused multiply-add peak at that thread count.
set -eu
build=$1; shift
layers=${1:-24}; [ $# -gt 0 ] && shift
threads=${*:-"1 2 4 8"}
models=${MODELS:-encoder-fp32}
here=$(cd "$(dirname "$0")" && pwd)
work=${WORK:-$(mktemp -d)}
ORT_DIR=${ORT_DIR:-$HOME/.cache/dorvu-onnxruntime}
[ -d "$ORT_DIR/node_modules/onnxruntime-node" ] || npm install --prefix "$ORT_DIR" --ignore-scripts onnxruntime-node >/dev/null
for m in $models; do
  case $m in
    encoder-fp32|encoder-int8|encoder-fp16)
      [ -f "$work/$m.onnx" ] || /usr/bin/python3 "$here/make_twins.py" "$work" "$layers" 1000 "${m#encoder-}" ;;
    encoder-w8a8)
      if [ ! -f "$work/calibrate.json" ]; then
        /usr/bin/python3 "$here/make_twins.py" "$work" "$layers" 1000 calibrate
        NODE_PATH="$ORT_DIR/node_modules" node "$here/calibrate.mjs" "$work"
        rm -f "$work/encoder-calibrate.onnx" "$work/encoder-calibrate.onnx.data"
      fi
      [ -f "$work/$m.onnx" ] || /usr/bin/python3 "$here/make_twins.py" "$work" "$layers" 1000 w8a8 ;;
    lstm|joint|joint-converter) [ -f "$work/$m.onnx" ] || /usr/bin/python3 "$here/make_step_twins.py" "$work" ;;
    *) echo "unknown model $m" >&2; exit 2 ;;
  esac
done
# On a virtual machine the host may take the processors away for a while ("steal" in
# /proc/stat); both runtimes then slow by different amounts, so each line says how much was taken.
cpu_ticks() { awk '/^cpu /{ busy = $2 + $3 + $4 + $7 + $8; print busy, $9 }' /proc/stat; }
runners=$(echo "$build" | tr ',' '\n' | sed 's|$|/bench/speech_runtime/speech_runtime_run|' | paste -sd, -)
[ -n "${TASKSET:-}" ] && pin="taskset -c $TASKSET" || pin=""
echo "load: $(uptime)"
for t in $threads; do
  for m in $models; do
    # A step takes well under a millisecond: more runs per round for a steady median.
    case $m in encoder*) runs=${RUNS:-3} ;; *) runs=${RUNS:-200} ;; esac
    before=$(cpu_ticks)
    NODE_PATH="$ORT_DIR/node_modules" $pin node "$here/compare.mjs" "$work" "$runners" "$t" "${ROUNDS:-3}" "$runs" "$m"
    echo "$before $(cpu_ticks)" | awk '{ busy = $3 - $1; stolen = $4 - $2
      printf "stolen by the host: %.1f%% of the busy processor time\n", (busy + stolen > 0 ? 100 * stolen / (busy + stolen) : 0) }'
  done
done
echo "load: $(uptime)"
