#!/bin/sh
# Our runtime against ONNX Runtime (CPU provider, default settings, intra-op threads = ours) on a
# converter-shaped FastConformer encoder, 10 s of audio, in alternating rounds; prints one line
# per thread count with both medians and their ratio (< 1: ours is faster), outputs checked.
# Needs: Debian python3-onnx and python3-numpy, node, and onnxruntime-node from npm:
#   npm install --prefix "$ORT_DIR" --ignore-scripts onnxruntime-node
# usage: compare.sh <build folder> [layers] [thread counts...]
set -eu
build=$1; shift
layers=${1:-24}; [ $# -gt 0 ] && shift
threads=${*:-"1 2 4 8"}
here=$(cd "$(dirname "$0")" && pwd)
work=${WORK:-$(mktemp -d)}
ORT_DIR=${ORT_DIR:-$HOME/.cache/dorvu-onnxruntime}
[ -d "$ORT_DIR/node_modules/onnxruntime-node" ] || npm install --prefix "$ORT_DIR" --ignore-scripts onnxruntime-node >/dev/null
[ -f "$work/encoder.onnx" ] || /usr/bin/python3 "$here/make_twins.py" "$work" "$layers"
echo "load: $(uptime)"
for t in $threads; do
  NODE_PATH="$ORT_DIR/node_modules" node "$here/compare.mjs" "$work" "$build/bench/speech_runtime/speech_runtime_run" "$t" "${ROUNDS:-3}" "${RUNS:-3}"
done
echo "load: $(uptime)"
