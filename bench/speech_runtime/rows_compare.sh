#!/bin/sh
# The runtime's row kernels, the beat-tracker-sized model on 1 to 7 threads and its first
# prediction after a load, for two builds (older first) in alternating rounds (old, new, new,
# old): per benchmark the median of each build's times, new/old, and for the first prediction
# the medians of its counters. Prints the load and the share of processor time the host took.
# usage: rows_compare.sh <old build folder> <new build folder> [rounds] [filter]
# TASKSET=0-7 keeps both on those processors.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../rounds.sh"
old=$1 new=$2 rounds=${3:-3}
filter=${4:-BM_EncoderRows|BM_BeatTracker}
[ -n "${TASKSET:-}" ] && pin="taskset -c $TASKSET" || pin=""
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
runs=0
one() {
  tag=old; [ "$1" = "$new" ] && tag=new
  runs=$((runs + 1))
  $pin "$1/bench/speech_runtime/speech_runtime_bench" --benchmark_filter="$filter" --benchmark_format=json \
    >"$out/$tag.$runs.json" 2>/dev/null
}
echo "load: $(uptime)"
before=$(cpu_ticks)
abba_rounds "$rounds" one "$old" "$new"
echo "stolen by the host: $(stolen_since "$before")% of the busy processor time"
/usr/bin/python3 - "$out" <<'PY'
import glob, json, statistics, sys
def rows(tag):
    got = {}
    for path in sorted(glob.glob(f"{sys.argv[1]}/{tag}.*.json")):
        with open(path) as f:
            for b in json.load(f)["benchmarks"]:
                got.setdefault(b["name"], []).append(b)
    return got
old, new = rows("old"), rows("new")
med = lambda rs, k: statistics.median(float(r[k]) for r in rs)
for name, rs in old.items():
    ns = new.get(name)
    if not ns:
        continue
    a, b = med(rs, "real_time"), med(ns, "real_time")
    counters = [k for k in rs[0] if "_over_" in k or k.startswith("faults") or k == "cpu_ms"]
    extra = "".join(f" {k} {med(rs, k):.3g}/{med(ns, k):.3g}" for k in counters)
    print(f"{name}: old {a:.1f} new {b:.1f} {rs[0]['time_unit']} new/old {b / a:.3f}{extra}")
PY
echo "load: $(uptime)"
